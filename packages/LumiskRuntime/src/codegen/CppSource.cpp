#include "lumisk/codegen/CppSource.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "lumisk/text/Text.hpp"

namespace lumisk::codegen {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// Words that start a module's declarations, though no keyword.
// clang-format off
constexpr std::string_view kModuleWords[] = {"import", "module"};

// Target names that CMake, its generators, CTest and CPack keep for themselves, and the prefixes of
// the variables they keep (a project of that name would set CMAKE_VERSION and the like).
constexpr std::string_view kCMakeNames[] = {
    "all", "clean", "codegen", "depend", "edit_cache", "help", "install", "install/local", "install/strip",
    "list_install_components", "package", "package_source", "preinstall", "rebuild_cache", "test",
    "ALL_BUILD", "INSTALL", "PACKAGE", "RUN_TESTS", "ZERO_CHECK", "NightlyMemoryCheck", "Continuous",
    "ContinuousBuild", "ContinuousConfigure", "ContinuousCoverage", "ContinuousMemCheck", "ContinuousStart",
    "ContinuousSubmit", "ContinuousTest", "ContinuousUpdate", "Experimental", "ExperimentalBuild",
    "ExperimentalConfigure", "ExperimentalCoverage", "ExperimentalMemCheck", "ExperimentalStart",
    "ExperimentalSubmit", "ExperimentalTest", "ExperimentalUpdate", "Nightly", "NightlyBuild",
    "NightlyConfigure", "NightlyCoverage", "NightlyMemCheck", "NightlyStart", "NightlySubmit", "NightlyTest",
    "NightlyUpdate", "CMAKE", "CPACK", "CTEST",
    // The keywords of target_link_libraries: a program that links the package by such a name would
    // have the keyword read, and the package left out or taken as the next item's qualifier. Those
    // with "_" (LINK_PUBLIC) never arise: a package's name has letters and digits only.
    "debug", "optimized", "general", "PUBLIC", "PRIVATE", "INTERFACE",
};

// What every program that includes the package has beside it: its main function, and the macro that
// CMake's release configurations define.
constexpr std::string_view kProgramNames[] = {"main", "NDEBUG"};
// clang-format on

// kHeaderMacros and kHeaderDeclarations: what the C, POSIX and C++ headers that a package includes,
// and the C library's headers that a program may include beside it, define and declare at global
// scope on Debian 12, listed by scripts/header-names.
#include "HeaderNames.inc"

// kBuiltinFunctions: the library functions GCC declares without an include, listed by
// scripts/builtin-names.
#include "BuiltinNames.inc"

// kKeywords: the keywords and alternative tokens of every GNU dialect of C++ that GCC and Clang
// accept (typeof beside the standard's), listed by scripts/keyword-names.
#include "KeywordNames.inc"

using NameSet = std::unordered_set<std::string_view>;

NameSet nameSet(std::initializer_list<std::span<const std::string_view>> lists)
{
    NameSet names;
    for (const std::span<const std::string_view> list : lists) names.insert(list.begin(), list.end());
    return names;
}

// What a class or function inside the package's namespace must not be named: the preprocessor or the
// language would take it, or the program beside it (NDEBUG is a macro in release builds).
bool isKeywordOrMacro(std::string_view id)
{
    static const NameSet names = nameSet({kKeywords, kModuleWords, kHeaderMacros, kProgramNames});
    return names.count(id) != 0;
}

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters, marks and numbers: what keepAlphanumerics keeps.
bool isWordScalar(char32_t c)
{
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string asciiIdentifier(std::string_view name)
{
    std::string id;
    id.reserve(name.size());
    std::size_t offset = 0;
    while (offset < name.size()) {
        const char32_t c = text::nextScalar(name, offset);
        if (isAsciiAlphanumeric(c)) {
            id += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            id += "_u";
            appendHex(id, c, 4);
        } else {
            id += "_U";
            appendHex(id, c, 8);
        }
    }
    return id;
}

std::string cppIdentifier(std::string_view name, char letter)
{
    std::string id = asciiIdentifier(name);
    if (id.empty() || id[0] == '_' || (id[0] >= '0' && id[0] <= '9')) id.insert(id.begin(), letter);
    return id;
}

std::string upperCamelName(std::string_view name)
{
    std::string out;
    bool wordStart = true;
    std::size_t offset = 0;
    while (offset < name.size()) {
        char32_t c = text::nextScalar(name, offset);
        if (!isWordScalar(c)) {
            wordStart = true;
            continue;
        }
        // A word's first scalar in title case ("ǆ" → "ǅ"); a mark or a number stays as it is.
        if (wordStart) c = static_cast<char32_t>(u_totitle(static_cast<UChar32>(c)));
        wordStart = false;
        text::appendUtf8(out, c);
    }
    return out;
}

bool isReservedName(std::string_view id)
{
    static const NameSet names = nameSet({kKeywords, kModuleWords, kHeaderMacros, kHeaderDeclarations,
                                          kBuiltinFunctions, kCMakeNames, kProgramNames});
    return names.count(id) != 0;
}

std::string globalIdentifier(std::string_view name, char letter, std::size_t maxBytes)
{
    std::string id = fileStem(cppIdentifier(name, letter), maxBytes);
    if (isReservedName(id)) id += '_';
    return id;
}

std::string fileStem(std::string_view name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes) return std::string(name);
    // A cut right after an escape's "_" would make "__", which C++ keeps for itself.
    std::string_view start = name.substr(0, maxBytes - 17);
    if (!start.empty() && start.back() == '_') start.remove_suffix(1);
    // FNV-1a: fixed across builds and machines, so an export names its files the same each time.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    std::string stem(start);
    stem += '_';
    appendHex(stem, static_cast<std::uint32_t>(hash >> 32), 8);
    appendHex(stem, static_cast<std::uint32_t>(hash), 8);
    return stem;
}

namespace {

// Each name's base made unique against `taken` and the bases before it by a number from 2, also when
// `clashes` turns it down. Sets and a next number per base keep a request with many equal names from
// taking quadratic time.
template <typename MakeBase, typename Clashes>
std::vector<std::string> numberedApart(const std::vector<std::string>& names,
                                       const std::vector<std::string>& taken, MakeBase makeBase,
                                       Clashes clashes)
{
    std::unordered_set<std::string> used(taken.begin(), taken.end());
    std::unordered_map<std::string, int> nextNumber;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        const std::string base = makeBase(name);
        std::string candidate = base;
        int& number = nextNumber.try_emplace(base, 2).first->second;
        while (used.count(candidate) || clashes(candidate)) candidate = base + std::to_string(number++);
        used.insert(candidate);
        out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace

std::vector<std::string> uniqueClassNames(const std::vector<std::string>& names,
                                          const std::vector<std::string>& taken)
{
    return numberedApart(
        names, taken,
        [](const std::string& name) {
            const std::string camel = upperCamelName(name);
            return camel.empty() ? std::string("Flow") : cppIdentifier(camel, 'F');
        },
        [](const std::string& candidate) { return isKeywordOrMacro(candidate); });
}

std::vector<std::string> uniqueFunctionNames(const std::vector<std::string>& names,
                                             const std::vector<std::string>& taken)
{
    return numberedApart(
        names, taken,
        [](const std::string& name) {
            const std::string camel = upperCamelName(name);
            std::string lower;
            if (!camel.empty()) {
                std::size_t offset = 0;
                const char32_t first = text::nextScalar(camel, offset);
                text::appendUtf8(lower, static_cast<char32_t>(u_tolower(static_cast<UChar32>(first))));
                lower.append(camel, offset);
            }
            std::string base = lower.empty() ? std::string("tool") : cppIdentifier(lower, 't');
            if (isKeywordOrMacro(base)) base += '_';
            return base;
        },
        [](const std::string&) { return false; });
}

std::string fillTemplate(std::string_view text, const TemplateFills& fills)
{
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t mark = text.find('@', at);
        if (mark == std::string_view::npos) break;
        bool replaced = false;
        for (const auto& [key, value] : fills) {
            if (text.compare(mark, key.size(), key) == 0) {
                out.append(text, at, mark - at);
                out += value;
                at = mark + key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.append(text, at, mark + 1 - at);
            at = mark + 1;
        }
    }
    out.append(text, at);
    return out;
}

}  // namespace lumisk::codegen
