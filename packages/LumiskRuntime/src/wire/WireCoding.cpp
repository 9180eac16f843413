#include "lumisk/wire/WireCoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Sha256.hpp"
#include "lumisk/core/DeepStack.hpp"
#include "lumisk/core/MappedFile.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Json.hpp"
#include "wire/ClosingBrackets.hpp"

namespace lumisk::wire {

// --- the field lists ----------------------------------------------------------------------------
// Each record's keys once, in the order the request files show them; the JSON writer below walks
// them with a JsonFieldWriter, decoding with Fields.

void fieldsOf(RecordOf<WireRAGChunk> auto& r, auto& f)
{
    f.required("id", r.id);
    f.required("breadcrumb", r.breadcrumb);
    f.required("searchableText", r.searchableText);
    f.required("packableText", r.packableText);
    f.optional("embedding", r.embedding);
}

void fieldsOf(RecordOf<WireRAGAttachment> auto& r, auto& f)
{
    f.required("indexKind", r.indexKind);
    f.required("topK", r.topK);
    f.required("threshold", r.threshold);
    f.required("chunks", r.chunks);
}

void fieldsOf(RecordOf<WireAgentSpec> auto& r, auto& f)
{
    f.required("name", r.name);
    f.required("instructions", r.instructions);
    f.required("input", r.input);
    f.required("output", r.output);
    f.required("contextFields", r.contextFields);
    f.required("ragAttachments", r.ragAttachments);
}

void fieldsOf(RecordOf<WireToolSpec> auto& r, auto& f)
{
    f.required("name", r.name);
    f.required("mockResponseJSON", r.mockResponseJSON);
    f.optional("arguments", r.arguments);
    f.optional("id", r.id);
}

void fieldsOf(RecordOf<WireFlowDestination::Agent> auto& r, auto& f)
{
    f.required("_0", r.agent);
    f.required("next", r.next);
}

void fieldsOf(RecordOf<WireFlowDestination::Branch> auto& r, auto& f)
{
    f.required("field", r.field);
    f.required("operator", r.op);
    f.required("value", r.value);
    f.required("then", r.then);
    f.required("otherwise", r.otherwise);
}

void fieldsOf(RecordOf<WireFlowDestination::Tool> auto& r, auto& f)
{
    f.required("_0", r.tool);
    f.required("next", r.next);
}

void fieldsOf(RecordOf<WireFlowDestination::End> auto& r, auto& f)
{
    f.required("caseName", r.caseName);
    f.required("carriesOutput", r.carriesOutput);
}

void fieldsOf(RecordOf<WireFlowRouting::Single> auto& r, auto& f)
{
    f.required("_0", r.destination);
}

void fieldsOf(RecordOf<WireFlowRouting::ByCase> auto& r, auto& f)
{
    f.required("_0", r.destinations);
}

void fieldsOf(RecordOf<WireFlowSpec> auto& r, auto& f)
{
    f.required("name", r.name);
    f.required("kind", r.kind);
    f.required("maxHops", r.maxHops);
    f.required("maxHistoryTokens", r.maxHistoryTokens);
    f.required("startInput", r.startInput);
    f.required("contextFields", r.contextFields);
    f.required("firstAgent", r.firstAgent);
    f.required("routing", r.routing);
}

void fieldsOf(RecordOf<WireFlowRunRequest> auto& r, auto& f)
{
    f.required("flow", r.flow);
    f.required("runtimePath", r.runtimePath);
    f.required("packageDirectory", r.packageDirectory);
    f.required("inputJSON", r.inputJSON);
}

void fieldsOf(RecordOf<WireProjectExportRequest> auto& r, auto& f)
{
    f.required("flows", r.flows);
    f.required("packageName", r.packageName);
    f.required("destinationDirectory", r.destinationDirectory);
    f.required("runtimeSourcePath", r.runtimeSourcePath);
}

// The case names of the two tagged unions, in the order of their variants' alternatives.
template <class U>
struct UnionCases;
template <>
struct UnionCases<WireFlowRouting> {
    static constexpr std::array<std::string_view, 2> names{"single", "byCase"};
};
template <>
struct UnionCases<WireFlowDestination> {
    static constexpr std::array<std::string_view, 4> names{"agent", "branch", "tool", "end"};
};

template <class U>
concept TaggedUnion = requires
{
    UnionCases<U>::names;
};

// --- reading ------------------------------------------------------------------------------------
// Overloads for the member types Fields meets; they live in this namespace (not an unnamed one) so
// that Fields finds them by argument-dependent lookup, and are static so they stay in this file.

template <class T>
static void decode(const Node& n, Box<T>& out)
{
    decode(n, *out);
}

// Chunk lists met as placeholders while a request is read in stages (readFlowRunRequestInStages):
// each one gets an empty list of its own, filled in once it is read. Set on the decoding thread only.
namespace {
struct StagedSlot {
    std::size_t range = 0;                    // which list of the text
    std::vector<WireRAGChunk>* list;          // what the attachments share, filled in later
    Shared<std::vector<WireRAGChunk>> owner;  // keeps it alive
};
struct StagedSlots {
    std::size_t ranges = 0;
    std::vector<StagedSlot> slots;
    bool misplaced = false;  // a placeholder where no chunk list is read, or one met twice
};
thread_local StagedSlots* stagedSlots = nullptr;
}  // namespace

// A chunk list, or the placeholder of one read later.
static void decode(const Node& n, WireRAGChunks& out)
{
    if (stagedSlots && n.value().type() == Value::Type::date) {
        const double k = n.value().asDate().secondsSinceReferenceDate;
        const auto range = static_cast<std::size_t>(k);
        bool seen = false;
        for (const StagedSlot& slot : stagedSlots->slots) seen |= slot.range == range;
        if (k < 0 || static_cast<double>(range) != k || range >= stagedSlots->ranges || seen) {
            stagedSlots->misplaced = true;
            return;
        }
        Shared<std::vector<WireRAGChunk>> list;
        // Alone with its list: edit() hands out the list itself, which the copies below then share.
        std::vector<WireRAGChunk>* place = &list.edit();
        stagedSlots->slots.push_back({range, place, list});
        out = list;
        return;
    }
    std::vector<WireRAGChunk> list;
    decode(n, list);
    out = std::move(list);
}

template <class T>
static void decode(const Node& n, Shared<std::vector<T>>& out)
{
    std::vector<T> list;
    decode(n, list);
    out = Shared<std::vector<T>>(std::move(list));
}

template <class T>
static void decode(const Node& n, std::map<std::string, T>& out)
{
    out.clear();
    for (const auto& [key, value] : n.object()) decode(Node::entry(value, n, key), out[key]);
}

static void decode(const Node& n, RealArray& out)
{
    // A packed array is taken as it stands: the request's largest part is read once, not copied.
    if (n.value().type() == Value::Type::realArray && n.value().asRealArray()) {
        out = n.value().asRealArray();
        return;
    }
    std::vector<double> values;
    decode(n, values);
    out = makeRealArray(values);
}

template <class Variant, std::size_t... I>
static void decodeAlternative(const Node& payload, std::size_t index, Variant& out, std::index_sequence<I...>)
{
    ((index == I ? (decodeFields(payload, out.template emplace<I>()), void()) : void()), ...);
}

// {caseName: payload} with exactly one case name among the keys (others are ignored).
template <TaggedUnion U>
static void decodeUnion(const Node& n, U& out)
{
    const CaseChoice choice = chooseCase(n, UnionCases<U>::names);
    const Node payload(*choice.payload, n, choice.name);
    using Variant = decltype(out.value);
    decodeAlternative(payload, choice.index, out.value,
                      std::make_index_sequence<std::variant_size_v<Variant>>{});
}

void decode(const Node& n, WireRAGChunk& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireRAGAttachment& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireAgentSpec& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireToolSpec& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireFlowDestination& out)
{
    decodeUnion(n, out);
}
void decode(const Node& n, WireFlowRouting& out)
{
    decodeUnion(n, out);
}
void decode(const Node& n, WireFlowSpec& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireFlowRunRequest& out)
{
    decodeFields(n, out);
}
void decode(const Node& n, WireProjectExportRequest& out)
{
    decodeFields(n, out);
}

namespace {

// Decodes a tree read from JSON nesting `depth` levels; strings are moved out of it, not copied.
template <class T>
Result<T> decodeTree(Value& root, std::size_t depth)
{
    // Decoding recurses once or twice per level of the text.
    std::optional<Result<T>> decoded;
    try {
        withStackFor(depth, [&] {
            decoded = decodeRoot<T>(Node::consuming(root), [](const Node& n, T& out) { decode(n, out); });
        });
    } catch (const std::system_error& refused) {
        return Error::badInput("It nests " + std::to_string(depth) + " levels deep, and " +
                               stackRefusal(refused, "reading it"));
    }
    return std::move(*decoded);
}

template <class T>
Result<T> decodeText(std::string_view json)
{
    std::size_t depth = 0;
    Result<Value> root = parseJson(json, RealArrays::packed, &depth);
    if (!root) return root.error();
    return decodeTree<T>(*root, depth);
}

// Whether `bytes` lie in one read-only mapping of a file of this process (/proc/self/maps: a mapping
// with an inode).
bool isMappedFromFile(std::string_view bytes)
{
    std::ifstream maps("/proc/self/maps");
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t last = first + bytes.size();
    for (std::string line; std::getline(maps, line);) {
        // start-end perms offset dev inode path
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> permissions >> offset >> device >> inode)) continue;
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        const auto start = static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
        const auto end = static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
        if (first < start || first >= end) continue;
        return last <= end && inode != 0 && permissions.size() > 1 && permissions[1] == '-';
    }
    return false;
}

// A request file mapped into memory: its pages come from the page cache as they are read, with no
// copy. The studio writes a request file whole and renames it into place; should another program cut
// it short all the same, a page past its new end reads as zeros rather than ending the runner with
// SIGBUS, and changed() says so (core/MappedFile.hpp).
class MappedRequest {
public:
    explicit MappedRequest(const std::filesystem::path& path)
    {
        Result<MappedFile> file = MappedFile::open(path, kMaxRequestFileBytes);
        if (file && !file->bytes().empty()) file_.emplace(std::move(*file));
    }

    bool mapped() const { return file_.has_value(); }
    std::string_view text() const { return file_->bytes(); }
    // The bytes read are no consistent copy of the file: it was cut short or written meanwhile.
    bool changed() const { return file_ && file_->changed(); }
    // The pages wholly inside a range read are handed back (MappedFile::doneWith).
    void doneWith(std::size_t offset, std::size_t size) const { file_->doneWith(offset, size); }
    void unmap() { file_.reset(); }

private:
    std::optional<MappedFile> file_;
};

// The error of a request file that changed while it was read.
Error changedWhileRead(const std::filesystem::path& path, std::string_view what)
{
    return Error::badInput(text::quotedFileName(path.filename().string()) + " isn't a readable " +
                           std::string(what) +
                           ": it changed while it was read \u2014 start it again from the studio.");
}

// The error of a request file that is sound but needs more memory to read than the process may have.
Error tooLargeForMemory(const std::filesystem::path& path, std::string_view what)
{
    return outOfMemoryError("The " + std::string(what) + " " + text::quotedFileName(path.filename().string()),
                            "close other programs, then start it again from the studio.");
}

// The error of a request whose reading was stopped.
Error stoppedWhileRead(std::string_view what)
{
    return Error::cancelled("Stopped while the " + std::string(what) + " was read");
}

template <class T>
Result<T> readRequestWhole(const std::filesystem::path& path, std::string_view what,
                           const CancelToken& cancel)
{
    const std::string name = text::quotedFileName(path.filename().string());
    const auto readFile = [&] { return readRegularFile(path, kMaxRequestFileBytes); };
    std::size_t depth = 0;
    Result<Value> root = Error::badInput("");
    if (MappedRequest mapped(path); mapped.mapped()) {
        // The file's pages go as they are read, and the file before the records are made: a request of
        // embeddings is never held as text and values at once.
        try {
            root = parseJsonReleasing(mapped.text(), &depth, readFile, cancel.flag());
        } catch (const JsonReadStopped&) {
            return stoppedWhileRead(what);
        }
        if (mapped.changed()) return changedWhileRead(path, what);
        if (cancel.isCancelled()) return stoppedWhileRead(what);
    } else {
        // Not a file that maps: reading it names the problem.
        Result<std::string> bytes = readFile();
        if (!bytes) return bytes.error();
        root = parseJson(*bytes, RealArrays::packed, &depth);
    }
    Result<T> request = root ? decodeTree<T>(*root, depth) : Result<T>(root.error());
    if (!request && isOutOfMemory(request.error())) return tooLargeForMemory(path, what);
    if (!request)
        return Error::badInput(name + " isn't a readable " + std::string(what) + ": " +
                               request.error().message() + " \u2014 start it again from the studio.");
    return request;
}

// A request read whole; a failed allocation anywhere in it is the error that says so.
template <class T>
Result<T> readRequest(const std::filesystem::path& path, std::string_view what, const CancelToken& cancel)
{
    return unlessOutOfMemory([&] { return readRequestWhole<T>(path, what, cancel); },
                             [&]() -> Result<T> { return tooLargeForMemory(path, what); });
}

// The digest that a conversation's kept turns are keyed by, of its flow as the file holds it: the
// text around the chunk lists as read (written compactly, each list left as its placeholder), and a
// checksum of each list's bytes a piece at a time, the pieces cut where the bracket scan's segments
// are. The lists are most of a request of hundreds of megabytes: encoding them again, hashing them
// with SHA-256, or waiting until they are read would each hold back the first turn many times over;
// a piece that is a whole segment has its checksum from the scan, and the few others are read here,
// side by side on the work pool. The checksums tell a list that changed (an edited chunk, embeddings
// of another model) from the one a turn was answered with; the folder of kept turns is the user's own,
// so nothing is made to collide on purpose.
std::string flowDigest(const Value& flow, int fd, const ClosingBrackets& brackets,
                       const std::vector<std::pair<std::size_t, std::size_t>>& lists)
{
    const std::uint64_t segmentBytes = brackets.segmentBytes();
    struct Piece {
        std::size_t offset;
        std::size_t size;
        std::optional<std::uint64_t> checksum;
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> toRead;
    for (const auto& [offset, size] : lists)
        for (std::size_t at = offset; at < offset + size;) {
            const std::size_t segment = static_cast<std::size_t>(at / segmentBytes);
            const std::size_t next = std::min<std::size_t>(offset + size, (segment + 1) * segmentBytes);
            Piece piece{at, next - at, std::nullopt};
            if (piece.size == segmentBytes) piece.checksum = brackets.segmentChecksum(segment);
            if (!piece.checksum) toRead.push_back(pieces.size());
            pieces.push_back(piece);
            at = next;
        }
    search::WorkPool::shared().run(toRead.size(), [&](std::size_t i) {
        // Copied in small blocks rather than touched through the mapping: faulting in hundreds of
        // megabytes of pages costs several times more than reading them.
        thread_local std::string block(std::size_t{256} << 10, '\0');
        Piece& piece = pieces[toRead[i]];
        ContentChecksum checksum;
        for (std::size_t at = 0; at < piece.size;) {
            const std::size_t want = std::min(block.size(), piece.size - at);
            const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(piece.offset + at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // cut short: the mapping's reading finds the change
            checksum.add(std::string_view(block.data(), static_cast<std::size_t>(n)));
            at += static_cast<std::size_t>(n);
        }
        piece.checksum = checksum.value();
    });
    detail::Sha256 hash;
    hash.add("lumisk flow 2\n");
    hash.add(toJson(flow));
    std::size_t piece = 0;
    for (const auto& list : lists) {
        hash.add("\n");
        hash.add(std::to_string(list.second) + ":");
        for (std::size_t end = list.first + list.second; piece < pieces.size() && pieces[piece].offset < end;
             ++piece) {
            hash.add(" ");
            hash.add(std::to_string(pieces[piece].size));
            hash.add("/");
            hash.add(std::to_string(*pieces[piece].checksum));
        }
    }
    return hash.hexDigest();
}

// Whether the request's flow looks conversational from the text before its first chunk list, where
// the studio writes the flow's kind: the bracket scan then takes the checksums the digest needs. A
// guess only; the digest comes out the same either way.
bool looksConversational(std::string_view text)
{
    std::string_view head = text.substr(0, std::size_t{1} << 20);
    head = head.substr(0, head.find("\"chunks\""));
    std::string kind = "\"kind\":\"";
    kind += textOf(FlowKind::conversational);
    kind += '"';
    return head.find(kind) != std::string_view::npos;
}

bool isConversational(const Value& flow)
{
    const Value* kind = flow.find("kind");
    return kind && kind->isString() && kind->asString() == textOf(FlowKind::conversational);
}

// The lists of a staged request being read: the mapped file, the lists' places in it and in the
// request, and how far the reading thread has got.
class ChunkListReader final : public PendingChunkLists {
public:
    ChunkListReader(std::filesystem::path path, std::unique_ptr<MappedRequest> mapped,
                    std::vector<std::pair<std::size_t, std::size_t>> ranges, std::vector<StagedSlot> slots)
        : path_(std::move(path)), mapped_(std::move(mapped)), ranges_(std::move(ranges))
    {
        // In the file's order, whatever order the decoding met them in.
        slots_.resize(ranges_.size());
        for (StagedSlot& slot : slots) slots_[slot.range] = std::move(slot);
        thread_ = std::thread([this] { readAll(); });
    }
    ~ChunkListReader() override
    {
        stop_ = true;
        thread_.join();
    }

    Status waitFor(const std::vector<WireRAGChunk>& chunks, const CancelToken& cancel,
                   const OnWaiting& onWaiting) override
    {
        for (std::size_t k = 0; k < slots_.size(); ++k)
            if (slots_[k].list == &chunks) return waitUntil(k + 1, cancel, onWaiting);
        return Status::success();
    }
    Status waitForAll(const CancelToken& cancel, const OnWaiting& onWaiting) override
    {
        return waitUntil(slots_.size(), cancel, onWaiting);
    }

private:
    Status waitUntil(std::size_t count, const CancelToken& cancel, const OnWaiting& onWaiting)
    {
        std::unique_lock lock(mutex_);
        const auto done = [&] { return read_ >= count || failure_; };
        if (!done() && onWaiting) {
            lock.unlock();
            onWaiting();
            lock.lock();
        }
        // A stop comes from a signal handler, which can't notify: the wait looks at the token often.
        while (!done()) {
            if (cancel.isCancelled()) return Error::cancelled("Stopped while the chunk lists were read");
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (read_ >= count) return Status::success();
        // A list that didn't fit in memory says so; reading the whole file again would need more.
        if (!message_ && (changedWhileRead_ || isOutOfMemory(*failure_))) message_ = failure_->message();
        if (!message_) {
            // The whole reading names the first problem in the file, as a runner that reads the
            // request at once reports it.
            // A stop ends that reading too, and what is still unknown is left for a later wait.
            Result<WireFlowRunRequest> whole = readFlowRunRequest(path_, cancel);
            if (!whole && whole.error().category() == Error::Category::cancelled) return whole.error();
            message_ = whole ? failure_->message() : whole.error().message();
        }
        return Error::badInput(*message_);
    }

    void readAll()
    {
        const std::string_view text = mapped_->text();
        for (std::size_t k = 0; k < ranges_.size() && !stop_; ++k) {
            const std::string_view list = text.substr(ranges_[k].first, ranges_[k].second);
            std::optional<Error> failed;
            try {
                const auto reload = [&]() -> Result<std::string> {
                    Result<std::string> bytes = readRegularFile(path_, kMaxRequestFileBytes);
                    if (!bytes) return bytes.error();
                    if (bytes->size() < ranges_[k].first + ranges_[k].second)
                        return Error::badInput("The file changed while it was read");
                    return bytes->substr(ranges_[k].first, ranges_[k].second);
                };
                std::size_t depth = 0;
                Result<Value> root = parseJsonReleasing(list, &depth, reload, &stop_);
                if (stop_) return;  // the runner that waits for the end of this reading is stopping
                if (mapped_->changed()) {
                    changedWhileRead_ = true;
                    failed = changedWhileRead(path_, "run request");
                } else if (!root) {
                    failed =
                        isOutOfMemory(root.error()) ? tooLargeForMemory(path_, "run request") : root.error();
                } else {
                    Result<std::vector<WireRAGChunk>> chunks = decodeRoot<std::vector<WireRAGChunk>>(
                        Node::consuming(*root),
                        [](const Node& n, std::vector<WireRAGChunk>& out) { decode(n, out); });
                    if (chunks)
                        *slots_[k].list = std::move(*chunks);
                    else
                        failed = chunks.error();
                }
            } catch (const JsonReadStopped&) {
                return;
            } catch (const std::bad_alloc&) {
                failed = tooLargeForMemory(path_, "run request");
            } catch (const std::length_error&) {
                failed = tooLargeForMemory(path_, "run request");
            } catch (...) {
                // Out of memory or threads: waiting for the list gives the whole reading's error.
                failed = Error::badInput("The chunk lists couldn't be read");
            }
            std::lock_guard lock(mutex_);
            if (failed) {
                failure_ = std::move(failed);
                changed_.notify_all();
                return;
            }
            read_ = k + 1;
            changed_.notify_all();
        }
        mapped_->unmap();
    }

    const std::filesystem::path path_;
    const std::unique_ptr<MappedRequest> mapped_;
    const std::vector<std::pair<std::size_t, std::size_t>> ranges_;
    std::vector<StagedSlot> slots_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t read_ = 0;                // lists read, from the first
    std::optional<Error> failure_;        // why the next one couldn't be
    bool changedWhileRead_ = false;       // the failure: the file changed under the reading
    std::optional<std::string> message_;  // the file's error, once asked
    std::thread thread_;
};

// The request read whole, as a staged request with nothing pending.
Result<StagedRunRequest> readAtOnce(const std::filesystem::path& path, const CancelToken& cancel)
{
    Result<WireFlowRunRequest> request = readFlowRunRequest(path, cancel);
    if (!request) return request.error();
    return StagedRunRequest{std::move(*request), nullptr, {}};
}

}  // namespace

namespace {

Result<StagedRunRequest> readInStages(const std::filesystem::path& path, const CancelToken& cancel);

}  // namespace

Result<StagedRunRequest> readFlowRunRequestInStages(const std::filesystem::path& path,
                                                    const CancelToken& cancel)
{
    return unlessOutOfMemory(
        [&] { return readInStages(path, cancel); },
        [&]() -> Result<StagedRunRequest> { return tooLargeForMemory(path, "run request"); });
}

namespace {

Result<StagedRunRequest> readInStages(const std::filesystem::path& path, const CancelToken& cancel)
{
    const auto readAtOnce = [&](const std::filesystem::path& file) { return wire::readAtOnce(file, cancel); };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return readAtOnce(path);
    auto mapped = std::make_unique<MappedRequest>(path);
    if (!mapped->mapped()) return readAtOnce(path);
    const std::string_view text = mapped->text();

    // The text around the chunk lists: each list is found by its closing bracket and left out.
    Result<Value> root = Error::badInput("");
    std::size_t depth = 0;
    JsonLeftOut leftOut;
    std::string digestOfFlow;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return readAtOnce(path);
        // The scan reads the whole file: a stop is looked for as it goes.
        std::optional<ClosingBrackets> brackets = ClosingBrackets::scan(
            fd, text.size(), ClosingBrackets::kSegmentBytes, looksConversational(text), cancel.flag());
        if (cancel.isCancelled()) {
            ::close(fd);
            return stoppedWhileRead("run request");
        }
        if (brackets) {
            leftOut.key = "chunks";
            leftOut.closing = [&](const char* open) -> const char* {
                const std::optional<std::uint64_t> close =
                    brackets->closing(static_cast<std::uint64_t>(open - text.data()));
                return close ? text.data() + *close : nullptr;
            };
            // The flow and the input may be large too.
            try {
                root = parseJsonLeavingOut(text, leftOut, &depth, cancel.flag());
            } catch (const JsonReadStopped&) {
                ::close(fd);
                return stoppedWhileRead("run request");
            }
        }
        if (brackets && root)
            if (const Value* flow = root->find("flow"); flow && isConversational(*flow))
                digestOfFlow = flowDigest(*flow, fd, *brackets, leftOut.ranges);
        ::close(fd);
        if (mapped->changed()) return changedWhileRead(path, "run request");
        if (!brackets || !root) return readAtOnce(path);
    }

    StagedSlots staged;
    staged.ranges = leftOut.ranges.size();
    std::optional<Result<WireFlowRunRequest>> decoded;
    try {
        withStackFor(depth, [&] {
            stagedSlots = &staged;
            decoded = decodeRoot<WireFlowRunRequest>(
                Node::consuming(*root), [](const Node& n, WireFlowRunRequest& out) { decode(n, out); });
            stagedSlots = nullptr;
        });
    } catch (const std::system_error&) {
        stagedSlots = nullptr;
        return readAtOnce(path);
    }
    // Anything amiss, and the whole reading tells what.
    if (!*decoded || staged.misplaced || staged.slots.size() != staged.ranges) return readAtOnce(path);
    StagedRunRequest request{std::move(**decoded), nullptr, std::move(digestOfFlow)};
    if (staged.ranges == 0) return request;
    try {
        request.pending = std::make_unique<ChunkListReader>(
            path, std::move(mapped), std::move(leftOut.ranges), std::move(staged.slots));
    } catch (const std::system_error&) {
        return readAtOnce(path);  // no thread to read the lists beside the run: read them now
    }
    return request;
}

}  // namespace

Result<WireFlowSpec> decodeFlowSpec(std::string_view json)
{
    return decodeText<WireFlowSpec>(json);
}
Result<WireFlowSpec> decodeEmbeddedFlowSpec(std::string_view json)
{
    // Only pages mapped from a file come back as they were once given back; others read as zeros.
    // Asked only of a text large enough to give pages back: small flows don't read the process's maps.
    std::size_t depth = 0;
    Result<Value> root = parseJsonReleasing(
        json, &depth, [json]() -> Result<std::string> { return std::string(json); }, nullptr,
        [json] { return isMappedFromFile(json); });
    if (!root) return root.error();
    return decodeTree<WireFlowSpec>(*root, depth);
}
Result<WireFlowRunRequest> decodeFlowRunRequest(std::string_view json)
{
    return decodeText<WireFlowRunRequest>(json);
}
Result<WireProjectExportRequest> decodeProjectExportRequest(std::string_view json)
{
    return decodeText<WireProjectExportRequest>(json);
}

Result<WireFlowRunRequest> readFlowRunRequest(const std::filesystem::path& path, const CancelToken& cancel)
{
    return readRequest<WireFlowRunRequest>(path, "run request", cancel);
}

Result<WireProjectExportRequest> readProjectExportRequest(const std::filesystem::path& path,
                                                          const CancelToken& cancel)
{
    return readRequest<WireProjectExportRequest>(path, "export request", cancel);
}

// --- writing ------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
// Levels besides a flow's steps: the request around it and the deepest types it holds.
constexpr std::size_t kTypeLevels = 256;
// Bytes gathered before they go to the file.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Chunks formatted as one part on the work pool, and the chunk count from which the pool is used.
constexpr std::size_t kChunksPerPart = 256;

// A value that can't be written, with the place where it was met.
class EncodeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file stopped taking bytes; the file writer reports its own error.
struct SinkClosed {};
// The writing was stopped from outside.
struct WriteStopped {};

// One step of the path to the value being written: a key (a field name: static text) or an index.
struct PathStep {
    std::string_view key;
    std::size_t index = kNoIndex;
};

// Compact JSON text written in order into a buffer that goes to a sink block by block (or, without
// a sink, stays whole). Knows the path and the nesting depth of the value being written.
class JsonOut {
public:
    // `buffer` is emptied and written into; its capacity is reused.
    JsonOut(const BlockSink* sink, std::vector<PathStep> path, std::size_t depth, std::string buffer = {})
        : sink_(sink), text_(std::move(buffer)), path_(std::move(path)), depth_(depth)
    {
        text_.clear();
    }

    std::string& text() { return text_; }
    std::string take() { return std::move(text_); }
    const std::vector<PathStep>& path() const { return path_; }
    std::size_t depth() const { return depth_; }

    // Before a value or a key: the comma that separates it from the one before.
    void separate()
    {
        if (needComma_) text_ += ',';
        needComma_ = false;
    }
    void done() { needComma_ = true; }
    // The next element is not the first of its container (a part written elsewhere came before).
    void continueAfterEarlierElements() { needComma_ = true; }

    void open(char bracket)
    {
        separate();
        ++depth_;
        text_ += bracket;
    }
    void close(char bracket)
    {
        --depth_;
        text_ += bracket;
        needComma_ = true;
    }
    void key(std::string_view name)
    {
        separate();
        appendJsonString(text_, name);
        text_ += ':';
    }

    void push(std::string_view key) { path_.push_back({key, kNoIndex}); }
    void push(std::size_t index) { path_.push_back({{}, index}); }
    void pop() { path_.pop_back(); }

    [[noreturn]] void fail(const std::string& why) const
    {
        std::string place;
        for (const PathStep& step : path_) {
            if (step.index != kNoIndex) {
                place += '[';
                place += std::to_string(step.index);
                place += ']';
            } else {
                if (!place.empty()) place += '.';
                place += step.key;
            }
        }
        throw EncodeFailure(place.empty() ? why : why + " (at " + place + ")");
    }

    // Hands the buffer to the sink once it holds a block.
    void flushIfFull()
    {
        if (sink_ && text_.size() >= kBlockBytes) flush();
    }
    // Into a file, each block looks for a stop first, and so do the chunks formatted for it: a flow
    // of a gigabyte takes seconds to write.
    void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
    const std::atomic<bool>* stopFlag() const { return stop_; }
    void stopIfAsked() const
    {
        if (stop_ && stop_->load(std::memory_order_relaxed)) throw WriteStopped{};
    }

    void flush()
    {
        if (!sink_ || text_.empty()) return;
        stopIfAsked();
        if (!(*sink_)(text_)) throw SinkClosed{};
        text_.clear();
    }
    // Parts formatted elsewhere, written as they stand one after another. Into a file they go from
    // this thread, in order, into room taken for all of them: writes to one file from several threads
    // wait for one another on its lock, and then take several times longer than from one.
    void writeFormatted(std::span<const std::string> parts)
    {
        if (!sink_) {
            for (const std::string& part : parts) text_ += part;
            return;
        }
        flush();
        stopIfAsked();
        std::vector<std::uint64_t> offsets(parts.size());
        std::uint64_t size = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            offsets[k] = size;
            size += parts[k].size();
        }
        const std::optional<std::uint64_t> room = sink_->reserve(size);
        if (!room) throw SinkClosed{};
        // A block at a time, each after a look for a stop: a wave of parts is tens of megabytes.
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::string_view part = parts[k];
            for (std::size_t at = 0; at < part.size(); at += kBlockBytes) {
                stopIfAsked();
                if (!sink_->writeAt(*room + offsets[k] + at, part.substr(at, kBlockBytes)))
                    throw SinkClosed{};
            }
        }
    }

private:
    const BlockSink* sink_;
    const std::atomic<bool>* stop_ = nullptr;
    std::string text_;
    std::vector<PathStep> path_;
    std::size_t depth_;
    bool needComma_ = false;
};

void writeJson(JsonOut& out, const std::string& value)
{
    out.separate();
    appendJsonString(out.text(), value);
    out.done();
}

void writeJson(JsonOut& out, std::int64_t value)
{
    out.separate();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.text().append(buffer, end);
    out.done();
}

// The shortest text that reads back to the same bits. Negative zero keeps a fraction: "-0" would
// read back as the integer 0. Needs room for text::kShortestRoom characters.
char* writeReal(char* p, double value)
{
    if (value == 0 && std::signbit(value)) {
        for (const char c : std::string_view("-0.0")) *p++ = c;
        return p;
    }
    return text::writeShortest(p, value);
}

void writeJson(JsonOut& out, double value)
{
    if (!std::isfinite(value))
        out.fail("A number isn't finite (" + std::to_string(value) + ") and can't be written");
    out.separate();
    char buffer[text::kShortestRoom];
    out.text().append(buffer, writeReal(buffer, value));
    out.done();
}

void writeJson(JsonOut& out, bool value)
{
    out.separate();
    out.text() += value ? "true" : "false";
    out.done();
}

void writeJson(JsonOut& out, const Uuid& id)
{
    out.separate();
    out.text() += '"';
    out.text() += id.toString();
    out.text() += '"';
    out.done();
}

template <class E>
requires requires
{
    EnumTexts<E>::table;
}
void writeJson(JsonOut& out, E value)
{
    out.separate();
    appendJsonString(out.text(), textOf(value));
    out.done();
}

// An embedding: the hot loop of a large request. Blocks with neither a negative zero nor a number
// that can't be written, nearly all, go to the list writer whole.
void writeJson(JsonOut& out, const RealArray& values)
{
    out.open('[');
    std::string& text = out.text();
    constexpr std::size_t kPerBlock = 64;
    // A comma, then at most 24 characters and a comma a number.
    char buffer[1 + kPerBlock * 25 + text::kShortestRoom];
    constexpr std::uint64_t kExponent = 0x7FF0'0000'0000'0000, kNegativeZero = 0x8000'0000'0000'0000;
    const RealVector& reals = *values;
    for (std::size_t first = 0; first < reals.size(); first += kPerBlock) {
        char* p = buffer;
        const std::size_t last = std::min(reals.size(), first + kPerBlock);
        if (first > 0) *p++ = ',';
        bool plain = true;
        for (std::size_t i = first; i < last; ++i) {
            const auto bits = std::bit_cast<std::uint64_t>(reals[i]);
            plain &= ((bits & kExponent) != kExponent) & (bits != kNegativeZero);
        }
        if (plain) {
            p = text::writeShortestList(p, reals.data() + first, last - first);
        } else {
            for (std::size_t i = first; i < last; ++i) {
                const double d = reals[i];
                if (!std::isfinite(d)) {
                    out.push(i);
                    out.fail("An embedding holds a number that isn't finite");
                }
                if (i > first) *p++ = ',';
                p = writeReal(p, d);
            }
        }
        text.append(buffer, p);
    }
    out.close(']');
}

// Small values of the agent vocabulary go through their Value form (AgentCoding.hpp). Plain
// functions rather than a template: an exact match wins over the record template below even where
// the field lists of these types are in sight too (a source compiled in one batch with this one).
void writeValueJson(JsonOut& out, const Value& tree)
{
    out.separate();
    appendJson(out.text(), tree);
    out.done();
}

void writeJson(JsonOut& out, const AgentProperty& value)
{
    writeValueJson(out, encode(value));
}

void writeJson(JsonOut& out, const AgentOutputKind& value)
{
    writeValueJson(out, encode(value));
}

template <class T>
void writeJson(JsonOut& out, const Box<T>& value)
{
    writeJson(out, *value);
}

template <class T>
void writeJson(JsonOut& out, const std::vector<T>& list)
{
    out.open('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        out.push(i);
        writeJson(out, list[i]);
        out.pop();
    }
    out.close(']');
}

template <class T>
void writeJson(JsonOut& out, const std::map<std::string, T>& map)
{
    out.open('{');
    for (const auto& [key, value] : map) {
        out.key(key);
        out.push(key);
        writeJson(out, value);
        out.pop();
    }
    out.close('}');
}

void writeJson(JsonOut& out, const WireRAGChunks& chunks);

// The writing side of a field list.
class JsonFieldWriter {
public:
    explicit JsonFieldWriter(JsonOut& out) : out_(out) {}

    template <class T>
    void required(std::string_view key, const T& value)
    {
        out_.key(key);
        out_.push(key);
        writeJson(out_, value);
        out_.pop();
    }
    template <class T>
    void optional(std::string_view key, const std::optional<T>& value)
    {
        if (value) required(key, *value);
    }

private:
    JsonOut& out_;
};

// The agent values written above are left out before their field lists are looked for: those lists
// belong to another source's coding (AgentCoding.cpp), which a batch may put beside this one.
template <class R>
requires(!std::same_as<R, AgentProperty> && !std::same_as<R, AgentOutputKind>) &&
    requires(const R& r, JsonFieldWriter& f)
{
    fieldsOf(r, f);
}
void writeJson(JsonOut& out, const R& record)
{
    out.open('{');
    JsonFieldWriter fields(out);
    fieldsOf(record, fields);
    out.close('}');
}

template <TaggedUnion U>
void writeJson(JsonOut& out, const U& value)
{
    out.open('{');
    const std::string_view name = UnionCases<U>::names[value.value.index()];
    out.key(name);
    out.push(name);
    std::visit([&](const auto& payload) { writeJson(out, payload); }, value.value);
    out.pop();
    out.close('}');
}

// About the length of a chunk's text: its texts' lengths (more where they need escapes) and up to
// 24 characters a number.
std::size_t estimatedBytes(const WireRAGChunk& chunk)
{
    const std::size_t numbers = chunk.embedding ? (*chunk.embedding)->size() : 0;
    return 256 + chunk.breadcrumb.size() + chunk.searchableText.size() + chunk.packableText.size() +
           numbers * 24;
}

// Chunks [from, to) of a list, as elements of the array `out` is in. The text's room is taken for
// all of them at once, judged by the chunk at hand, so that it doesn't grow by copying itself.
void writeChunks(JsonOut& out, const WireRAGChunks& chunks, std::size_t from, std::size_t to)
{
    WireRAGChunk scratch;
    std::string& text = out.text();
    for (std::size_t i = from; i < to; ++i) {
        const WireRAGChunk& chunk = chunks.at(i, scratch);
        const std::size_t room = estimatedBytes(chunk);
        if (text.capacity() - text.size() < room) text.reserve(text.size() + room * (to - i));
        out.push(i);
        writeJson(out, chunk);
        out.pop();
        out.flushIfFull();
        if (i % 64 == 0) out.stopIfAsked();
    }
}

// A chunk list: parts of kChunksPerPart chunks are formatted side by side on the work pool, a wave
// of them ahead while the wave before is copied into the file, so a request with hundreds of
// thousands of embedded chunks is bound neither by one core's number formatting nor by waiting for
// the copy. The copy is one part of the same pool run as the formatting: a writer beside a pool that
// keeps every core busy gets a share of a core and becomes the slowest step. Two waves of buffers are
// held and reused: fresh memory for every part costs a page fault per page, and the request is never
// held whole. Composed chunks are made as their part is formatted.
void writeJson(JsonOut& out, const WireRAGChunks& chunks)
{
    const std::size_t size = chunks.size();
    const std::size_t parts = (size + kChunksPerPart - 1) / kChunksPerPart;
    out.open('[');
    if (parts < 2) {
        writeChunks(out, chunks, 0, size);
        out.close(']');
        return;
    }
    search::WorkPool& pool = search::WorkPool::shared();
    const std::size_t perWave = std::size_t{pool.concurrency()} * 2;
    struct Wave {
        std::size_t firstPart = 0;
        std::size_t count = 0;
        std::vector<std::string> texts;
        std::vector<std::exception_ptr> failures;
    };
    const std::vector<PathStep> path = out.path();
    const std::size_t depth = out.depth();
    auto formatPart = [&](Wave& wave, std::size_t k) {
        try {
            const std::size_t part = wave.firstPart + k;
            JsonOut partOut(nullptr, path, depth, std::move(wave.texts[k]));
            partOut.stopWhen(out.stopFlag());
            if (part > 0) partOut.continueAfterEarlierElements();
            writeChunks(partOut, chunks, part * kChunksPerPart, std::min(size, (part + 1) * kChunksPerPart));
            wave.texts[k] = partOut.take();
        } catch (...) {
            wave.failures[k] = std::current_exception();
        }
    };

    Wave waves[2];
    for (Wave& wave : waves) {
        wave.texts.resize(perWave);
        wave.failures.resize(perWave);
    }
    waves[0].count = std::min(perWave, parts);
    pool.run(waves[0].count, [&](std::size_t k) { formatPart(waves[0], k); });
    for (std::size_t current = 0;; current = 1 - current) {
        Wave& now = waves[current];
        Wave& next = waves[1 - current];
        for (std::size_t k = 0; k < now.count; ++k)
            if (now.failures[k]) std::rethrow_exception(now.failures[k]);
        next.firstPart = now.firstPart + now.count;
        next.count = std::min(perWave, parts - next.firstPart);
        std::fill(next.failures.begin(), next.failures.end(), nullptr);
        std::exception_ptr writeFailure;
        pool.run(next.count + 1, [&](std::size_t k) {
            if (k > 0) return formatPart(next, k - 1);
            try {
                out.writeFormatted(std::span(now.texts.data(), now.count));
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
        if (writeFailure) std::rethrow_exception(writeFailure);
        if (next.count == 0) break;
    }
    out.close(']');
}

// How deep a record's text nests, about: four levels a step, and room for types and the request.
std::size_t levelsOf(const WireFlowSpec& spec)
{
    return 4 * longestPath(spec) + kTypeLevels;
}
std::size_t levelsOf(const WireFlowRunRequest& request)
{
    return levelsOf(request.flow);
}
std::size_t levelsOf(const WireProjectExportRequest& request)
{
    std::size_t levels = 0;
    for (const WireFlowSpec& flow : request.flows) levels = std::max(levels, levelsOf(flow));
    return levels;
}

// Writes a record; writing recurses once or twice per level of the text. A property type that the
// reader would refuse fails the writing, as it fails the reading.
template <class T>
void writeRecord(JsonOut& out, const T& record)
{
    Status held;
    try {
        // The check lives where the writing runs, which may be a thread with a deeper stack.
        withStackFor(levelsOf(record), [&] {
            const NestingCheck nesting;
            writeJson(out, record);
            held = nesting.status();
        });
    } catch (const std::system_error& refused) {
        throw EncodeFailure("The flow nests " + std::to_string(levelsOf(record)) + " levels deep, and " +
                            stackRefusal(refused, "writing it"));
    }
    if (!held.ok()) throw EncodeFailure(held.error().message());
}

template <class T>
Result<std::string> encodeText(const T& record)
{
    try {
        JsonOut out(nullptr, {}, 0);
        writeRecord(out, record);
        return out.take();
    } catch (const EncodeFailure& failure) {
        return Error::badInput(failure.what());
    }
}

// Writes a record's compact JSON through `write`, which writes the file `fileName` from what it is
// handed.
template <class T>
Status writeThrough(const FileWrite& write, std::string_view fileName, const T& record,
                    const CancelToken& cancel = {})
{
    try {
        return write([&](const BlockSink& sink) {
            try {
                JsonOut out(&sink, {}, 0);
                out.stopWhen(cancel.flag());
                writeRecord(out, record);
                out.flush();
            } catch (const SinkClosed&) {
                // The file writer names the failed write.
            }
        });
    } catch (const EncodeFailure& failure) {
        return Error::badInput(failure.what());
    } catch (const WriteStopped&) {
        // The file writer has removed what was written.
        return Error::cancelled("Stopped while " + text::quotedFileName(fileName) + " was written");
    }
}

template <class T>
Status writeRequest(const std::filesystem::path& path, const T& request, const WriteFault* fault,
                    unsigned mode = 0600)
{
    return writeThrough(
        [&](const BlockProducer& produce) {
            return writeFileAtomically(path, produce, mode, fault, Durability::unsynced);
        },
        path.filename().string(), request);
}

}  // namespace

Result<std::string> encodeJson(const WireFlowSpec& spec)
{
    return encodeText(spec);
}
Result<std::string> encodeJson(const WireFlowRunRequest& request)
{
    return encodeText(request);
}
Result<std::string> encodeJson(const WireProjectExportRequest& request)
{
    return encodeText(request);
}

Status writeRequestFile(const std::filesystem::path& path, const WireFlowRunRequest& request,
                        const WriteFault* fault)
{
    return writeRequest(path, request, fault);
}

Status writeRequestFile(const std::filesystem::path& path, const WireProjectExportRequest& request,
                        const WriteFault* fault)
{
    return writeRequest(path, request, fault);
}

Status writeFlowSpecFile(const std::filesystem::path& path, const WireFlowSpec& spec,
                         const CancelToken& cancel)
{
    return writeFlowSpec(
        spec, path.filename().string(),
        [&](const BlockProducer& produce) {
            return writeFileAtomically(path, produce, 0666, nullptr, Durability::unsynced);
        },
        cancel);
}

Status writeFlowSpec(const WireFlowSpec& spec, std::string_view fileName, const FileWrite& write,
                     const CancelToken& cancel)
{
    return writeThrough(write, fileName, spec, cancel);
}

}  // namespace lumisk::wire
