#pragma once
// The declaration parser: a forgiving recursive-descent reader of the declaration subset of Swift.
//
// It records every structure and enumeration in a token list, with the stored properties of
// structures, the cases of enumerations, the @Generable mark, @Guide arguments, documentation
// comments and lines. What it doesn't need (functions, initializers, computed properties, bodies,
// initial values, imports, type aliases, macros, statements) it skips by balanced brackets and by
// simple rules for where a declaration ends; a declaration it can't read records nothing. It never
// fails and always ends: every step consumes a token or ends a loop, so time is linear in the
// number of tokens. Recursion is bounded by GenerableImporter::kMaxNestingDepth: a type declared
// deeper is skipped whole (with one warning), and a written type nested deeper reads as
// unsupported. A nested type whose qualified name would pass kMaxQualifiedNameLength is skipped
// whole too (with one warning).
//
// A Parser is made for one parse and used from one thread.

#include <string>
#include <vector>

#include "agents/GenerableImporter.hpp"
#include "agents/SwiftLexer.hpp"

namespace lumisk::agents {

class Parser {
public:
    using Token = SwiftLexer::Token;

    explicit Parser(std::vector<Token> tokens);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the whole token list from the current position as top-level declarations; afterwards
    // `types` holds every recorded type in the order their bodies ended (nested types first).
    void parseDeclarations(int depth = 0);

    std::vector<GenerableImporter::ParsedType> types;
    std::vector<GenerableImportWarning> warnings;

    // The tokens written out as text: names and numbers spaced apart only where they would run
    // together, strings quoted, a space after "," and ":", documentation comments left out.
    static std::string sourceText(const Token* begin, const Token* end);

    struct GuideValues {
        std::optional<std::string> description;
        std::vector<std::string> constraints;
        std::optional<std::vector<std::string>> anyOf;
        bool hasNonLiteralDescription = false;
        bool hasNonLiteralAnyOf = false;  // an anyOf whose values aren't all string literals
    };
    // The values of @Guide from its argument tokens (the tokens between its parentheses).
    static GuideValues parseGuideArguments(const std::vector<Token>& arguments);

private:
    struct Attribute {
        std::string name;  // the last component of a dotted name
        std::vector<Token> arguments;
        int line = 0;
    };
    using TypeBuilder = GenerableImporter::ParsedType;

    void parseDeclarations(TypeBuilder* owner, bool stopAtClosingBrace, int depth);
    void parseTypeDeclaration(const std::string& keyword, const std::vector<Attribute>& attributes,
                              int depth);
    void parseProperty(TypeBuilder* owner, bool isStatic, const std::vector<Attribute>& attributes,
                       const std::optional<std::string>& documentation);
    void parseEnumCases(TypeBuilder* owner, const std::optional<std::string>& documentation, bool hasGuide);
    GenerableImporter::TypeRef parseTypeRef(int depth);
    // Skips a balanced group if the current token opens it; out (when given) receives the tokens
    // inside it.
    void collectBalanced(const char* open, const char* close, std::vector<Token>* out = nullptr);
    void skipToDelimiter();
    void skipFunctionLike();
    // Skips a type body whose "{" was consumed, up to and including its "}", without recursion.
    void skipBody();

    bool atEnd() const { return index_ >= tokens_.size(); }
    const Token& current() const { return tokens_[index_]; }
    bool atPunctuation(const char* text) const;
    bool atPunctuation(std::size_t at, const char* text) const;
    bool atIdentifier() const;
    bool atIdentifier(std::size_t at) const;
    bool atWord(const char* word) const;
    // The current token starts a later line than the one before it and may begin a declaration.
    bool startsDeclarationOnNewLine() const;

    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    // The qualified name of the declaration whose body is being read; empty at the top level.
    std::string scope_;
    bool warnedTooDeep_ = false;
    bool warnedTooLong_ = false;
};

}  // namespace lumisk::agents
