#include "runner/RequestFile.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>
#include <mutex>
#include <set>
#include <system_error>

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

}  // namespace

RequestFile::RequestFile(const std::string& prefix)
{
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) folder = "/tmp";
    path_ = folder / (prefix + Uuid::make().toString() + ".json");
    removeLeftoversAtQuit();
    std::lock_guard guard(holdings().lock);
    holdings().files.insert(path_);
}

RequestFile::~RequestFile()
{
    // Nobody waits for it.
    [[maybe_unused]] auto removing = QtConcurrent::run([file = path_] {
        FlowRunner::removeFile(file);
        letGo(file);
    });
}

QCoro::Task<std::optional<std::string>> RequestFile::write(RequestWriter writer)
{
    QFuture<std::optional<std::string>> writing =
        QtConcurrent::run([file = path_, writer = std::move(writer)] { return writer(file); });
    co_return co_await writing;
}

void RequestFile::handOver()
{
    letGo(path_);
}

std::vector<fs::path> RequestFile::held()
{
    std::lock_guard guard(holdings().lock);
    return {holdings().files.begin(), holdings().files.end()};
}

}  // namespace lumisk::runner
