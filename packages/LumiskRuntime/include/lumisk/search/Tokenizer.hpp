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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::search {

std::vector<std::string> tokenize(std::string_view text);

// The same terms handed one by one to `term`, in order; each view is valid only during the call.
// Saves a string per term when building large indexes.
void forEachTerm(std::string_view text, const std::function<void(std::string_view)>& term);

// The terms of a query: tokenize, with repeats dropped (the first occurrence keeps its place).
std::vector<std::string> queryTerms(std::string_view query);

}  // namespace lumisk::search
