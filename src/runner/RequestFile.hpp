#pragma once
// One request file of a run or an export, in the system's temporary folder, from its writing until
// it is gone. Such a file can be hundreds of megabytes in a folder held in memory, so none is left
// behind: the object that names it writes it, hands it to the child that reads it, and removes it
// when it goes. When the studio quits, it removes the files still not handed over (a run whose
// runner was still being built, an export that quitting ended). A runner the file was handed to
// removes it itself when it ends, whether or not the studio is still there
// (lumisk/core/HandedFile.hpp); an export tool, as soon as it has read it.
//
// A studio that is killed removes nothing: until a child holds the file, a hidden marker beside it
// is locked by the studio, and the first request a later studio writes removes every request (and
// what a write cut short left of it) whose marker no studio holds any more.
//
// GUI thread; the file is written and removed on the thread pool.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumisk::runner {

// Writes the request into the file; the message that ends the run or export when it can't.
using RequestWriter = std::function<std::optional<std::string>(const std::filesystem::path& file)>;

class RequestFile {
public:
    static constexpr const char* kRunPrefix = "LumiskRunRequest-";
    static constexpr const char* kExportPrefix = "LumiskExportRequest-";

    // A new file name: the temporary folder (/tmp when the system gives none), `prefix`, a new UUID in
    // upper case and ".json". Nothing is written yet.
    explicit RequestFile(const std::string& prefix);
    // Removes the file, off this thread.
    ~RequestFile();
    RequestFile(const RequestFile&) = delete;
    RequestFile& operator=(const RequestFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the file on the thread pool; the writer's message when it couldn't.
    QCoro::Task<std::optional<std::string>> write(RequestWriter writer);

    // A child that removes it when it ends holds it now: the studio leaves it when it quits.
    void handOver();

    // The files that the studio would remove if it quit now; for tests.
    static std::vector<std::filesystem::path> held();

    // Removes the requests in `folder` whose studio was killed before a child held them (their marker
    // is unlocked), with what a write cut short left of them. Files of other names, other users'
    // files and those of a live studio stay.
    static void removeAbandonedRequests(const std::filesystem::path& folder);

private:
    struct Hold;
    struct Marker;
    std::filesystem::path path_;
    // The marker, made and let go on the thread pool.
    std::shared_ptr<Marker> marker_;
};

}  // namespace lumisk::runner
