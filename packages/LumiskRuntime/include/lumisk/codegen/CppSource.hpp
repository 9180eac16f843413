#pragma once
// Pieces of generated C++ and CMake source that carry names and data from a project: identifiers
// made of ASCII only, class names in UpperCamel, and templates filled with them. Used by every
// package the studio exports.
//
// Pure functions; thread-safe. Names are UTF-8; an ill-formed sequence counts as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumisk::codegen {

// `name` with ASCII letters and digits as they are and every other scalar written _uXXXX (four
// upper-case hex digits), or _UXXXXXXXX above U+FFFF. "Café" → "Caf_u00E9". Nothing is put in front.
std::string asciiIdentifier(std::string_view name);

// asciiIdentifier(name) made a usable C++ and CMake name: `letter` goes in front when it would start
// with a digit or an underscore (C++ keeps names that begin with an underscore and a capital for
// itself); `letter` alone when `name` is empty. "2024Plan" → "P2024Plan" with 'P'.
// REQUIRES: `letter` is an ASCII letter.
std::string cppIdentifier(std::string_view name, char letter);

// The words of `name` (runs of letters, marks and numbers of any script) joined, each with its first
// letter in title case: "support triage" → "SupportTriage", "café au lait" → "CaféAuLait". Empty
// when `name` has no letter, mark or number.
std::string upperCamelName(std::string_view name);

// Whether `id` can't name a namespace at global scope or a CMake target as it is: a keyword or
// alternative token of any GNU dialect of C++ (typeof beside the standard's), a macro that the compiler (in
// GNU mode), the headers a generated package includes or the C library's headers define, a name those headers
// declare at global scope (a function, variable, type, enumerator or namespace), a library function the
// compiler declares by itself (strlen, sqrt), "main", the macro NDEBUG of release builds, a name that CMake,
// CTest or CPack keep for themselves, or a keyword of target_link_libraries (debug, PUBLIC).
bool isReservedName(std::string_view id);

// cppIdentifier(name, letter) made usable as a namespace at global scope and as a CMake target:
// at most `maxBytes` bytes (a longer one keeps its start, "_" and a hash, as fileStem does), and "_"
// after a reserved name. "int" → "int_", "typeof" → "typeof_", "test" → "test_", "NULL" → "NULL_", "free" →
// "free_", "strlen" → "strlen_", "main" → "main_"; "notes", "FAQ" and "MyKit" stay. REQUIRES: maxBytes > 17.
std::string globalIdentifier(std::string_view name, char letter, std::size_t maxBytes);

// An ASCII name as a file name stem of at most `maxBytes` bytes: the name itself when it fits, else
// its first bytes, "_" and 16 hex digits of a hash of the whole name: the same stem for the same
// name, and long names that share their first bytes still differ. The stem holds "__" only where the
// name does, so the stem of an identifier is one. REQUIRES: maxBytes > 17.
std::string fileStem(std::string_view name, std::size_t maxBytes);

// One class name per flow name, in order: cppIdentifier(upperCamelName(name), 'F'), "Flow" when that
// is empty, then made unique by a number ("Triage", "Triage2", …) against the earlier names, against
// `taken` (names the generated code uses itself) and against keywords, the headers' macros and the
// program's names ("NULL" → "NULL2", "NDEBUG" → "NDEBUG2"): a class inside the package's namespace may
// share a name with anything else.
std::vector<std::string> uniqueClassNames(const std::vector<std::string>& names,
                                          const std::vector<std::string>& taken = {});

// One member function name per tool name, in order: the words joined as upperCamelName joins them but
// with the first letter in lower case, made a C++ name as cppIdentifier(…, 't') makes it ("tool" when
// nothing is left), "_" after a keyword, a macro of the headers or the program's names ("int" → "int_",
// "main" → "main_", "NULL" → "nULL"),
// then made unique by a number against the earlier names and `taken` ("look up" and "lookUp" →
// "lookUp", "lookUp2").
std::vector<std::string> uniqueFunctionNames(const std::vector<std::string>& names,
                                             const std::vector<std::string>& taken = {});

// Placeholder → value pairs for fillTemplate, tried in order at each '@'.
using TemplateFills = std::vector<std::pair<std::string_view, std::string>>;

// `text` with every placeholder (such as "@ID@") replaced by its value; a value put in is never
// searched again, and an '@' that starts no placeholder stays.
std::string fillTemplate(std::string_view text, const TemplateFills& fills);

}  // namespace lumisk::codegen
