#pragma once
// Where the studio keeps what it can make again: $XDG_CACHE_HOME (when absolute), else ~/.cache, else
// the temp folder, and in it "Lumisk". Read from the environment at each call.

#include <filesystem>
#include <system_error>

namespace lumisk::model {

std::filesystem::path cachesFolder();

// Removes what earlier versions of the studio left in the caches folder `caches` and this one never
// reads: the "KeywordIndexes" folder of keyword indexes kept between sessions (they held the
// documents' vocabulary and outlived their projects). Nothing else is touched; a link is removed, not
// followed. The error of a removal that failed (the folder stays for the next start); none when
// there was nothing to remove.
std::error_code removeLeftoversOfEarlierVersions(const std::filesystem::path& caches);

}  // namespace lumisk::model
