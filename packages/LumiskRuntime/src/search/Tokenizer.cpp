#include "lumisk/search/Tokenizer.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "lumisk/text/Text.hpp"

namespace lumisk::search {
namespace {

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// By byte: 0 for a separator, 1 for a lower-case letter or a digit, 2 for a capital.
constexpr std::array<unsigned char, 256> kAsciiClass = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = 1;
    for (int c = '0'; c <= '9'; ++c) classes[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = 2;
    return classes;
}();

unsigned char asciiClass(char c)
{
    return kAsciiClass[static_cast<unsigned char>(c)];
}

// Plain ASCII needs none of the Unicode machinery: every ASCII character is its own cluster (CR LF
// joins two separators), only letters and digits are term characters, and ASCII is already NFC. A
// term without capitals is handed out as it stands in the text; only one with capitals is copied.
void forEachAsciiTerm(std::string_view v, const std::function<void(std::string_view)>& term)
{
    std::string lowered;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && asciiClass(v[i]) == 0) ++i;
        if (i == v.size()) break;
        const std::size_t start = i;
        unsigned char seen = 0;
        for (unsigned char c; i < v.size() && (c = asciiClass(v[i])) != 0; ++i) seen |= c;
        if (!(seen & 2)) {
            term(v.substr(start, i - start));
            continue;
        }
        lowered.assign(v.substr(start, i - start));
        for (char& c : lowered)
            if (asciiClass(c) == 2) c = static_cast<char>(c - 'A' + 'a');
        term(lowered);
    }
}

}  // namespace

void forEachTerm(std::string_view text, const std::function<void(std::string_view)>& term)
{
    if (isAscii(text)) return forEachAsciiTerm(text, term);
    const std::string lower = text::lowercased(text);
    for (std::string_view run : text::termRuns(lower)) term(text::toNFC(run));
}

std::vector<std::string> tokenize(std::string_view text)
{
    std::vector<std::string> terms;
    forEachTerm(text, [&](std::string_view t) { terms.emplace_back(t); });
    return terms;
}

std::vector<std::string> queryTerms(std::string_view query)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct;
    for (std::string& term : tokenize(query))
        if (seen.insert(term).second) distinct.push_back(std::move(term));
    return distinct;
}

}  // namespace lumisk::search
