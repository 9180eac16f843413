/*
 * Gives a test its own folder, named with a fresh UUID so that tests running side by side don't
 * meet, and reads files back as raw bytes.
 */
#include "support/TempDir.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lumisk/core/Uuid.hpp"

namespace lumisk::test {

TempDir::TempDir()
    : path_(std::filesystem::temp_directory_path() / ("lumisk-test-" + Uuid::make().toString()))
{
    std::filesystem::create_directories(path_);
}

TempDir::TempDir(const std::filesystem::path& base)
    : path_((std::filesystem::is_directory(base) ? base : std::filesystem::temp_directory_path()) /
            ("lumisk-test-" + Uuid::make().toString()))
{
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // With an error code remove_all reports file errors instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view bytes) const
{
    const auto target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well as a failed write, since both leave the stream in a failed
    // state.
    if (!out) throw std::runtime_error("couldn't write test file " + target.string());
    return target;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lumisk::test
