#include "agents/GenerableImporter.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "agents/GenerableParser.hpp"
#include "agents/SwiftLexer.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::agents {

std::string GenerableImportWarning::identity() const { return std::to_string(line.value_or(0)) + ":" + message; }

std::size_t GenerableImportWarningHash::operator()(const GenerableImportWarning& w) const noexcept
{
    const std::size_t lineHash = w.line ? std::hash<int>{}(*w.line) : 0x9e3779b9u;
    return std::hash<std::string>{}(w.message) ^ (lineHash + 0x9e3779b97f4a7c15ull + (lineHash << 6));
}

namespace GenerableImporter {

namespace {

void sortByLine(std::vector<ParsedType>& types)
{
    std::stable_sort(types.begin(), types.end(),
                     [](const ParsedType& a, const ParsedType& b) { return a.line < b.line; });
}

// Adds the name a written type refers to, looking through arrays and optionals.
void collectReferencedName(const TypeRef& type, const std::string& except, std::unordered_set<std::string>& names)
{
    const TypeRef* t = &type;
    for (;;) {
        if (const auto* array = std::get_if<TypeRef::Array>(&t->value)) {
            t = &*array->element;
        } else if (const auto* optional = std::get_if<TypeRef::Optional>(&t->value)) {
            t = &*optional->wrapped;
        } else {
            break;
        }
    }
    if (const auto* named = std::get_if<TypeRef::Named>(&t->value))
        if (named->name != except) names.insert(named->name);
}

}  // namespace

const ParsedFile& ParsedFile::empty()
{
    static const ParsedFile value;
    return value;
}

Result<ParsedFile> parse(std::string_view text)
{
    if (const auto bad = text::firstInvalidUtf8(text))
        return Error::badInput("Swift source: invalid UTF-8 at byte " + std::to_string(*bad));
    Parser parser(SwiftLexer::tokenize(text::dropLeadingByteOrderMark(text)));
    parser.parseDeclarations();
    ParsedFile file{std::move(parser.types), std::move(parser.warnings)};
    sortByLine(file.types);
    return file;
}

std::vector<ParsedType> rootTypes(const ParsedFile& file)
{
    std::vector<const ParsedType*> candidates;
    for (const auto& type : file.types)
        if (type.isGenerable) candidates.push_back(&type);
    if (candidates.empty())
        for (const auto& type : file.types) candidates.push_back(&type);

    std::unordered_set<std::string> referenced;
    for (const ParsedType* candidate : candidates)
        for (const auto& property : candidate->properties)
            if (property.type) collectReferencedName(*property.type, candidate->name, referenced);

    std::vector<ParsedType> roots;
    for (const ParsedType* candidate : candidates)
        if (!referenced.count(candidate->name)) roots.push_back(*candidate);
    if (roots.empty())
        for (const ParsedType* candidate : candidates) roots.push_back(*candidate);
    sortByLine(roots);
    return roots;
}

std::vector<ParsedType> selectableTypes(const ParsedFile& file)
{
    std::vector<ParsedType> result = rootTypes(file);
    std::unordered_set<std::string> rootNames;
    for (const auto& root : result) rootNames.insert(root.name);
    std::vector<ParsedType> others;
    for (const auto& type : file.types)
        if (!rootNames.count(type.name)) others.push_back(type);
    sortByLine(others);
    result.insert(result.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return result;
}

}  // namespace GenerableImporter

}  // namespace lumisk::agents
