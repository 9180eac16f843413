#include "lumisk/search/Tokenizer.hpp"

#include <algorithm>
#include <unordered_set>

#include "lumisk/text/Text.hpp"

namespace lumisk::search {
namespace {

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Plain ASCII needs none of the Unicode machinery: every ASCII character is its own cluster (CR LF
// joins two separators), only letters and digits are term characters, and ASCII is already NFC. A
// term without capitals is handed out as it stands in the text; only one with capitals is copied.
void forEachAsciiTerm(std::string_view v, const std::function<void(std::string_view)>& term)
{
    std::string lowered;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && !isAsciiAlphanumeric(v[i])) ++i;
        if (i == v.size()) break;
        const std::size_t start = i;
        bool capitals = false;
        for (; i < v.size() && isAsciiAlphanumeric(v[i]); ++i)
            capitals = capitals || (v[i] >= 'A' && v[i] <= 'Z');
        if (!capitals) {
            term(v.substr(start, i - start));
            continue;
        }
        lowered.assign(v.substr(start, i - start));
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
