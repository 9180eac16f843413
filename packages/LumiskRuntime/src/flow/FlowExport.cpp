/*
 * Turns a project export request into a package folder of C++ sources: a copy of the runtime, a
 * JSON spec and an embedding source for each flow, and the files they share. runExportTool reads
 * the request, has checkExportRequest turn away what can't be used, and calls exportFlowPackage,
 * which looks at the target, writes everything into a staging folder and switches that into place.
 * The check has to come first, because exportFlowPackage joins the package name to the destination
 * as given. Failures travel back as Status or Result values to runExportTool, which prints them
 * and picks the exit value.
 */
#include "lumisk/flow/FlowExport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/flow/FlowPackage.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk::flow {
namespace {

namespace fs = std::filesystem;

// Shared by the three places that notice a stop, so it reads the same whether it came while
// reading the request, between files or before the switch.
constexpr const char* kExportStoppedMessage = "The export was stopped before it finished.";

// The flow package's files for a switch-over: its runtime copy is replaced whole.
PackageKind flowPackageKind()
{
    return {std::string(kFlowPackageMarker),
            "Made by a Lumisk Studio flow export. Exporting again replaces the files listed below and keeps "
            "every other file.",
            {"LumiskRuntime"},
            {{std::string(kKnowledgePackageMarkerName), "a knowledge package export"}}};
}

// Whether `inner` is `outer` or lies inside it; both made absolute with links resolved where they exist.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    // A path that can't be resolved counts as not inside, so callers get false for "unknown" as
    // well as for "no".
    std::error_code error;
    const fs::path a = fs::weakly_canonical(inner, error);
    if (error) return false;
    const fs::path b = fs::weakly_canonical(outer, error);
    if (error) return false;
    auto ai = a.begin();
    // Whole components are compared, not text: /a/rt2 is not inside /a/rt, though its text starts
    // the same. For inner /a/rt/out and outer /a/rt, the root, a and rt match, outer is used up
    // and the answer is true. Swapped, inner runs out at `out` and the answer is false.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// A path as a message names it.
std::string shown(const fs::path& path)
{
    return text::quotedPath(path.string());
}

// Copies a file's bytes into the new file `to` of `into`, with the source's permissions. A failure
// names the file that failed and the cause the system gave for it: a full disk is "No space left on
// device" on the file being written, never a vaguer error on the source.
Status copyFileContents(const fs::path& from, const StagedFolder& into, const std::string& to)
{
    // Takes the error number as an argument instead of reading errno, which the later close could
    // have changed by the time the message is made.
    const auto failed = [&from](int error) {
        return Error::io("Couldn't read " + shown(from) + ": " + std::strerror(error));
    };
    // O_NOFOLLOW makes the open fail if the last part of the path is a link, so a file swapped for
    // a link since the folder was listed is not followed. O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (source < 0) return failed(errno);
    struct stat info {};
    // Lives outside the block producer below, which returns nothing and so has no other way to
    // report a failed read. Zero means that reading went well.
    int readError = 0;
    Status written;
    if (::fstat(source, &info) != 0) {
        readError = errno;
    } else {
        written = into.write(
            to,
            [&](const BlockSink& sink) {
                std::vector<char> buffer(1u << 16);
                for (;;) {
                    const ssize_t got = ::read(source, buffer.data(), buffer.size());
                    // A signal can interrupt a read before it delivers anything; that is tried
                    // again and not taken for a failure.
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) readError = errno;
                    // Zero is the end of the file. Testing got first also keeps a negative count
                    // from being cast to a huge size. A sink that answers false ends the loop too,
                    // and its cause is left to the status that into.write returns.
                    if (got <= 0 || !sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                        return;
                }
            },
            info.st_mode & 07777);
    }
    ::close(source);
    // Looked at before `written`: after a failed read the producer merely returns early, so the
    // write may look successful for a file that was cut short.
    if (readError != 0) return failed(readError);
    return written;
}

// One export's writing: counts files for the fault seam, stops when asked.
class PackageWriter {
public:
    PackageWriter(const StagedFolder& folder, const ExportProgress& progress, const CancelToken& cancel,
                  const ExportFault* fault)
        : folder_(folder), progress_(progress), cancel_(cancel), fault_(fault)
    {
    }

    // Called once ahead of each file. The stop is looked at first, so a stopped export doesn't
    // count the file. The count is raised before the comparison: with failAtFile 3, two files pass
    // and the third fails before anything of it is written. A failAtFile of 0 never matches here;
    // exportFlowPackage uses it to fail the switch instead.
    Status beforeFile(const fs::path& path)
    {
        if (cancel_.isCancelled()) return Error::cancelled(kExportStoppedMessage);
        ++files_;
        if (fault_ && fault_->failAtFile == files_)
            return Error::io("Couldn't write " + shown(path) + ": No space left on device");
        return {};
    }

    // Every file and folder goes into `folder` through the descriptor the staging opened.
    Status write(const std::string& relative, std::string_view bytes)
    {
        if (Status ready = beforeFile(folder_.path() / relative); !ready) return ready;
        return folder_.write(relative, bytes);
    }

    // Folders skip beforeFile, so they neither move the file count nor notice a stop.
    Status makeFolder(const std::string& relative) { return folder_.makeFolder(relative); }

    // A compiled flow's JSON, the data file its source embeds.
    Status writeSpec(const std::string& relative, const wire::WireFlowSpec& flow)
    {
        if (Status ready = beforeFile(folder_.path() / relative); !ready) return ready;
        // writeFlowSpec hands its blocks to the folder through the callback, and gets the cancel
        // token so that a stop can be noticed within one large flow, not just between files.
        Status written = wire::writeFlowSpec(
            flow, fs::path(relative).filename().string(),
            [&](const BlockProducer& produce) { return folder_.write(relative, produce); }, cancel_);
        // Only bad input is laid to the flow and gets its name added; an I/O error or a stop
        // passes through unchanged, so callers can still tell them apart by category.
        if (!written && written.error().category() == Error::Category::badInput)
            return written.error().withContext("The flow " + text::quotedName(flow.name) +
                                               " can't be written");
        return written;
    }

    Status copyRuntime(const fs::path& from, const std::string& to)
    {
        // The callback puts the runtime's files through the same count and stop check as the
        // generated ones. With 40 runtime files copied first, the first flow's JSON is file 41.
        return copyRuntimeSources(from, folder_, to, progress_,
                                  [this](const fs::path& target) { return beforeFile(target); });
    }

    long files() const { return files_; }

private:
    // The writer owns none of these: the folder, the callback, the token and the fault must
    // outlive it. The fault may be null, which means none is wanted.
    const StagedFolder& folder_;
    const ExportProgress& progress_;
    const CancelToken& cancel_;
    const ExportFault* fault_;
    long files_ = 0;
};

// What is at destination/<name> before the export.
enum class Place { free, ours, taken };

// Sorts the target into three cases: nothing there is free, a folder holding the package marker is
// ours, and the rest is taken, including a plain file, a dangling link and a folder without the
// marker. Only the first two may be written to.
Result<Place> placeOf(const fs::path& target)
{
    std::error_code error;
    // Doesn't follow a link, so a dangling one is seen as something in the way and not as a free
    // place.
    const fs::file_status status = fs::symlink_status(target, error);
    // A missing target can come with the error set as well, so not_found is let through as an
    // ordinary answer.
    if (error && status.type() != fs::file_type::not_found)
        return Error::io("Couldn't look at " + shown(target) + ": " + error.message());
    if (status.type() == fs::file_type::not_found) return Place::free;
    // A link to a folder is that folder.
    if (status.type() != fs::file_type::directory &&
        !(status.type() == fs::file_type::symlink && fs::is_directory(target, error)))
        return Place::taken;
    // The marker must itself be a regular file; a link or a folder of that name doesn't count. If
    // it can't be looked at, the type isn't regular either, and the folder is left alone as taken.
    const fs::file_status marker = fs::symlink_status(target / kFlowPackageMarker, error);
    return marker.type() == fs::file_type::regular ? Place::ours : Place::taken;
}

Error takenError(const fs::path& target)
{
    return Error::refused(shown(target) +
                          " already exists and wasn't made by a flow export, so it is left as it is \u2014 "
                          "choose another folder, or move it away and export again.");
}

// Writes the package's files into the writer's folder, by paths relative to it.
Status writePackage(PackageWriter& writer, const wire::WireProjectExportRequest& request,
                    const FlowPackageNames& names, const ExportProgress& progress)
{
    progress("Copying the runtime from " + text::quotedPath(request.runtimeSourcePath));
    if (Status copied = writer.copyRuntime(request.runtimeSourcePath, "LumiskRuntime"); !copied)
        return copied;

    // For a fileStem of greeter the public header ends up as include/greeter/greeter.hpp.
    const std::string include = "include/" + names.fileStem;
    for (const std::string& made : {include, std::string("src/specs")})
        if (Status ok = writer.makeFolder(made); !ok) return ok;
    // The index ties three lists together: classNames[i] and specStems[i] belong to flows[i]. The
    // names must therefore be made from the same flows in the same order, as exportFlowPackage
    // does.
    for (std::size_t i = 0; i < request.flows.size(); ++i) {
        const std::string& className = names.classNames[i];
        progress("Writing the flow " + text::quotedName(request.flows[i].name) + " as the class " +
                 text::quotedName(className));
        const std::string spec = "src/specs/" + names.specStems[i];
        if (Status ok = writer.writeSpec(spec + ".json", request.flows[i]); !ok) return ok;
        if (Status ok = writer.write(spec + ".cpp", flowSpecSource(names, i)); !ok) return ok;
    }
    progress("Writing CMakeLists.txt, the header, the sources and README.md");
    // All five texts are built in memory before the first of them is written, so this step needs
    // room for them together.
    const std::pair<std::string, std::string> files[] = {
        {"CMakeLists.txt", flowPackageManifest(names)},
        {include + "/" + names.fileStem + ".hpp", flowPackageHeader(names, request.flows)},
        {"src/" + names.fileStem + ".cpp", flowPackageSource(names, request.flows)},
        {"src/FlowSpecs.hpp", flowSpecsHeader(names)},
        {"README.md", flowPackageReadme(names, request.flows)},
    };
    for (const auto& [path, text] : files)
        if (Status ok = writer.write(path, text); !ok) return ok;
    return {};
}

}  // namespace

// True means "skip". Links, devices, sockets and entries whose kind can't be read are skipped, as
// are the two marker files, .build, .git and build trees. What gets through is therefore a regular
// file or a folder, and copyRuntimeSources relies on that.
bool isLeftOutOfCopies(const fs::directory_entry& entry)
{
    std::error_code error;
    // The link itself is looked at, not its target, so a link to a file or folder falls under
    // neither kind below and is left out.
    const fs::file_status status = entry.symlink_status(error);
    if (error) return true;
    const std::string name = entry.path().filename().string();
    if (status.type() == fs::file_type::regular)
        return name == ".lumisk-bundle-stamp" || name == kFlowPackageMarker;
    if (status.type() != fs::file_type::directory) return true;
    if (name == ".build" || name == ".git") return true;
    // A build folder can have any name, so it is known by the cache file CMake leaves at its top.
    return fs::exists(fs::symlink_status(entry.path() / "CMakeCache.txt", error));
}

// Walks the source tree with a list of folders still to do instead of calling itself, and stops at
// the first failure, leaving what it has copied so far in `into`. The limits on depth, file count
// and total bytes keep a wrongly chosen folder, such as a home directory, from being copied whole.
Status copyRuntimeSources(const fs::path& from, const StagedFolder& into, const std::string& to,
                          const ExportProgress& progress,
                          const std::function<Status(const fs::path& target)>& beforeFile)
{
    struct Pending {
        fs::path source;
        std::string target;  // relative to `into`
        int depth;
    };
    std::vector<Pending> pending{{from, to, 0}};
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    const auto tooLarge = [&from] {
        return Error::badInput("The runtime package folder " + shown(from) +
                               " holds far more than the runtime's source files \u2014 point the studio at "
                               "its LumiskRuntime folder (LUMISK_RUNTIME_PATH).");
    };
    // Without this the walk could come upon its own output and copy it again, one level deeper
    // each time, until a limit ended it.
    if (isWithin(into.path() / to, from))
        return Error::badInput("The package would be written inside the runtime package folder " +
                               shown(from) + ", which it copies \u2014 choose another folder.");
    while (!pending.empty()) {
        // Moved out and not kept as a reference: the push_back further down can move the list's
        // storage while this folder is still in use.
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        if (folder.depth > kMaxRuntimeDepth) return tooLarge();
        // Made before its entries are visited, so files have a place to go and an empty folder is
        // copied too.
        if (Status made = into.makeFolder(folder.target); !made) return made;
        std::error_code error;
        fs::directory_iterator it(folder.source, error);
        // An error ends the loop just as the last entry does; the check after the loop tells a
        // folder read to its end from one that failed halfway.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::directory_entry& entry = *it;
            if (isLeftOutOfCopies(entry)) {
                std::error_code linkError;
                // Of the entries left out, only links are announced.
                if (entry.is_symlink(linkError))
                    progress("Left out " + shown(entry.path()) + ": a symbolic link is not copied");
                continue;
            }
            const std::string target = folder.target + "/" + entry.path().filename().string();
            std::error_code kindError;
            if (entry.is_directory(kindError)) {
                // The folder given by the caller has depth 0 and its direct subfolders 1; the
                // limit is tested when a folder is taken from the list, not here.
                pending.push_back({entry.path(), target, folder.depth + 1});
                continue;
            }
            // The limit itself is allowed: a folder with exactly kMaxRuntimeFiles files passes,
            // and one more is refused before it is copied.
            if (++files > kMaxRuntimeFiles) return tooLarge();
            std::error_code sizeError;
            // On failure file_size gives the largest uintmax_t, which would wrap the sum, so
            // sizeError is tested before the total is used.
            bytes += entry.file_size(sizeError);
            if (sizeError)
                return Error::io("Couldn't read " + shown(entry.path()) + ": " + sizeError.message());
            if (bytes > kMaxRuntimeBytes) return tooLarge();
            // The callback is optional; an empty one is skipped.
            if (beforeFile)
                if (Status ready = beforeFile(into.path() / target); !ready) return ready;
            if (Status copied = copyFileContents(entry.path(), into, target); !copied) return copied;
        }
        if (error)
            return Error::io("Couldn't read the folder " + shown(folder.source) + ": " + error.message());
    }
    return {};
}

// Checks the name, the destination, the runtime folder and the flows in that order, and reports
// only the first problem. It looks at the file system but changes nothing. The order matters: the
// name is known to be valid UTF-8 before a message quotes it, and both folders are known to exist
// before they are compared.
Status checkExportRequest(const wire::WireProjectExportRequest& request)
{
    const std::string& name = request.packageName;
    const std::string remedy =
        " \u2014 rename the project so that its name has letters or digits, and export again.";
    if (name.empty()) return Error::badInput("The package name is empty" + remedy);
    if (!text::isValidUtf8(name)) return Error::badInput("The package name isn't valid UTF-8" + remedy);
    // The size is in bytes, not characters: 100 letters é take 200 bytes in UTF-8.
    if (name.size() > kMaxPackageNameBytes)
        return Error::badInput("The package name is " + std::to_string(name.size()) +
                               " bytes long, more than the " + std::to_string(kMaxPackageNameBytes) +
                               " bytes a package folder's name can take \u2014 give the project a shorter "
                               "name, and export again.");
    // A name that loses something in the filter is refused, not silently changed: My-App would
    // come back as MyApp. With no separators or dots left, the package folder also stays directly
    // inside the destination.
    if (text::keepAlphanumerics(name) != name)
        return Error::badInput("The package name " + text::quotedName(name) +
                               " has characters other than letters and digits" + remedy);

    const fs::path destination(request.destinationDirectory);
    const std::string chooseFolder = " \u2014 choose an existing folder to export into.";
    if (request.destinationDirectory.empty())
        return Error::badInput("No destination folder is given" + chooseFolder);
    // A relative path would depend on the working directory of the process that runs the export.
    if (!destination.is_absolute())
        return Error::badInput("The destination " +
                               text::quotedPath(request.destinationDirectory, text::QuoteMarks::curly) +
                               " isn't an absolute path" + chooseFolder);
    std::error_code error;
    // Links are followed, so a link to a folder is accepted. The exists call below only picks the
    // wording.
    if (!fs::is_directory(destination, error))
        return Error::badInput(
            "The destination " + text::quotedPath(request.destinationDirectory, text::QuoteMarks::curly) +
            (fs::exists(destination, error) ? " isn't a folder" : " doesn't exist") + chooseFolder);

    const fs::path runtime(request.runtimeSourcePath);
    const std::string runtimeRemedy =
        " \u2014 the app's bundled copy may be missing: rebuild the app, or set "
        "LUMISK_RUNTIME_PATH to the LumiskRuntime folder.";
    if (request.runtimeSourcePath.empty())
        return Error::badInput("No runtime package folder is given" + runtimeRemedy);
    if (!fs::is_directory(runtime, error) || !fs::is_regular_file(runtime / "CMakeLists.txt", error))
        return Error::badInput("The runtime package folder " +
                               text::quotedPath(request.runtimeSourcePath, text::QuoteMarks::curly) +
                               " holds no CMakeLists.txt" + runtimeRemedy);
    // Also true when the two are the same folder. copyRuntimeSources tests the staged path again,
    // but here the mistake is caught before anything is written.
    if (isWithin(destination, runtime))
        return Error::badInput(
            "The destination " + text::quotedPath(request.destinationDirectory, text::QuoteMarks::curly) +
            " lies inside the runtime package folder, which the package copies" + chooseFolder);

    if (request.flows.empty())
        return Error::badInput(
            "The export request holds no flow \u2014 fix each flow's issues first, then export again.");
    return {};
}

// Looks at the target, writes into staging, looks again and only then switches. An early return
// before switchIn leaves the written files to `staging`, which is destroyed on the way out. On
// success the result is the package folder's path.
Result<fs::path> exportFlowPackage(const wire::WireProjectExportRequest& request,
                                   const ExportProgress& progress, const CancelToken& cancel,
                                   const ExportFault* fault)
{
    const FlowPackageNames names = flowPackageNames(request.packageName, request.flows);
    const fs::path destination(request.destinationDirectory);
    const fs::path target = destination / request.packageName;  // UTF-8 bytes, as the file system takes them
    Result<Place> before = placeOf(target);
    if (!before) return before.error();
    // Refusing now spares a full copy of the runtime that could never be switched in.
    if (*before == Place::taken) return takenError(target);

    // The package is written whole beside its place, then switched in; the marker it leaves lists
    // the files it wrote, so the next export removes only what it doesn't write again.
    PackageStaging staging(target, request.packageName, flowPackageKind(),
                           fault ? fault->seam : SwitchSeam());
    if (Status opened = staging.open(progress); !opened) return opened.error();

    // Declared after `staging`, whose folder it refers to, so it is gone before the staging is.
    PackageWriter writer(staging.staged(), progress, cancel, fault);
    if (Status written = writePackage(writer, request, names, progress); !written) {
        // Once a stop is asked for, whatever error the interrupted step gave is replaced by the
        // cancelled one, since runExportTool goes by that category.
        if (cancel.isCancelled()) return Error::cancelled(kExportStoppedMessage);
        return written.error();
    }
    // Catches a stop that came after the last file's check. This function doesn't look at the
    // token again, so a stop from here on doesn't keep the package from being switched in.
    if (cancel.isCancelled()) return Error::cancelled(kExportStoppedMessage);

    // The place may have changed while the files were written: look again right before the switch.
    Result<Place> now = placeOf(target);
    if (!now) return now.error();
    if (*now == Place::taken) return takenError(target);
    RenameFunction move = fault ? fault->move : RenameFunction();
    // File counts start at 1, which leaves 0 free to mean the switch: unless the fault brings its
    // own move, one is put in that renames nothing and answers ENOSPC.
    if (fault && fault->failAtFile == 0 && !move)
        move = [](const fs::path&, const fs::path&) { return ENOSPC; };
    if (Status switched = staging.switchIn(move); !switched) return switched.error();
    // Goes by the second look, because an earlier export may have appeared or vanished while the
    // files were written.
    if (*now == Place::ours) progress("Replaced the earlier export at " + shown(target));
    return target;
}

// Exits as unreadable when the request can't be read or fails its checks, and as failed when the
// export was stopped or went wrong. `stopped` is called only for a stop, after the message is out;
// both callbacks may be empty.
ExportExit runExportTool(const fs::path& requestFile, FlowSink& sink, const CancelToken& cancel,
                         const ExportStopped& stopped, const ExportRequestRead& requestRead)
{
    const auto step = [&sink](const std::string& text) {
        sink.consoleLine(consoleText({ConsoleKind::step, text}));
    };
    const auto fail = [&sink](const std::string& text) {
        sink.consoleLine(consoleText({ConsoleKind::failure, text}));
    };

    step("Reading the export request " + text::quotedFileName(requestFile.filename().string()));
    Result<wire::WireProjectExportRequest> request = wire::readProjectExportRequest(requestFile, cancel);
    // Called whether or not the reading worked. From here on the request is used from memory, and
    // the file isn't opened again by this function.
    if (requestRead) requestRead();
    // A stop is told apart before the general failure below, or it would exit as an unreadable
    // request.
    if (!request && request.error().category() == Error::Category::cancelled) {
        fail(kExportStoppedMessage);
        if (stopped) stopped();
        return ExportExit::failed;
    }
    if (!request) {
        fail(request.error().message());
        return ExportExit::unreadable;
    }
    if (Status usable = checkExportRequest(*request); !usable) {
        fail(usable.error().message());
        return ExportExit::unreadable;
    }
    // The package's texts follow the request's flows: out of memory, the export fails saying so, and
    // its staging goes as for any other failure (PackageStaging).
    Result<fs::path> folder = unlessOutOfMemory(
        [&] { return exportFlowPackage(*request, step, cancel); },
        []() -> Result<fs::path> {
            return outOfMemoryError("The export", "close other programs, then export again.");
        });
    if (!folder) {
        fail(folder.error().message());
        if (stopped && folder.error().category() == Error::Category::cancelled) stopped();
        return ExportExit::failed;
    }
    step("Exported " + std::to_string(request->flows.size()) +
         (request->flows.size() == 1 ? " flow" : " flows") + " to " + shown(*folder));
    // Goes to the output channel while all the other lines here go to the console, and only once
    // the package is in place, so a reader can take it as the sign of success.
    sink.outputLine(kExportSucceeded);
    return ExportExit::succeeded;
}

}  // namespace lumisk::flow
