/*
 * Copies a source's location byte for byte into a bookmark and back, with pathOfFileURL as the
 * gate both ways.
 */
#include "model/PersistedProject.hpp"

#include "lumisk/text/Text.hpp"

namespace lumisk::model {

std::optional<wire::Bytes> makeBookmark(const std::string& absolutePath)
{
    if (!pathOfFileURL(absolutePath)) return std::nullopt;
    return wire::Bytes(absolutePath.begin(), absolutePath.end());
}

std::optional<std::string> resolveBookmark(const wire::Bytes& bookmark)
{
    std::string path(bookmark.begin(), bookmark.end());
    // Stored bytes can be anything, so UTF-8 is checked first, a test makeBookmark doesn't make.
    if (!text::isValidUtf8(path) || !pathOfFileURL(path)) return std::nullopt;
    return path;
}

}  // namespace lumisk::model
