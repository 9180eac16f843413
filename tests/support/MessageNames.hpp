#pragma once
// Names that would hide something or break a line if a message showed them as they are: each with how
// every message shows it, quote marks aside.

#include <string>
#include <string_view>
#include <vector>

namespace lumisk::test {

struct HidingName {
    std::string name;
    std::string shown;  // escaped, and cut with "…" where it is longer than a message shows
    // How a printed line (a console line's output, a result line) shows it whole: what hides or
    // reorders text escaped, what a script spells with as it is; a line break aside.
    std::string printed;
};

inline std::vector<HidingName> hidingNames()
{
    return {
        {"inv\u202EFDP.exe", "inv\\u202EFDP.exe", "inv\\u202EFDP.exe"},
        {"\u2066left\u2069 \u2067right\u2069", "\\u2066left\\u2069 \\u2067right\\u2069",
         "\\u2066left\\u2069 \\u2067right\\u2069"},
        {"\uFEFFmark", "\\uFEFFmark", "\\uFEFFmark"},
        {"zero\u200Bwidth", "zero\\u200Bwidth", "zero\\u200Bwidth"},
        {"soft\u00ADhyphen", "soft\\u00ADhyphen", "soft\u00ADhyphen"},
        {"1\u200D\U0001F4BB #\u200D\u2764 *\u200D\u2764", "1\\u200D\U0001F4BB #\\u200D\u2764 *\\u200D\u2764",
         "1\u200D\U0001F4BB #\u200D\u2764 *\u200D\u2764"},
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
         "\u0645\u06CC\\u200C\u062E\u0648\u0627\u0647\u0645",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"two\nlines", "two\\nlines", "two\u2028lines"},
        {"line\u2028separator", "line\\u2028separator", "line\\u2028separator"},
        {std::string(5000, 'k'), std::string(100, 'k') + "\u2026", std::string(5000, 'k')},
    };
}

// `shown` without the "…" of a cut: what a message that cuts later still starts with.
inline std::string uncut(std::string_view shown)
{
    constexpr std::string_view ellipsis = "\u2026";
    if (shown.ends_with(ellipsis)) shown.remove_suffix(ellipsis.size());
    return std::string(shown);
}

// The characters a message never holds as they are: bidi controls, invisible ones, line breaks.
inline bool holdsHiddenCharacters(std::string_view line)
{
    for (std::string_view hidden :
         {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\uFEFF",
          "\u200B", "\u200C", "\u200D", "\u00AD", "\u2028", "\u2029", "\n", "\r"})
        if (line.find(hidden) != std::string_view::npos) return true;
    return false;
}

// The characters a printed line never holds as they are: bidi controls, the invisible ones no script
// spells with, a paragraph separator and line breaks (a JSON line has no U+2028 either).
inline bool printedLineHides(std::string_view line, bool lineSeparatorAllowed = false)
{
    for (std::string_view hidden : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067",
                                    "\u2068", "\u2069", "\uFEFF", "\u200B", "\u2060", "\u2029", "\n", "\r"})
        if (line.find(hidden) != std::string_view::npos) return true;
    return !lineSeparatorAllowed && line.find("\u2028") != std::string_view::npos;
}

}  // namespace lumisk::test
