#include "runner/RequestFiles.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <mutex>
#include <set>
#include <system_error>

#include "lumisk/core/Uuid.hpp"
#include "runner/FlowRunner.hpp"

namespace lumisk::runner::RequestFiles {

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

fs::path name(const std::string& prefix)
{
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) folder = "/tmp";
    fs::path file = folder / (prefix + Uuid::make().toString() + ".json");
    removeLeftoversAtQuit();
    std::lock_guard guard(holdings().lock);
    holdings().files.insert(file);
    return file;
}

void handOver(const fs::path& file)
{
    std::lock_guard guard(holdings().lock);
    holdings().files.erase(file);
}

void remove(const fs::path& file)
{
    FlowRunner::removeFile(file);
    handOver(file);
}

std::vector<fs::path> held()
{
    std::lock_guard guard(holdings().lock);
    return {holdings().files.begin(), holdings().files.end()};
}

}  // namespace lumisk::runner::RequestFiles
