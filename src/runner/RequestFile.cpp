#include "runner/RequestFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/core/Uuid.hpp"
#include "runner/FlowRunner.hpp"

namespace lumisk::runner {

namespace fs = std::filesystem;

namespace {

struct Holdings {
    std::mutex lock;
    std::set<fs::path> files;
};

Holdings& holdings()
{
    static auto* instance = new Holdings;  // pool threads may remove files until the very end
    return *instance;
}

void letGo(const fs::path& file)
{
    std::lock_guard guard(holdings().lock);
    holdings().files.erase(file);
}

// Removes what the studio still holds when the application object goes, after the thread pool has
// finished its work (a request being written is done by then).
class LeftoverRemover : public QObject {
public:
    using QObject::QObject;
    ~LeftoverRemover() override
    {
        std::lock_guard guard(holdings().lock);
        for (const fs::path& file : holdings().files) FlowRunner::removeFile(file);
        holdings().files.clear();
    }
};

void removeLeftoversAtQuit()
{
    static QPointer<LeftoverRemover> remover;
    if (!remover && QCoreApplication::instance()) remover = new LeftoverRemover(QCoreApplication::instance());
}

constexpr std::string_view kHeldSuffix = ".held";

fs::path temporaryFolder()
{
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : folder;
}

}  // namespace

// A hidden marker beside a request that no child holds yet, locked (flock) by the studio that wrote
// it for as long as the request is the studio's: a studio that is killed can't remove its request,
// and its lock goes with it. Unlocked before it is removed, so that a marker whose lock another
// studio takes while it still has a name is a dead studio's.
struct RequestFile::Hold {
    fs::path marker;
    int fd = -1;

    explicit Hold(const fs::path& request) : marker(markerOf(request))
    {
        fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) release();
    }
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void release()
    {
        if (fd < 0) return;
        ::unlink(marker.c_str());
        ::close(fd);
        fd = -1;
    }

    static fs::path markerOf(const fs::path& request)
    {
        return request.parent_path() / ("." + request.filename().string() + std::string(kHeldSuffix));
    }
};

// The hold of one request, taken by its writing and let go by its hand-over or its removal, which may
// run on two pool threads at once.
struct RequestFile::Marker {
    std::mutex lock;
    std::unique_ptr<Hold> hold;

    void take(const fs::path& request)
    {
        std::lock_guard guard(lock);
        hold = std::make_unique<Hold>(request);
    }
    void letGo()
    {
        std::lock_guard guard(lock);
        hold.reset();
    }
};

RequestFile::RequestFile(const std::string& prefix) : marker_(std::make_shared<Marker>())
{
    path_ = temporaryFolder() / (prefix + Uuid::make().toString() + ".json");
    removeLeftoversAtQuit();
    std::lock_guard guard(holdings().lock);
    holdings().files.insert(path_);
}

RequestFile::~RequestFile()
{
    // Nobody waits for it. The marker goes last: were the studio killed in between, the next one
    // would only find nothing left to remove.
    [[maybe_unused]] auto removing = QtConcurrent::run([file = path_, marker = marker_] {
        FlowRunner::removeFile(file);
        marker->letGo();
        letGo(file);
    });
}

QCoro::Task<std::optional<std::string>> RequestFile::write(RequestWriter writer)
{
    QFuture<std::optional<std::string>> writing =
        QtConcurrent::run([file = path_, marker = marker_, writer = std::move(writer)] {
            // Once a session, before the first request: what killed studios left.
            static std::once_flag swept;
            std::call_once(swept, [&] { removeAbandonedRequests(file.parent_path()); });
            // Marked before a byte is written, so that a kill while writing leaves nothing unmarked.
            marker->take(file);
            // The request follows the project: out of memory, the run or export ends saying so.
            return unlessOutOfMemory([&] { return writer(file); },
                                     []() -> std::optional<std::string> {
                                         return outOfMemoryError("Writing the request",
                                                                 "close other programs, then try again.")
                                             .message();
                                     });
        });
    co_return co_await writing;
}

void RequestFile::handOver()
{
    letGo(path_);
    // The child removes it now.
    [[maybe_unused]] auto releasing = QtConcurrent::run([marker = marker_] { marker->letGo(); });
}

void RequestFile::removeAbandonedRequests(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const bool ours = name.starts_with(std::string(".") + kRunPrefix) ||
                          name.starts_with(std::string(".") + kExportPrefix);
        if (!ours || !name.ends_with(kHeldSuffix)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat marker {};
        // A live studio holds its lock; a marker without a name was let go meanwhile.
        if (::fstat(fd, &marker) == 0 && S_ISREG(marker.st_mode) && marker.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &marker) == 0 && marker.st_nlink > 0) {
            const std::string request = name.substr(1, name.size() - 1 - kHeldSuffix.size());
            FlowRunner::removeFile(folder / request);
            // And what a write cut short left of it (lumisk/core/AtomicFile.hpp names it so).
            const std::string part = "." + request + ".saving-";
            std::error_code listing;
            for (fs::directory_iterator entry(folder, listing), last; !listing && entry != last;
                 entry.increment(listing))
                if (entry->path().filename().string().starts_with(part))
                    FlowRunner::removeFile(entry->path());
            ::unlink(it->path().c_str());
        }
        ::close(fd);
    }
}

std::vector<fs::path> RequestFile::held()
{
    std::lock_guard guard(holdings().lock);
    return {holdings().files.begin(), holdings().files.end()};
}

}  // namespace lumisk::runner
