/*
 * Keeps keyword indexes on disk under a key computed from the chunks' search texts, so that
 * unchanged chunks needn't be indexed again. indexFor() ties the steps together: it computes the
 * key and tries read(), and when that fails it builds the index, returns it and leaves write() to
 * a pool thread. write() ends with prune(), which cuts the folder back by last use, and read()
 * refreshes that time. A failed read only leads to a fresh build, so losing the folder costs time
 * and nothing else.
 */
#include "knowledge/KeywordIndexStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/search/Tokenizer.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "model/CachesFolder.hpp"

namespace lumisk::knowledge {

namespace fs = std::filesystem;

namespace {

// A stored index: this, the key, the number of entries, the index's bytes, then a checksum of all
// that comes before it.
constexpr char kStoreMagic[8] = {'L', 'M', 'K', 'K', 'W', 'S', 'T', 1};
// Magic, key and entry count: 8 + 2 × 8 = 24 bytes ahead of the index's own.
constexpr std::size_t kStoreHeaderBytes = sizeof kStoreMagic + 2 * sizeof(std::uint64_t);
constexpr std::size_t kChecksumBytes = sizeof(std::uint64_t);
// 32 GiB; the size is checked before any content is read.
constexpr std::size_t kMostStoredBytes = std::size_t{32} << 30;
constexpr const char* kSuffix = ".keywords";
// A write cut short leaves a hidden temporary file; one this old belongs to no write under way.
constexpr auto kAbandonedAfter = std::chrono::hours(24);
// Entries hashed together, on one thread: the key doesn't depend on how many threads there are.
constexpr std::size_t kEntriesPerKeyRun = 4096;

// The view points into `word`, so the variable must outlive it. The bytes are in the machine's own
// order.
std::string_view wordBytes(const std::uint64_t& word)
{
    return {reinterpret_cast<const char*>(&word), sizeof word};
}

// Copied with memcpy because the offset may not be aligned for a 64-bit read. The caller ensures
// that 8 bytes follow the offset.
std::uint64_t wordAt(std::string_view bytes, std::size_t offset)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

// What the tokeniser makes of text that exercises its rules (case folding, normalisation, scripts
// without spaces, numbers, joiners): a change of those rules changes every key.
std::uint64_t tokeniserFingerprint()
{
    static const std::uint64_t fingerprint = [] {
        ContentChecksum sum;
        for (const std::string& term :
             search::tokenize("Ünïcode straße İstanbul ΣΊΣΥΦΟΣ ǅemo ﬁne cafe\u0301 naïve ＦＵＬＬ Ⅻ "
                              "中文字符 日本語のテキスト 42.5 3,000 v1.2-beta foo_bar co-op it's e-mail "
                              "user@example.com don’t ĳssel")) {
            // The length ahead of each term keeps the boundaries in the sum: "ab", "c" and "a",
            // "bc" would otherwise hash alike.
            const std::uint64_t size = term.size();
            sum.add(wordBytes(size));
            sum.add(term);
        }
        return sum.value();
    }();
    return fingerprint;
}

// Closes the descriptor on every way out of read(), including its many refusals; a failed open
// leaves -1, which is skipped.
struct OpenFile {
    int fd;
    ~OpenFile()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

KeywordIndexStore::KeywordIndexStore(fs::path folder, std::size_t minimumEntries, std::uint64_t keptBytes)
    : folder_(std::move(folder)), minimumEntries_(minimumEntries), keptBytes_(keptBytes)
{
}

KeywordIndexStore KeywordIndexStore::inCachesFolder()
{
    return KeywordIndexStore(model::cachesFolder() / "KeywordIndexes");
}

fs::path KeywordIndexStore::pathOf(std::uint64_t key) const
{
    // Sixteen hex digits and the terminating null. Zero padding gives every name the same length:
    // key 255 becomes 00000000000000ff.keywords.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
    return folder_ / (name + std::string(kSuffix));
}

// Hashes runs of chunks in parallel, each into its own slot, then hashes the slots in order behind
// the store's magic, the tokeniser's fingerprint and the chunk count. A change to the file format
// or the tokeniser therefore leads to new file names.
std::uint64_t KeywordIndexStore::keyOf(const IndexChunks& chunks)
{
    const std::size_t count = chunks.size();
    // Rounded up: 10,000 chunks make 3 runs, the last with 1,808 chunks.
    const std::size_t runs = (count + kEntriesPerKeyRun - 1) / kEntriesPerKeyRun;
    std::vector<std::uint64_t> runSums(runs);
    search::WorkPool::shared().run(runs, [&](std::size_t run) {
        ContentChecksum sum;
        const std::uint64_t endOfEntry = ~std::uint64_t{0};  // no part is that long
        for (std::size_t i = run * kEntriesPerKeyRun; i < std::min(count, (run + 1) * kEntriesPerKeyRun);
             ++i) {
            chunks.chunk(i).forEachSearchTextPart([&](std::string_view part) {
                const std::uint64_t size = part.size();
                sum.add(wordBytes(size));
                sum.add(part);
            });
            // Marks where a chunk ends, so a note moving from one chunk to the start of the next
            // changes the key although the sequence of parts stays the same.
            sum.add(wordBytes(endOfEntry));
        }
        runSums[run] = sum.value();
    });
    ContentChecksum key;
    const std::uint64_t head[3] = {wordAt(std::string_view(kStoreMagic, sizeof kStoreMagic), 0),
                                   tokeniserFingerprint(), count};
    key.add(std::string_view(reinterpret_cast<const char*>(head), sizeof head));
    key.add(std::string_view(reinterpret_cast<const char*>(runSums.data()),
                             runSums.size() * sizeof(std::uint64_t)));
    return key.value();
}

Result<std::shared_ptr<const search::Bm25Index>> KeywordIndexStore::read(std::uint64_t key,
                                                                         std::size_t entries) const
{
    const fs::path path = pathOf(key);
    const std::string name = path.filename().string();
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has this name; the file type
    // is checked just below.
    const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    const int fd = file.fd;
    if (fd < 0) {
        if (errno == ENOENT) return Error::unavailable("No keyword index is stored for these chunks");
        return Error::io("Couldn't open the stored keyword index \"" + name + "\": " + std::strerror(errno));
    }
    // Removes the file so that it isn't read and refused again next time; a failure to remove it
    // is ignored.
    const auto refuse = [&](const std::string& why) -> Error {
        std::error_code ignored;
        fs::remove(path, ignored);
        return Error::badInput("The stored keyword index \"" + name + "\" was removed: " + why);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return refuse("it isn't a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kMostStoredBytes) return refuse("it is too large");

    // Read in order straight into the index's arrays, checksummed on the way.
    ContentChecksum sum;
    std::uint64_t at = 0;
    // pread may deliver less than was asked for, hence the loop; an error or the end of the file
    // gives false. Only a complete block enters the checksum and moves `at`.
    const auto readNext = [&](char* into, std::size_t count) {
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        sum.add(std::string_view(into, count));
        at += count;
        return true;
    };
    char header[kStoreHeaderBytes];
    // The size test must come first: without it the subtraction that gives the index's length
    // below could wrap around to a huge number.
    if (size < kStoreHeaderBytes + kChecksumBytes || !readNext(header, sizeof header) ||
        std::memcmp(header, kStoreMagic, sizeof kStoreMagic) != 0)
        return refuse("it isn't a stored keyword index of this version");
    const std::string_view head(header, sizeof header);
    if (wordAt(head, sizeof kStoreMagic) != key || wordAt(head, sizeof kStoreMagic + 8) != entries)
        return refuse("it was stored for other chunks");
    Result<search::Bm25Index> index = search::Bm25Index::fromBytes(size - kStoreHeaderBytes - kChecksumBytes,
                                                                   readNext, &search::WorkPool::shared());
    // Damage the checks can't see (a changed length or count) still changes the checksum.
    const std::uint64_t expected = sum.value();
    std::uint64_t stored = 0;
    // The index must have used up exactly its share: in a file of 1,000 bytes it has 1,000 - 24 -
    // 8 = 968, so `at` has to stand at 992. This runs before the result of fromBytes is looked at,
    // so a damaged file is reported as damaged, not by the parse error it caused.
    if (at != size - kChecksumBytes ||
        ::pread(fd, &stored, sizeof stored, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof stored) ||
        stored != expected)
        return refuse("its contents are damaged");
    if (!index.ok()) return refuse(index.error().message());
    if (index->size() != entries) return refuse("it was stored for other chunks");
    // Used now: the last to be removed when the folder is cut back.
    std::error_code ignored;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
    return std::make_shared<const search::Bm25Index>(std::move(index).value());
}

Status KeywordIndexStore::write(std::uint64_t key, const search::Bm25Index& index) const
{
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error)
        return Error::io("Couldn't make the folder \"" + folder_.string() +
                         "\" for keyword indexes: " + error.message());
    const std::uint64_t head[2] = {key, index.size()};
    // The blocks go out in the order in which read() takes them. The write isn't synced to disk,
    // which is acceptable because a file spoilt by a crash fails its checksum and the index is
    // built again.
    const Status written = writeFileAtomically(
        pathOf(key),
        [&](const BlockSink& sink) {
            ContentChecksum sum;
            const auto add = [&](std::string_view block) {
                sum.add(block);
                sink(block);
            };
            add(std::string_view(kStoreMagic, sizeof kStoreMagic));
            add(std::string_view(reinterpret_cast<const char*>(head), sizeof head));
            index.toBytes(add);
            const std::uint64_t checksum = sum.value();
            // Goes to the sink directly, since the checksum doesn't cover itself.
            sink(wordBytes(checksum));
        },
        0600, nullptr, Durability::unsynced);
    // Runs after the write so that the new file is counted too, and also when the write failed.
    prune();
    return written;
}

void KeywordIndexStore::prune() const
{
    struct Stored {
        fs::path path;
        fs::file_time_type used;
        std::uint64_t size;
    };
    std::vector<Stored> stored;
    const auto now = fs::file_time_type::clock::now();
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        // is_regular_file() follows links, so links need a test of their own to be left alone.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const std::string name = it->path().filename().string();
        const fs::file_time_type used = it->last_write_time(entryError);
        if (entryError) continue;
        if (name.starts_with(".")) {
            if (now - used > kAbandonedAfter) fs::remove(it->path(), entryError);
            continue;
        }
        if (!name.ends_with(kSuffix)) continue;
        stored.push_back({it->path(), used, it->file_size(entryError)});
    }
    std::sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) { return a.used > b.used; });
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // A removed file's size stays in the total, so everything older goes as well. With
        // keptBytes_ at 100 and sizes 60, 30, 20 and 5, the totals are 60, 90, 110 and 115, and
        // the last two are removed.
        kept += stored[i].size;
        // The newest always stays, however large.
        if (i > 0 && kept > keptBytes_) fs::remove(stored[i].path, error);
    }
}

std::shared_ptr<const search::Bm25Index> KeywordIndexStore::indexFor(const IndexChunks& chunks) const
{
    // Small sets are built each time, without computing a key or touching the disk.
    if (chunks.size() < minimumEntries_) return buildKeywordIndex(chunks);
    const std::uint64_t key = keyOf(chunks);
    if (auto stored = read(key, chunks.size()); stored.ok()) return std::move(stored).value();
    std::shared_ptr<const search::Bm25Index> index = buildKeywordIndex(chunks);
    // The task holds its own copy of the store and a share of the index, so it may outlive both
    // this store and the caller's use of the index.
    QThreadPool::globalInstance()->start([store = *this, key, index] {
        if (const Status written = store.write(key, *index); !written.ok())
            qWarning("Keyword index not kept for the next session: %s", written.error().message().c_str());
    });
    return index;
}

}  // namespace lumisk::knowledge
