#pragma once
// The request files of runs and exports, in the system's temporary folder. Such a file can be
// hundreds of megabytes in a folder held in memory, so none is left behind: a file is the studio's
// until a runner takes it over; the studio removes its own after use and, when it goes, those it
// still holds (a run whose runner was still being built, an export that quitting ended). A runner
// that took a file over removes it when it ends, whether or not the studio is still there
// (lumisk/core/HandedFile.hpp).
//
// name() and handOver() on the GUI thread; remove() from any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace lumisk::runner::RequestFiles {

inline constexpr const char* kRunPrefix = "LumiskRunRequest-";
inline constexpr const char* kExportPrefix = "LumiskExportRequest-";

// A new file name: the temporary folder (/tmp when the system gives none), `prefix`, a new UUID in
// upper case and ".json". The studio holds it from now on.
std::filesystem::path name(const std::string& prefix);

// A runner holds it now: the studio no longer removes it when it goes.
void handOver(const std::filesystem::path& file);

// Removes the file, if there is one, and lets it go; a failure is ignored.
void remove(const std::filesystem::path& file);

// The files the studio still holds; for tests.
std::vector<std::filesystem::path> held();

}  // namespace lumisk::runner::RequestFiles
