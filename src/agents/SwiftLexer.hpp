#pragma once
// The declaration lexer: the first stage of the type importer, which turns Swift source declaring
// guided-generation types into an agent's output definition.
//
// Not a full Swift lexer: it yields only what the declaration parser needs (identifiers, string
// literals with their decoded values, numbers, punctuation and documentation comments), each with
// the 1-based line on which it starts. White space, line breaks, plain comments and compiler
// directive lines give no tokens. It never fails, since it runs while the user is still typing:
// every unterminated construct ends at the end of the text (or of its line, for single-line
// string literals and backtick names), and anything else becomes punctuation.
//
// The text is read as user-perceived characters (a CR LF pair is one character and one line
// break); ill-formed UTF-8 reads as U+FFFD characters, so any bytes are accepted. Time is linear
// in the length of the text. Stateless: safe to call from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace lumisk::agents::SwiftLexer {

enum class Kind { identifier, string, number, punctuation, docComment };

struct Token {
    Kind kind = Kind::punctuation;
    int line = 1;  // the 1-based line on which the token starts (kept beside kind: a smaller token)
    // identifier: the name as written (backticks removed; "#" + name for a pound word such as
    // #Preview); string: the decoded value (escapes resolved, interpolations kept as written,
    // multi-line indentation removed); number: as written; punctuation: one character, or "...",
    // "..<" or "->"; docComment: the cleaned comment text.
    std::string text;

    friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of source in source order; an empty text gives an empty list.
std::vector<Token> tokenize(std::string_view source);

}  // namespace lumisk::agents::SwiftLexer
