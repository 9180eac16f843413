#pragma once
// Where the studio keeps what it can make again: $XDG_CACHE_HOME (when absolute), else ~/.cache, else
// the temp folder, and in it "Lumisk". Read from the environment at each call.

#include <filesystem>

namespace lumisk::model {

std::filesystem::path cachesFolder();

}  // namespace lumisk::model
