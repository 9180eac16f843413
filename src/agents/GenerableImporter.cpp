/*
 * Runs the lexer and the declaration parser over a source text and picks out the types worth
 * offering as output. parse fills a ParsedFile; rootTypes and selectableTypes each build a
 * TypeScopes over its types and share rootsOf, which drops the candidates that another candidate
 * uses. Both hand back copies, so their results don't depend on the file passed in.
 */
#include "agents/GenerableImporter.hpp"

#include <algorithm>
#include <unordered_set>

#include "agents/GenerableParser.hpp"
#include "agents/GenerableTypeScopes.hpp"
#include "agents/SwiftLexer.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::agents {

std::string GenerableImportWarning::identity() const
{
    return std::to_string(line.value_or(0)) + ":" + message;
}

std::size_t GenerableImportWarningHash::operator()(const GenerableImportWarning& w) const noexcept
{
    // An absent line hashes to a fixed number, so two equal warnings without a line still hash
    // alike, as a hash container needs.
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

// The roots, as pointers into file.types.
std::vector<const ParsedType*> rootsOf(const ParsedFile& file, const TypeScopes& scopes)
{
    std::vector<const ParsedType*> candidates;
    for (const auto& type : file.types)
        if (type.isGenerable) candidates.push_back(&type);
    if (candidates.empty())
        for (const auto& type : file.types) candidates.push_back(&type);

    // The types candidates use, by qualified name; a use of the candidate itself doesn't count.
    std::unordered_set<std::size_t> referenced;
    // If A has a property of type [B] and B one of type B?, A marks B as used, while B's use of
    // itself has the same scope and is ignored; A is then the one root.
    for (const ParsedType* candidate : candidates) {
        for (const auto& property : candidate->properties) {
            const TypeRef::Named* named = property.type ? innermostName(*property.type) : nullptr;
            const ParsedType* used = named ? scopes.resolve(named->path, *candidate) : nullptr;
            if (used && scopes.scopeOf(*used) != scopes.scopeOf(*candidate))
                referenced.insert(scopes.scopeOf(*used));
        }
    }

    std::vector<const ParsedType*> roots;
    for (const ParsedType* candidate : candidates)
        if (!referenced.count(scopes.scopeOf(*candidate))) roots.push_back(candidate);
    // Types that use each other in a circle rule each other out. Every candidate is then offered,
    // so a file with types still has something to choose.
    if (roots.empty()) roots = std::move(candidates);
    std::stable_sort(roots.begin(), roots.end(),
                     [](const ParsedType* a, const ParsedType* b) { return a->line < b->line; });
    return roots;
}

}  // namespace

const ParsedFile& ParsedFile::empty()
{
    static const ParsedFile value;
    return value;
}

Result<ParsedFile> parse(std::string_view text)
{
    // The check runs before the byte-order mark is dropped, so the reported offset counts from the
    // start of the text as given.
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
    const TypeScopes scopes(file.types);
    std::vector<ParsedType> roots;
    for (const ParsedType* root : rootsOf(file, scopes)) roots.push_back(*root);
    return roots;
}

std::vector<ParsedType> selectableTypes(const ParsedFile& file)
{
    const TypeScopes scopes(file.types);
    std::vector<ParsedType> result;
    std::unordered_set<std::size_t> rootScopes;
    for (const ParsedType* root : rootsOf(file, scopes)) {
        rootScopes.insert(scopes.scopeOf(*root));
        result.push_back(*root);
    }
    std::vector<ParsedType> others;
    // Compared by scope and not by address, so a second declaration with a root's qualified name
    // isn't listed among the others.
    for (const auto& type : file.types)
        if (!rootScopes.count(scopes.scopeOf(type))) others.push_back(type);
    sortByLine(others);
    result.insert(result.end(), std::make_move_iterator(others.begin()),
                  std::make_move_iterator(others.end()));
    return result;
}

std::string pickerLabel(const ParsedType& type)
{
    // A class or an actor reads "struct" here, because the parser records it as a structure.
    return type.qualifiedName + (type.isGenerable ? " (@Generable " : " (") +
           (type.kind == ParsedType::Kind::enumeration ? "enum" : "struct") + ")";
}

}  // namespace GenerableImporter

}  // namespace lumisk::agents
