// Which files an import takes: supported extensions and the walk of a chosen file or folder.

#include <filesystem>

#include "knowledge/DocumentIngestion.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

namespace fs = std::filesystem;

bool hasSupportedExtension(const fs::path& path)
{
    return supportedExtensions().count(lowercasedExtension(path.string())) > 0;
}

// Linux marks hidden items by a leading dot only. The name is a path of its own, kept while it is read:
// filename() returns a temporary, and a reference into it dangles.
bool isHidden(const fs::path& path)
{
    const fs::path name = path.filename();
    return !name.empty() && name.native().front() == '.';
}

}  // namespace

std::string lowercasedExtension(const std::string& path)
{
    const std::string extension = fs::path(path).extension().string();  // with its dot, or empty
    return extension.size() < 2 ? std::string() : text::lowercased(std::string_view(extension).substr(1));
}

const std::set<std::string>& supportedExtensions()
{
    static const std::set<std::string> extensions{"md", "markdown", "txt", "pdf"};
    return extensions;
}

std::vector<std::string> discoverFiles(const std::string& path)
{
    std::error_code error;
    if (path.empty()) return {};
    const fs::path root = fs::absolute(path, error);
    if (error) return {};
    const fs::file_status status = fs::status(root, error);
    if (error || !fs::exists(status)) return {};
    if (!fs::is_directory(status)) {
        if (hasSupportedExtension(root)) return {root.string()};
        return {};
    }

    // Depth first, each folder's items in the order the file system lists them, a folder's contents
    // right after the folder. Symbolic links to folders are listed but not entered, so links cannot
    // loop; a folder that can't be listed is skipped.
    constexpr auto options = fs::directory_options::skip_permission_denied;
    std::vector<std::string> found;
    std::vector<fs::directory_iterator> open;
    open.emplace_back(root, options, error);
    if (error) return {};
    while (!open.empty()) {
        fs::directory_iterator& listing = open.back();
        if (listing == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *listing;
        listing.increment(error);
        if (error) {
            open.pop_back();
            error.clear();
        }
        if (isHidden(entry.path())) continue;
        if (hasSupportedExtension(entry.path())) found.push_back(entry.path().string());
        std::error_code kindError;
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
            fs::directory_iterator inner(entry.path(), options, kindError);
            if (!kindError) open.push_back(std::move(inner));
        }
    }
    return found;
}

}  // namespace lumisk::knowledge::DocumentIngestion
