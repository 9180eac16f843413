#include "knowledge/SourceOperations.hpp"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/Enrichment.hpp"
#include "knowledge/IndexBusyFlag.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "services/AsyncModelClient.hpp"

namespace lumisk::knowledge {

using DocumentIngestion::ChunkingInputs;
using DocumentIngestion::Ingested;
using model::AppState;
using model::ChunkList;
using model::Progress;
using model::RAGIndex;
using model::SourceDocument;

namespace {

// Files are read here: a PDF holds its thread while its reader runs, up to the PDF time limit, so
// the reading stays off the global pool that CPU work shares.
QThreadPool* readingPool()
{
    static QThreadPool* pool = services::makeLastingPool(4);
    return pool;
}

// Chosen and dropped locations arrive as typed; sources are keyed by their absolute path.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    return absolute.lexically_normal().string();
}

// ingestFile on a pool thread: whatever it throws (out of memory, mostly) fails that file only.
Result<Ingested> ingestOffThread(const std::string& path, const std::optional<Uuid>& existingID,
                                 const ChunkingInputs& inputs)
{
    try {
        return DocumentIngestion::ingestFile(path, existingID, inputs);
    } catch (const std::bad_alloc&) {
        return Error::io(
            "There isn't enough memory to read it. Close other programs or split the file, then "
            "try again.");
    } catch (const std::exception& error) {
        return Error::io(std::string("It couldn't be read (") + error.what() + ").");
    }
}

// A pasted-text source with its chunks (see savePastedText).
Ingested pastedSource(const std::string& title, Shared<std::string> text, const std::optional<Uuid>& target,
                      const ChunkingInputs& inputs)
{
    const std::string_view trimmedTitle = text::trimWhitespace(title);
    SourceDocument document;
    if (target) document.id = *target;
    document.name = trimmedTitle.empty() ? std::string("Pasted text") : std::string(trimmedTitle);
    document.type = model::SourceType::text;
    ChunkList chunks = DocumentIngestion::chunkText(*text, document.name, inputs);
    document.pastedText = std::move(text);
    DocumentIngestion::describeTextSource(document, chunks, inputs.targetTokens);
    return Ingested{std::move(document), std::move(chunks)};
}

// The source with the id: looked for first at `hint`, where a re-scan expects it, so that a re-scan
// of many sources doesn't search the whole list for each; null when there is none.
SourceDocument* findSource(RAGIndex& index, const Uuid& id, std::size_t hint)
{
    if (hint < index.sources.size() && index.sources[hint].id == id) return &index.sources[hint];
    const auto found = std::find_if(index.sources.begin(), index.sources.end(),
                                    [&](const SourceDocument& source) { return source.id == id; });
    return found == index.sources.end() ? nullptr : &*found;
}

// Stores a re-read source at its position, carrying enrichments over from its previous chunks.
void replaceSource(RAGIndex& index, SourceDocument& position, SourceDocument document, ChunkList chunks)
{
    const Uuid id = document.id;
    position = std::move(document);
    index.chunksByDocument[id] =
        Shared<ChunkList>(DocumentIngestion::carryOverEnrichments(std::move(chunks), index.chunks(id)));
}

// Replaces the pasted-text source with the document's id, or appends the document; selects it.
void storePastedSource(RAGIndex& index, Ingested pasted, std::size_t hint = 0)
{
    const Uuid id = pasted.document.id;
    if (SourceDocument* existing = findSource(index, id, hint)) {
        replaceSource(index, *existing, std::move(pasted.document), std::move(pasted.chunks));
    } else {
        index.sources.push_back(std::move(pasted.document));
        index.chunksByDocument[id] = Shared<ChunkList>(std::move(pasted.chunks));
    }
    index.selectedSourceID = id;
}

// Stores imported files in the order they were read, as if one by one: each removes every source
// with its file location and is appended. One pass over the sources, whatever the number of files.
void storeImported(RAGIndex& index, std::vector<Ingested> batch)
{
    if (batch.empty()) return;
    // A file found twice in the batch is stored at its last place.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t b = 0; b < batch.size(); ++b)
        if (batch[b].document.fileURL) last[*batch[b].document.fileURL] = b;
    std::vector<bool> stored(batch.size());
    for (std::size_t b = 0; b < batch.size(); ++b) {
        const auto& url = batch[b].document.fileURL;
        stored[b] = !url || last.at(*url) == b;
    }
    std::erase_if(index.sources, [&](const SourceDocument& source) {
        if (!source.fileURL || !last.contains(*source.fileURL)) return false;
        index.chunksByDocument.erase(source.id);
        return true;
    });
    for (std::size_t b = 0; b < batch.size(); ++b) {
        if (!stored[b]) continue;
        const Uuid id = batch[b].document.id;
        index.sources.push_back(std::move(batch[b].document));
        index.chunksByDocument[id] = Shared<ChunkList>(std::move(batch[b].chunks));
        index.selectedSourceID = id;
    }
}

// How long files read by an import may wait to be stored together: each store passes over every
// source, so storing a large folder file by file would cost the square of its size.
constexpr auto kStoreInterval = std::chrono::milliseconds(50);

// Imports and re-scans of one index take turns, in the order they were called: each waits until
// the one before it has ended. The queue of an index is the future of its last caller.
class ReadingTurn {
public:
    ReadingTurn(const AppState* state, Uuid indexID) : key_(state, indexID), serial_(++lastSerial())
    {
        promise_.start();
        Tail& tail = tails()[key_];
        previous_ = std::move(tail.future);
        tail = Tail{serial_, promise_.future()};
    }
    ~ReadingTurn()
    {
        promise_.finish();
        const auto found = tails().find(key_);
        if (found != tails().end() && found->second.serial == serial_) tails().erase(found);
    }
    ReadingTurn(const ReadingTurn&) = delete;
    ReadingTurn& operator=(const ReadingTurn&) = delete;

    // The end of the read called before this one on the same index; none when there is none.
    const std::optional<QFuture<void>>& previous() const { return previous_; }
    // Whether another read of the same index has been called since and waits for this one.
    bool hasSuccessor() const
    {
        const auto found = tails().find(key_);
        return found != tails().end() && found->second.serial != serial_;
    }

private:
    using Key = std::pair<const AppState*, Uuid>;
    struct Tail {
        std::uint64_t serial = 0;
        std::optional<QFuture<void>> future;
    };
    // GUI thread only.
    static std::map<Key, Tail>& tails()
    {
        static std::map<Key, Tail> all;
        return all;
    }
    static std::uint64_t& lastSerial()
    {
        static std::uint64_t serial = 0;
        return serial;
    }

    Key key_;
    std::uint64_t serial_;
    QPromise<void> promise_;
    std::optional<QFuture<void>> previous_;
};

// The busy flag of one import or re-scan on the index it started on: set when its turn comes,
// cleared with the progress however the read ends.
IndexBusyFlag readingFlag(QPointer<AppState> state, Uuid indexID)
{
    return IndexBusyFlag(std::move(state), indexID, &RAGIndex::isReadingSources, &RAGIndex::readingProgress);
}

// The end of a read: the flag cleared and the read's last failure (or none) stored in one write;
// then the enrichments of the index are applied and a checkpoint is scheduled. When another read of
// the index waits its turn (the next item of a drop, say), the index stays busy: the flag is handed
// over with the progress cleared, and the last read applies the enrichments.
void finishReading(IndexBusyFlag& flag, const ReadingTurn& turn, const QPointer<AppState>& state,
                   Uuid indexID, std::optional<std::string> errorText)
{
    const auto storeError = [&](RAGIndex& index) { index.importError = std::move(errorText); };
    if (turn.hasSuccessor()) {
        if (flag.handOver(storeError) && state) state->scheduleCheckpoint();
        return;
    }
    if (!flag.clear(storeError) || !state) return;
    startEnrichments(*state, indexID);
    state->scheduleCheckpoint();
}

// The pool work of the reads, each started by a plain function: a coroutine awaits the task it
// returns as a named value, so that no lambda with captures is a temporary of a co_await expression
// (GCC 12 destroys such temporaries twice).
QCoro::Task<DocumentIngestion::DiscoveredFiles> discoverOffThread(std::vector<std::string> paths)
{
    return services::runOnPool(readingPool(), [paths = std::move(paths)] {
        DocumentIngestion::DiscoveredFiles found;
        for (const std::string& location : paths) {
            DocumentIngestion::DiscoveredFiles more =
                DocumentIngestion::discoverFiles(absolutePath(location));
            std::move(more.files.begin(), more.files.end(), std::back_inserter(found.files));
            std::move(more.problems.begin(), more.problems.end(), std::back_inserter(found.problems));
        }
        return found;
    });
}

// What an import says about the places it couldn't read: the first, and how many more there were.
std::optional<std::string> discoveryProblem(const std::vector<std::string>& problems)
{
    if (problems.empty()) return std::nullopt;
    std::string text = problems.front();
    if (problems.size() > 1)
        text += " (and " + std::to_string(problems.size() - 1) +
                (problems.size() == 2 ? " more place" : " more places") + " that couldn't be read)";
    return text;
}

QCoro::Task<Result<Ingested>> ingestOnPool(std::string path, std::optional<Uuid> existingID,
                                           ChunkingInputs inputs)
{
    return services::runOnPool(readingPool(), [path = std::move(path), existingID, inputs] {
        return ingestOffThread(path, existingID, inputs);
    });
}

QCoro::Task<Ingested> pastedOnPool(std::string title, Shared<std::string> text, Uuid id,
                                   ChunkingInputs inputs)
{
    return services::runOnPool(readingPool(), [title = std::move(title), text = std::move(text), id, inputs] {
        return pastedSource(title, text, id, inputs);
    });
}

bool alive(const QPointer<AppState>& state, Uuid indexID)
{
    return state && state->ragIndex(indexID) != nullptr;
}

// The import; parameters by value, since the caller's state may go away.
// Its turn is taken by the caller, before the import starts: the imports of one drop take all their
// turns first, so that an item whose read ends before the next item is called still hands the index
// over to it rather than leaving it idle.
QCoro::Task<> runImport(QPointer<AppState> state, Uuid indexID, ChunkingInputs inputs,
                        std::vector<std::string> paths, std::unique_ptr<ReadingTurn> ownTurn)
{
    // A local, so that the turn ends with the import's body rather than with the coroutine's frame.
    const std::unique_ptr<ReadingTurn> held = std::move(ownTurn);
    const ReadingTurn& turn = *held;
    if (turn.previous()) co_await *turn.previous();
    IndexBusyFlag flag = readingFlag(state, indexID);
    if (!flag.set(std::nullopt)) co_return;

    QCoro::Task<DocumentIngestion::DiscoveredFiles> discovery = discoverOffThread(std::move(paths));
    const DocumentIngestion::DiscoveredFiles discovered = co_await discovery;
    const std::vector<std::string>& files = discovered.files;
    const auto total = static_cast<std::int64_t>(files.size());
    if (!flag.set(Progress{0, total})) co_return;

    // A file that can't be read, named below, replaces this: the last failure is the one shown.
    std::optional<std::string> errorText = discoveryProblem(discovered.problems);
    std::vector<Ingested> batch;  // read, not yet stored
    auto lastStore = std::chrono::steady_clock::now() - kStoreInterval;
    for (std::int64_t i = 0; i < total; ++i) {
        const std::string& file = files[static_cast<std::size_t>(i)];
        QCoro::Task<Result<Ingested>> reading = ingestOnPool(file, std::nullopt, inputs);
        Result<Ingested> ingested = co_await reading;
        if (!alive(state, indexID)) co_return;
        if (ingested)
            batch.push_back(std::move(*ingested));
        else
            errorText = "Couldn't read " + text::quotedFileName(DocumentIngestion::fileDisplayName(file)) +
                        ": " + ingested.error().message();
        const auto now = std::chrono::steady_clock::now();
        if (i + 1 < total && now - lastStore < kStoreInterval) continue;
        lastStore = now;
        state->writeBackToRAGIndex(indexID, [&](RAGIndex& index) {
            index.readingProgress = Progress{i + 1, total};
            storeImported(index, std::move(batch));
        });
        batch.clear();
    }
    finishReading(flag, turn, state, indexID, std::move(errorText));
}

// The re-scan; parameters by value, since the caller's state may go away.
QCoro::Task<> runRescan(QPointer<AppState> state, Uuid indexID, ChunkingInputs inputs)
{
    ReadingTurn turn(state.data(), indexID);
    if (turn.previous()) co_await *turn.previous();
    if (!alive(state, indexID)) co_return;
    // The sources as they are when this re-scan's turn comes, after any import before it.
    const std::vector<SourceDocument> sources = state->ragIndex(indexID)->sources;
    const auto total = static_cast<std::int64_t>(sources.size());
    IndexBusyFlag flag = readingFlag(state, indexID);
    if (!flag.set(Progress{0, total})) co_return;

    std::optional<std::string> errorText;
    for (std::int64_t i = 0; i < total; ++i) {
        const SourceDocument& source = sources[static_cast<std::size_t>(i)];
        if (source.fileURL) {
            const std::string path = model::pathOfFileURL(*source.fileURL).value_or(*source.fileURL);
            QCoro::Task<Result<Ingested>> reading = ingestOnPool(path, source.id, inputs);
            Result<Ingested> ingested = co_await reading;
            if (!alive(state, indexID)) co_return;
            if (!ingested)
                errorText = "Couldn't re-scan " +
                            text::quotedFileName(DocumentIngestion::fileDisplayName(path)) + ": " +
                            ingested.error().message();
            state->writeBackToRAGIndex(indexID, [&](RAGIndex& index) {
                if (ingested)
                    if (SourceDocument* previous = findSource(index, source.id, static_cast<std::size_t>(i)))
                        replaceSource(index, *previous, std::move(ingested->document),
                                      std::move(ingested->chunks));
                index.readingProgress = Progress{i + 1, total};
            });
        } else if (source.pastedText) {
            QCoro::Task<Ingested> cutting = pastedOnPool(source.name, *source.pastedText, source.id, inputs);
            Ingested pasted = co_await cutting;
            if (!alive(state, indexID)) co_return;
            state->writeBackToRAGIndex(indexID, [&](RAGIndex& index) {
                storePastedSource(index, std::move(pasted), static_cast<std::size_t>(i));
                index.readingProgress = Progress{i + 1, total};
            });
        } else {
            // Neither a file nor pasted text: left as it is.
            state->updateRAGIndex(indexID, [&](RAGIndex& index) {
                index.readingProgress = Progress{i + 1, total};
            });
        }
    }
    finishReading(flag, turn, state, indexID, std::move(errorText));
}

}  // namespace

QCoro::Task<> importFiles(AppState& state, std::vector<std::string> paths)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    const Uuid indexID = state.selectedIndex().id;
    return runImport(QPointer<AppState>(&state), indexID, inputs, std::move(paths),
                     std::make_unique<ReadingTurn>(&state, indexID));
}

void importEach(AppState& state, const std::vector<std::string>& items)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    const Uuid indexID = state.selectedIndex().id;
    std::vector<std::unique_ptr<ReadingTurn>> turns;
    for (std::size_t i = 0; i < items.size(); ++i)
        turns.push_back(std::make_unique<ReadingTurn>(&state, indexID));
    for (std::size_t i = 0; i < items.size(); ++i)
        runImport(QPointer<AppState>(&state), indexID, inputs, {items[i]}, std::move(turns[i]));
}

QCoro::Task<> rescanSources(AppState& state)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    return runRescan(QPointer<AppState>(&state), state.selectedIndex().id, inputs);
}

Uuid savePastedText(AppState& state, const std::string& title, std::string text,
                    const std::optional<Uuid>& target, bool rescanning)
{
    const ChunkingInputs inputs = ChunkingInputs::from(state.currentVariant().settings);
    Ingested pasted = pastedSource(title, Shared<std::string>(std::move(text)), target, inputs);
    const Uuid id = pasted.document.id;
    state.updateSelectedIndex([&](RAGIndex& index) { storePastedSource(index, std::move(pasted)); });
    if (!rescanning) {
        applyEnrichments(state);
        state.scheduleCheckpoint();
    }
    return id;
}

void removeSource(AppState& state, Uuid id)
{
    state.updateSelectedIndex([&](RAGIndex& index) {
        std::erase_if(index.sources, [&](const SourceDocument& source) { return source.id == id; });
        index.chunksByDocument.erase(id);
        if (index.selectedSourceID == id)
            index.selectedSourceID =
                index.sources.empty() ? std::nullopt : std::optional<Uuid>(index.sources.front().id);
    });
    state.scheduleCheckpoint();
}

namespace {

std::mutex fileOpenerMutex;
FileOpener installedFileOpener;

FileOpener fileOpener()
{
    std::lock_guard lock(fileOpenerMutex);
    return installedFileOpener;
}

}  // namespace

void setFileOpener(FileOpener opener)
{
    std::lock_guard lock(fileOpenerMutex);
    installedFileOpener = std::move(opener);
}

void openSource(AppState& state, Uuid id)
{
    const RAGIndex& index = state.selectedIndex();
    const auto source = std::find_if(index.sources.begin(), index.sources.end(),
                                     [&](const SourceDocument& s) { return s.id == id; });
    if (source == index.sources.end() || !source->fileURL) return;
    const std::optional<std::string> path = model::pathOfFileURL(*source->fileURL);
    if (!path) return;
    if (const FileOpener opener = fileOpener()) opener(*path);
}

std::optional<SourceDocument> selectedSource(const AppState& state)
{
    const RAGIndex& index = state.selectedIndex();
    if (!index.selectedSourceID) return std::nullopt;
    for (const SourceDocument& source : index.sources)
        if (source.id == *index.selectedSourceID) return source;
    return std::nullopt;
}

}  // namespace lumisk::knowledge
