/*
 * Builds the caches path from the environment without creating the folder, and deletes one
 * outdated folder inside a given path.
 */
#include "model/CachesFolder.hpp"

#include <cstdlib>

namespace lumisk::model {

namespace fs = std::filesystem;

fs::path cachesFolder()
{
    fs::path caches;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && fs::path(xdg).is_absolute())
        caches = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        caches = fs::path(home) / ".cache";
    else {
        std::error_code error;
        // The overload with an error code reports a missing temp folder without throwing, so the
        // fallback below is reached.
        caches = fs::temp_directory_path(error);
        if (error) caches = "/tmp";
    }
    return caches / "Lumisk";
}

std::error_code removeLeftoversOfEarlierVersions(const fs::path& caches)
{
    std::error_code error;
    fs::remove_all(caches / "KeywordIndexes", error);
    return error;
}

}  // namespace lumisk::model
