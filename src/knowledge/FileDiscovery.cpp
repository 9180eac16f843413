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

// "Couldn't open the folder “x”: you don't have permission to read it", and the like.
std::string walkProblem(const fs::path& path, std::error_code error, bool folder)
{
    std::string why;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        why = folder ? "you don't have permission to read it" : "you don't have permission to reach it";
    else if (error == std::errc::too_many_symbolic_link_levels)
        why = "its symbolic links lead back to themselves, so it never reaches a file or a folder";
    else
        why = error.message();
    const fs::path named = path.filename().empty() ? path.parent_path() : path;  // "notes/" is "notes"
    return std::string("Couldn't ") + (folder ? "open the folder " : "import ") +
           text::quotedFileName(fileDisplayName(named.string()), text::QuoteMarks::curly) + ": " + why;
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

DiscoveredFiles discoverFiles(const std::string& path)
{
    DiscoveredFiles discovered;
    std::error_code error;
    if (path.empty()) return discovered;
    const fs::path root = fs::absolute(path, error);
    if (error) return discovered;
    const fs::file_status status = fs::status(root, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        discovered.problems.push_back(walkProblem(root, error, false));
        return discovered;
    }
    if (!fs::exists(status)) return discovered;
    if (!fs::is_directory(status)) {
        if (hasSupportedExtension(root)) discovered.files.push_back(root.string());
        return discovered;
    }

    // Depth first, each folder's items in the order the file system lists them, a folder's contents
    // right after the folder. Symbolic links to folders are listed but not entered, so links cannot
    // loop; a folder that can't be listed is named among the problems and the walk goes on.
    std::vector<fs::directory_iterator> open;
    open.emplace_back(root, error);
    if (error) {
        discovered.problems.push_back(walkProblem(root, error, true));
        return discovered;
    }
    while (!open.empty()) {
        fs::directory_iterator& listing = open.back();
        if (listing == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *listing;
        listing.increment(error);
        if (error) {
            discovered.problems.push_back(walkProblem(entry.path().parent_path(), error, true));
            open.pop_back();
            error.clear();
        }
        if (isHidden(entry.path())) continue;
        if (hasSupportedExtension(entry.path())) discovered.files.push_back(entry.path().string());
        std::error_code kindError;
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
            fs::directory_iterator inner(entry.path(), kindError);
            if (kindError)
                discovered.problems.push_back(walkProblem(entry.path(), kindError, true));
            else
                open.push_back(std::move(inner));
        }
    }
    return discovered;
}

}  // namespace lumisk::knowledge::DocumentIngestion
