#pragma once
// Pieces of generated C++ and CMake source that carry names and data from a project: identifiers
// made of ASCII only, class names in UpperCamel, and byte arrays that hold user text without ever
// writing it as a literal (no escaping rule can then be forgotten). Used by every package the studio
// exports.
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

// Whether `id` can't be declared as it is in generated C++ or CMake: a C++ keyword or alternative
// token, a macro that the compiler (in GNU mode) or the C and POSIX headers behind the standard
// library define, or a target name that CMake, CTest or CPack keep for themselves.
bool isReservedName(std::string_view id);

// cppIdentifier(name, letter) made usable as a namespace at global scope and as a CMake target: a
// reserved name, or one whose letters are all of one case (the keywords, the C library's functions,
// types and macros and CMake's own targets all are), gets "_" after it. "int" → "int_",
// "test" → "test_", "NULL" → "NULL_"; "MyKit" stays. No other identifier ends with "_".
std::string globalIdentifier(std::string_view name, char letter);

// An ASCII name as a file name stem of at most `maxBytes` bytes: the name itself when it fits, else
// its first bytes, "_" and 16 hex digits of a hash of the whole name: the same stem for the same
// name, and long names that share their first bytes still differ. REQUIRES: maxBytes > 17.
std::string fileStem(std::string_view name, std::size_t maxBytes);

// One class name per flow name, in order: cppIdentifier(upperCamelName(name), 'F'), "Flow" when that
// is empty, then made unique by a number ("Triage", "Triage2", …) against the earlier names, against
// `taken` (names the generated code uses itself) and against reserved names ("NULL" → "NULL2").
std::vector<std::string> uniqueClassNames(const std::vector<std::string>& names,
                                          const std::vector<std::string>& taken = {});

// Appends `bytes` as the elements of an unsigned char array initialiser: decimal values separated
// by commas, `indent` spaces before each line, a line feed after every line of about 100 columns.
// Holds exactly the bytes, whatever they are.
void appendByteArrayElements(std::string& out, std::string_view bytes, int indent = 4);

// Placeholder → value pairs for fillTemplate, tried in order at each '@'.
using TemplateFills = std::vector<std::pair<std::string_view, std::string>>;

// `text` with every placeholder (such as "@ID@") replaced by its value; a value put in is never
// searched again, and an '@' that starts no placeholder stays.
std::string fillTemplate(std::string_view text, const TemplateFills& fills);

}  // namespace lumisk::codegen
