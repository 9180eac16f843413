#include "knowledge/KeywordIndexStore.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "lumisk/search/WorkPool.hpp"

namespace lumisk::knowledge {
namespace {

namespace fs = std::filesystem;
using search::Bm25Index;
using search::TermTable;

constexpr char kMagic[8] = {'L', 'K', 'W', 'I', 'N', 'D', 'X', '1'};
// Below this many chunks a build takes milliseconds: not worth a file.
constexpr std::size_t kWorthKeeping = 1000;
// Files the folder keeps, the most recently used; every version of an index names a file of its own.
constexpr std::size_t kKept = 8;
constexpr std::size_t kPiece = std::size_t{4} << 20;  // bytes hashed as one part of a checksum
constexpr auto kAbandoned = std::chrono::hours(1);    // a half-written file this old lost its writer

struct Header {
    char magic[8];
    std::uint64_t key;  // of the search texts
    std::uint64_t entries;
    std::uint64_t payloadBytes;
    std::uint64_t checksum;  // of the payload
};

std::mutex folderMutex;
std::optional<fs::path> keptFolder;  // guarded by folderMutex

std::mutex writingMutex;
std::condition_variable writingDone;
std::size_t writing = 0;  // guarded by writingMutex

std::optional<fs::path> currentFolder()
{
    std::lock_guard lock(folderMutex);
    return keptFolder;
}

std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t hashOfHashes(const std::vector<std::uint64_t>& hashes)
{
    return TermTable::hashOf(
        {reinterpret_cast<const char*>(hashes.data()), hashes.size() * sizeof hashes[0]});
}

// Hashed in pieces on the pool, the pieces' hashes then hashed in order.
std::uint64_t checksum(std::span<const std::uint8_t> bytes)
{
    const std::size_t pieces = (bytes.size() + kPiece - 1) / kPiece;
    std::vector<std::uint64_t> hashes(pieces);
    search::WorkPool::shared().run(pieces, [&](std::size_t i) {
        hashes[i] =
            TermTable::hashOf(asText(bytes.subspan(i * kPiece, std::min(kPiece, bytes.size() - i * kPiece))));
    });
    return hashOfHashes(hashes);
}

// What names the index: a hash of every search text in order, and their size for bounding the file.
struct Content {
    std::uint64_t key = 0;
    std::uint64_t textBytes = 0;
    std::size_t entries = 0;
};

Content contentOf(const IndexChunks& chunks)
{
    Content content;
    content.entries = chunks.size();
    std::vector<std::uint64_t> hashes(chunks.size());
    search::WorkPool& pool = search::WorkPool::shared();
    const std::size_t runs = std::clamp<std::size_t>(chunks.size() / 256, 1, 2 * pool.concurrency());
    std::vector<std::uint64_t> bytes(runs);
    pool.run(runs, [&](std::size_t run) {
        for (std::size_t i = chunks.size() * run / runs; i < chunks.size() * (run + 1) / runs; ++i) {
            const model::DocumentChunk& chunk = chunks.chunk(i);
            // Without a note or questions the search text is the text: hashed where it is.
            const bool plain =
                !chunk.contextualNote && (!chunk.generatedQuestions || chunk.generatedQuestions->empty());
            const std::string joined = plain ? std::string() : chunk.searchText();
            const std::string_view text = plain ? std::string_view(chunk.text) : std::string_view(joined);
            hashes[i] = TermTable::hashOf(text);
            bytes[run] += text.size();
        }
    });
    for (std::uint64_t b : bytes) content.textBytes += b;
    content.key = hashOfHashes(hashes);
    return content;
}

fs::path fileFor(const fs::path& folder, const Content& content)
{
    char name[64];
    std::snprintf(name, sizeof name, "%016llx-%zu.bm25", static_cast<unsigned long long>(content.key),
                  content.entries);
    return folder / name;
}

// The kept index, checked through; a file that fails any check is removed.
std::optional<Bm25Index> readKept(const fs::path& file, const Content& content)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<Bm25Index> index;
    struct stat status {};
    // An index is smaller than a small multiple of its texts: a larger file is not read at all.
    const std::uint64_t most = sizeof(Header) + 24 * content.textBytes + 8 * content.entries + 4096;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= off_t{sizeof(Header)} &&
        static_cast<std::uint64_t>(status.st_size) <= most) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapped), size);
            Header header{};
            std::memcpy(&header, bytes.data(), sizeof header);
            const auto payload = bytes.subspan(sizeof header);
            if (std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.key == content.key &&
                header.entries == content.entries && header.payloadBytes == payload.size() &&
                header.checksum == checksum(payload))
                index = Bm25Index::read(payload, &search::WorkPool::shared());
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    std::error_code error;
    if (!index)
        fs::remove(file, error);
    else
        fs::last_write_time(file, fs::file_time_type::clock::now(), error);  // recently used
    return index;
}

// Written beside its name and renamed into place, so that a reader never sees half a file.
void keep(const Bm25Index& index, const fs::path& folder, const fs::path& file, const Content& content)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || fs::exists(file, error)) return;
    static std::atomic<unsigned> serial{0};
    const fs::path partial =
        file.string() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool kept = false;
    {
        std::ofstream out(partial, std::ios::binary);
        const Header room{};
        out.write(reinterpret_cast<const char*>(&room), sizeof room);
        index.write(out);
        out.flush();
        kept = static_cast<bool>(out);
    }
    struct stat status {};
    if (kept && ::fstat(fd, &status) == 0 && status.st_size >= off_t{sizeof(Header)}) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        kept = mapped != MAP_FAILED;
        if (kept) {
            const auto payload =
                std::span(static_cast<const std::uint8_t*>(mapped), size).subspan(sizeof(Header));
            Header header{};
            std::memcpy(header.magic, kMagic, sizeof kMagic);
            header.key = content.key;
            header.entries = content.entries;
            header.payloadBytes = payload.size();
            header.checksum = checksum(payload);
            ::munmap(mapped, size);
            kept = ::pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
        }
    }
    kept = ::close(fd) == 0 && kept;
    if (kept) fs::rename(partial, file, error);
    if (!kept || error) fs::remove(partial, error);
}

// Keeps the most recently used files and drops half-written ones whose writer is long gone.
void prune(const fs::path& folder)
{
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (!item.is_regular_file(error)) continue;
        const auto time = item.last_write_time(error);
        if (error) continue;
        const std::string name = item.path().filename().string();
        if (name.ends_with(".bm25"))
            files.emplace_back(time, item.path());
        else if (name.find(".bm25.part-") != std::string::npos && now - time > kAbandoned)
            fs::remove(item.path(), error);
    }
    if (files.size() <= kKept) return;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKept; i < files.size(); ++i) fs::remove(files[i].second, error);
}

}  // namespace

void setKeywordIndexFolder(std::optional<std::filesystem::path> folder)
{
    std::lock_guard lock(folderMutex);
    keptFolder = std::move(folder);
}

std::shared_ptr<const search::Bm25Index> keptKeywordIndex(const IndexChunks& chunks)
{
    const std::optional<fs::path> folder = currentFolder();
    if (!folder || chunks.size() < kWorthKeeping) return buildKeywordIndex(chunks);
    const Content content = contentOf(chunks);
    const fs::path file = fileFor(*folder, content);
    if (auto read = readKept(file, content)) return std::make_shared<const Bm25Index>(std::move(*read));
    auto built = buildKeywordIndex(chunks);
    {
        std::lock_guard lock(writingMutex);
        ++writing;
    }
    QThreadPool::globalInstance()->start([built, folder = *folder, file, content] {
        keep(*built, folder, file, content);
        prune(folder);
        std::lock_guard lock(writingMutex);
        --writing;
        writingDone.notify_all();
    });
    return built;
}

void waitForKeptKeywordIndexes()
{
    std::unique_lock lock(writingMutex);
    writingDone.wait(lock, [] { return writing == 0; });
}

}  // namespace lumisk::knowledge
