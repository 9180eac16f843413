/*
 * Cuts text into search terms: pure ASCII takes a fast path, and other text is lowercased, split
 * into runs and normalised to NFC. tokenize collects what forEachTerm hands out, and queryTerms
 * keeps the first occurrence of each term, in query order.
 */
#include "lumisk/search/Tokenizer.hpp"

#include <unordered_set>

#include "lumisk/text/Text.hpp"

namespace lumisk::search {

// Eight bytes at a time: search texts are long, and nearly all of them plain ASCII.
bool isAscii(std::string_view text)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        any |= word;
    }
    // The last zero to seven bytes land in the lowest byte of `any`, whose top bit the mask covers
    // too.
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & kHighBits) == 0;
}

void forEachTerm(std::string_view text, const std::function<void(std::string_view)>& term)
{
    if (isAscii(text)) {
        std::string lowered;
        return forEachAsciiTerm(text, lowered, term);
    }
    const std::string lower = text::lowercased(text);
    for (std::string_view run : text::termRuns(lower)) term(text::toNFC(run));
}

std::vector<std::string> tokenize(std::string_view text)
{
    std::vector<std::string> terms;
    // Copies the term: the view is relied on only during the call.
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
