#pragma once
// The keyword tokeniser: the one rule that splits text into search terms, used for building keyword
// indexes and for queries alike, in the studio, the flow runner and generated packages.
//
// The text is lower-cased with the Unicode default full case mapping (the same for every locale),
// then walked by user-perceived characters: a character whose first scalar is Alphabetic or has a
// numeric type ("²", "½", Arabic-Indic digits) belongs to a term; every other character (white
// space, punctuation, symbols, emoji, "_", the apostrophe) separates terms. Each maximal run is one
// term, in text order, returned in NFC so that canonically equivalent spellings compare and hash
// equal. No stop words, no stemming, no minimum length.
//
// "Heading-aware chunks, version 2.0" → heading, aware, chunks, version, 2, 0; "don't" → don, t.
// Pure and thread-safe.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::search {

std::vector<std::string> tokenize(std::string_view text);

// The same terms handed one by one to `term`, in order; each view is valid only during the call.
// Saves a string per term when building large indexes.
void forEachTerm(std::string_view text, const std::function<void(std::string_view)>& term);

// Whether every byte of the text is below 0x80: such a text may take forEachAsciiTerm.
bool isAscii(std::string_view text);

namespace detail {
// By byte: 0 for a separator, 1 for a lower-case letter or a digit, 2 for a capital.
inline constexpr std::array<unsigned char, 256> kAsciiClass = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = 1;
    for (int c = '0'; c <= '9'; ++c) classes[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = 2;
    return classes;
}();
}  // namespace detail

// forEachTerm for a text of plain ASCII, which needs none of the Unicode machinery: every ASCII
// character is its own cluster (CR LF joins two separators), only letters and digits are term
// characters, and ASCII is already NFC. A term without capitals is handed out where it lies in the
// text; one with capitals is lowered into `lowered`. Inline, so that a caller tokenising many texts
// pays no call per term. REQUIRES: isAscii(text).
template <class Term>
void forEachAsciiTerm(std::string_view text, std::string& lowered, Term&& term)
{
    const auto classOf = [](char c) { return detail::kAsciiClass[static_cast<unsigned char>(c)]; };
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        while (p != end && classOf(*p) == 0) ++p;
        if (p == end) break;
        const char* const start = p;
        unsigned char seen = 0;
        for (unsigned char c; p != end && (c = classOf(*p)) != 0; ++p) seen |= c;
        const std::string_view found(start, static_cast<std::size_t>(p - start));
        if (!(seen & 2)) {
            term(found);
            continue;
        }
        lowered.assign(found);
        for (char& c : lowered)
            if (classOf(c) == 2) c = static_cast<char>(c - 'A' + 'a');
        term(std::string_view(lowered));
    }
}

// forEachTerm with the plain-ASCII way inline, `lowered` being scratch space kept from one text to the
// next: for tokenising many texts without a call per term.
template <class Term>
void forEachTermInline(std::string_view text, std::string& lowered, Term&& term)
{
    if (isAscii(text))
        forEachAsciiTerm(text, lowered, term);
    else
        forEachTerm(text, term);
}

// The terms of a query: tokenize, with repeats dropped (the first occurrence keeps its place).
std::vector<std::string> queryTerms(std::string_view query);

}  // namespace lumisk::search
