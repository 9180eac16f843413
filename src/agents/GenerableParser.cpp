/*
 * Reads a token list once from front to back with a single cursor, index_, and collects the
 * structures and enumerations it finds. parseDeclarations walks one body and hands each
 * declaration to a method that moves the cursor past it; type bodies lead back into it one depth
 * further, while scope_ holds the qualified name of the declaration being read. A type is appended
 * to types after its body, so nested types come first. What isn't understood is stepped over
 * without an error, and the limits on declaration nesting and name length leave a warning.
 */
#include "agents/GenerableParser.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "agents/SwiftCharacters.hpp"

namespace lumisk::agents {

using GenerableImporter::ParsedCase;
using GenerableImporter::ParsedProperty;
using GenerableImporter::ParsedType;
using GenerableImporter::TypeRef;
using SwiftLexer::Kind;

namespace {

const std::unordered_set<std::string_view>& declarationKeywords()
{
    // Besides naming declarations, these words end an initial value or a body-less function when
    // they open a new line, and they help tell `class` as a modifier from `class` as a
    // declaration.
    static const std::unordered_set<std::string_view> words{
        "var",      "let",       "func",           "init",   "deinit",   "subscript",
        "case",     "struct",    "enum",           "class",  "actor",    "extension",
        "protocol", "typealias", "associatedtype", "import", "operator", "precedencegroup",
        "macro"};
    return words;
}

const std::unordered_set<std::string_view>& modifiers()
{
    // parseDeclarations steps over these words to reach the keyword behind them. A word missing
    // here would be taken for a statement, and the attributes and `static` read before it would be
    // lost to the declaration.
    static const std::unordered_set<std::string_view> words{
        "public",    "private",     "fileprivate", "internal",    "open",        "package",  "final",
        "static",    "nonisolated", "indirect",    "mutating",    "nonmutating", "lazy",     "weak",
        "unowned",   "override",    "required",    "convenience", "dynamic",     "optional", "consuming",
        "borrowing", "isolated",    "sending",     "distributed"};
    return words;
}

bool isDeclarationKeyword(const std::string& word)
{
    return declarationKeywords().count(word) != 0;
}
bool isModifier(const std::string& word)
{
    return modifiers().count(word) != 0;
}

bool isPunctuation(const SwiftLexer::Token& t, const char* text)
{
    return t.kind == Kind::punctuation && t.text == text;
}

bool isWord(const SwiftLexer::Token& t, const char* word)
{
    return t.kind == Kind::identifier && t.text == word;
}

std::string joinWithSpaces(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

const std::string kTooDeepType =
    "a type nested more than " + std::to_string(GenerableImporter::kMaxNestingDepth) + " levels deep";

}  // namespace

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

bool Parser::atPunctuation(const char* text) const
{
    return !atEnd() && isPunctuation(current(), text);
}

bool Parser::atPunctuation(std::size_t at, const char* text) const
{
    // The bounds test comes first, so callers may look ahead to index_ + 1 even when the cursor is
    // on the last token.
    return at < tokens_.size() && isPunctuation(tokens_[at], text);
}

bool Parser::atIdentifier() const
{
    return !atEnd() && current().kind == Kind::identifier;
}

bool Parser::atIdentifier(std::size_t at) const
{
    return at < tokens_.size() && tokens_[at].kind == Kind::identifier;
}

bool Parser::atWord(const char* word) const
{
    return !atEnd() && isWord(current(), word);
}

// Stands in for the statement ends that Swift leaves unwritten: true when the current token is on
// a later line than the one before it and can open a declaration. In `let a = 1` followed by a
// line `let b = 2`, it turns true at the second `let`. The very first token has no predecessor and
// gives false.
bool Parser::startsDeclarationOnNewLine() const
{
    if (index_ == 0 || atEnd()) return false;
    const Token& t = current();
    if (t.line <= tokens_[index_ - 1].line) return false;
    if (t.kind == Kind::docComment || isPunctuation(t, "@")) return true;
    return t.kind == Kind::identifier && (isModifier(t.text) || isDeclarationKeyword(t.text));
}

void Parser::parseDeclarations(int depth)
{
    // Without an owner, properties and cases at the top level are read and dropped; without the
    // stop flag, a stray closing brace is skipped instead of ending the parse.
    parseDeclarations(nullptr, false, depth);
}

void Parser::parseDeclarations(TypeBuilder* owner, bool stopAtClosingBrace, int depth)
{
    // Holds documentation until the next declaration takes it; a ";" in between doesn't clear it.
    std::vector<std::string> pendingDocumentation;
    while (!atEnd()) {
        if (stopAtClosingBrace && atPunctuation("}")) {
            ++index_;
            return;
        }
        if (current().kind == Kind::docComment) {
            pendingDocumentation.push_back(current().text);
            ++index_;
            continue;
        }
        if (atPunctuation(";")) {
            ++index_;
            continue;
        }

        std::vector<Attribute> attributes;
        while (atPunctuation("@") && atIdentifier(index_ + 1)) {
            Attribute attribute;
            attribute.name = tokens_[index_ + 1].text;
            attribute.line = tokens_[index_ + 1].line;
            index_ += 2;
            while (atPunctuation(".") && atIdentifier(index_ + 1)) {
                // Each further component replaces the name, so `@FoundationModels.Guide` is known
                // as "Guide", the form the later comparisons expect.
                attribute.name = tokens_[index_ + 1].text;
                index_ += 2;
            }
            // An argument list has to open on the line of the attribute's name; a parenthesis on a
            // later line belongs to something else. Once open, the list may run over several
            // lines.
            if (atPunctuation("(") && current().line == attribute.line) {
                ++index_;
                // The outer parentheses are left out of the arguments and inner ones are kept:
                // `@Guide(.count(3))` stores the tokens of `.count(3)`. The level falls from 2 to
                // 1 at the first ")" and to 0 at the second, which ends the list.
                int level = 1;
                while (!atEnd()) {
                    if (atPunctuation("(")) {
                        ++level;
                    } else if (atPunctuation(")") && --level == 0) {
                        ++index_;
                        break;
                    }
                    attribute.arguments.push_back(current());
                    ++index_;
                }
            }
            attributes.push_back(std::move(attribute));
            // Documentation may also stand between an attribute and the declaration, and it counts
            // the same as documentation before the attribute.
            while (!atEnd() && current().kind == Kind::docComment) {
                pendingDocumentation.push_back(current().text);
                ++index_;
            }
        }

        bool isStatic = false;
        while (atIdentifier()) {
            const std::string& word = current().text;
            if (isModifier(word)) {
                if (word == "static") isStatic = true;
                ++index_;
                collectBalanced("(", ")");  // an access limit such as private(set)
            } else if (word == "class" && atIdentifier(index_ + 1) &&
                       (isDeclarationKeyword(tokens_[index_ + 1].text) ||
                        isModifier(tokens_[index_ + 1].text))) {
                // `class var` and `class func` declare type members, so they are treated like
                // `static`; `class Name` fails the test above and is left for the type branch.
                isStatic = true;
                ++index_;
            } else {
                break;
            }
        }

        if (atEnd()) return;
        std::optional<std::string> documentation;
        if (!pendingDocumentation.empty()) documentation = joinWithSpaces(pendingDocumentation);
        // Cleared whatever comes next, so the documentation of a type or a function can't slip
        // down to the following property.
        pendingDocumentation.clear();

        const Token& t = current();
        if (t.kind == Kind::identifier) {
            const std::string& w = t.text;
            if (w == "struct" || w == "class" || w == "actor" || w == "enum" || w == "extension" ||
                w == "protocol") {
                // The owner isn't passed on: a nested type is tied to the type around it by its
                // qualified name alone.
                parseTypeDeclaration(w, attributes, depth);
            } else if (w == "var" || w == "let") {
                parseProperty(owner, isStatic, attributes, documentation);
            } else if (w == "case") {
                // The contents of a @Guide on a case are not read; its presence is passed on as a
                // flag.
                const bool hasGuide = std::any_of(attributes.begin(), attributes.end(),
                                                  [](const Attribute& a) { return a.name == "Guide"; });
                parseEnumCases(owner, documentation, hasGuide);
            } else if (w == "func" || w == "init" || w == "deinit" || w == "subscript" || w == "macro") {
                skipFunctionLike();
            } else if (w == "typealias" || w == "associatedtype" || w == "import" || w == "operator" ||
                       w == "precedencegroup") {
                ++index_;
                skipToDelimiter();
            } else {
                // One word is consumed per round, and a block directly behind it is skipped whole,
                // so that variables inside the block aren't taken for properties.
                ++index_;  // a free-standing macro such as #Preview, or any other statement
                collectBalanced("{", "}");
            }
        } else if (isPunctuation(t, "}")) {
            // With an enclosing body, this is reached when attributes or modifiers stood right
            // before the brace. It must still close the body, or the rest of the file would be
            // read as its members.
            ++index_;
            if (stopAtClosingBrace) return;
        } else if (isPunctuation(t, "{")) {
            // A block that belongs to no known declaration, such as the one after a macro's
            // arguments, is skipped unread.
            collectBalanced("{", "}");
        } else {
            // Taking one token here keeps the loop moving on input that fits no branch.
            ++index_;
        }
    }
}

// keyword refers into tokens_, which never changes during a parse.
void Parser::parseTypeDeclaration(const std::string& keyword, const std::vector<Attribute>& attributes,
                                  int depth)
{
    ++index_;
    // A keyword without a name declares nothing; the cursor stays on the unexpected token, and the
    // caller goes on from there.
    if (!atIdentifier()) return;
    TypeBuilder builder;
    builder.name = current().text;
    builder.line = current().line;
    ++index_;
    // An extension opens the scope of the type it names, by its whole dotted name; a type keeps
    // the first component.
    const bool isExtension = keyword == "extension";
    std::string extended = isExtension ? builder.name : std::string();
    while (atPunctuation(".") && atIdentifier(index_ + 1)) {
        if (isExtension) extended += "." + tokens_[index_ + 1].text;
        index_ += 2;
    }
    if (atPunctuation("<")) {
        collectBalanced("<", ">");
        builder.isGeneric = true;
    }
    // Past inheritance lists and where clauses, up to the body.
    bool hasBody = false;
    while (!atEnd()) {
        if (atPunctuation("{")) {
            ++index_;
            hasBody = true;
            break;
        }
        // A declaration without a body ends at the brace of the enclosing one. That brace is not
        // consumed, because the caller needs it to close its own body.
        if (atPunctuation("}")) return;
        ++index_;
    }
    if (!hasBody) return;

    // The body would be read at depth + 1, so a declaration met at depth 63 is still entered,
    // while one met at depth 64 is skipped with everything inside it. This covers extensions and
    // protocols too.
    if (depth + 1 > GenerableImporter::kMaxNestingDepth) {
        // Too deep to descend into: skip the body without recursion and record nothing.
        if (!warnedTooDeep_) {
            warnedTooDeep_ = true;
            warnings.push_back(
                {builder.line, "`" + builder.name + "` is nested more than " +
                                   std::to_string(GenerableImporter::kMaxNestingDepth) +
                                   " declarations deep. Declarations that deep were skipped."});
        }
        skipBody();
        return;
    }
    // Every type inside keeps a copy of its scope's name, so a long one is not carried further.
    if (!isExtension && !scope_.empty() &&
        scope_.size() + 1 + builder.name.size() > GenerableImporter::kMaxQualifiedNameLength) {
        // With a scope of 500 bytes, a name of 11 bytes makes 500 + 1 + 11 = 512 and passes, and
        // one of 12 bytes is skipped. The flag limits this to one warning per parser, however many
        // names are too long.
        if (!warnedTooLong_) {
            warnedTooLong_ = true;
            warnings.push_back({builder.line, "`" + builder.name + "` has a qualified name over " +
                                                  std::to_string(GenerableImporter::kMaxQualifiedNameLength) +
                                                  " characters long. Declarations with names that long were "
                                                  "skipped."});
        }
        skipBody();
        return;
    }

    // Inside `Tool`, a structure `Arguments` sets the scope to "Tool.Arguments"; an extension
    // replaces the scope with the name it extends. The new value is built before the old one is
    // moved out, and the old one must be put back on each way out below, or later siblings would
    // get wrong names.
    std::string outerScope =
        std::exchange(scope_, isExtension ? std::move(extended)
                                          : (scope_.empty() ? builder.name : scope_ + "." + builder.name));
    // These are not output types themselves, so their members are read without an owner and
    // dropped. Types nested in them are still recorded under their scope.
    if (isExtension || keyword == "protocol") {
        parseDeclarations(nullptr, true, depth + 1);
        scope_ = std::move(outerScope);
        return;
    }
    builder.qualifiedName = scope_;
    // The kind has to be set before the body is read, because parseProperty and parseEnumCases
    // check it to decide what to keep.
    builder.kind = keyword == "enum" ? ParsedType::Kind::enumeration : ParsedType::Kind::structure;
    // `@Generable(description: "…")` has the argument form of @Guide, so the same reader serves
    // both; constraints and anyOf values it may find are not used here. If the mark is repeated,
    // the last one decides.
    for (const auto& attribute : attributes) {
        if (attribute.name != "Generable") continue;
        builder.isGenerable = true;
        GuideValues values = parseGuideArguments(attribute.arguments);
        builder.description = std::move(values.description);
        builder.hasNonLiteralDescription = values.hasNonLiteralDescription;
    }
    // The builder stays a local object while its body is read. A pointer into types would not do,
    // since nested types are appended there meanwhile and can move the elements.
    parseDeclarations(&builder, true, depth + 1);
    scope_ = std::move(outerScope);
    // Also reached when the text ends before the closing brace, so unfinished source still yields
    // the type with the members read so far.
    types.push_back(std::move(builder));
}

// Expects the opening brace to be behind the cursor already, hence the starting level of 1;
// collectBalanced starts on the brace itself. A loop instead of recursion keeps the stack flat at
// any depth of braces.
void Parser::skipBody()
{
    int level = 1;
    while (!atEnd()) {
        if (atPunctuation("{")) {
            ++level;
        } else if (atPunctuation("}") && --level == 0) {
            ++index_;
            return;
        }
        ++index_;
    }
}

// Reads one `var` or `let` with its comma-separated names. The cursor has to move past the whole
// declaration even when nothing is kept, so the checks on owner, `static` and computed properties
// come last. Documentation and guide are copied, not moved, because in `let a = 1, b = 2` both
// names receive them.
void Parser::parseProperty(TypeBuilder* owner, bool isStatic, const std::vector<Attribute>& attributes,
                           const std::optional<std::string>& documentation)
{
    ++index_;  // var or let
    GuideValues guide;
    // Searched from the back: of several @Guide marks, the one nearest the declaration is used and
    // the others are ignored.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        if (it->name == "Guide") {
            guide = parseGuideArguments(it->arguments);
            break;
        }
    }
    for (;;) {
        if (!atIdentifier()) {
            skipToDelimiter();  // a destructuring pattern
            return;
        }
        ParsedProperty property;
        property.name = current().text;
        property.line = current().line;
        ++index_;
        if (atPunctuation(":")) {
            ++index_;
            const std::size_t start = index_;
            // parseTypeRef leaves the cursor just behind the type, so the tokens from start up to
            // index_ are exactly the annotation.
            property.type = parseTypeRef(0);
            property.typeText = sourceText(tokens_.data() + start, tokens_.data() + index_);
        }
        // The skipped value includes a block that follows it, so in `var n = 0 { didSet { … } }`
        // the observers go with the value and the property counts as stored, as it should.
        if (atPunctuation("=")) {
            ++index_;
            skipToDelimiter();
        }
        bool computed = false;
        if (atPunctuation("{")) {
            // Observers keep a property stored; any other block makes it computed.
            ++index_;
            const Token* firstIdentifier = nullptr;
            int level = 1;
            while (!atEnd()) {
                if (!firstIdentifier && current().kind == Kind::identifier) firstIdentifier = &current();
                if (atPunctuation("{")) {
                    ++level;
                } else if (atPunctuation("}") && --level == 0) {
                    ++index_;
                    break;
                }
                ++index_;
            }
            // The first identifier in the block decides: `{ didSet { … } }` stays stored, while `{
            // get { … } }` and `{ return x }` are computed. A block without an identifier, such as
            // `{ 42 }`, is computed as well.
            computed =
                !firstIdentifier || (firstIdentifier->text != "willSet" && firstIdentifier->text != "didSet");
        }
        // Instance properties that hold a value are kept; anything in an enumeration, an
        // extension, a protocol or at the top level is dropped here.
        if (owner && owner->kind == ParsedType::Kind::structure && !isStatic && !computed) {
            property.docComment = documentation;
            property.guideDescription = guide.description;
            property.constraints = guide.constraints;
            property.anyOf = guide.anyOf;
            property.hasNonLiteralDescription = guide.hasNonLiteralDescription;
            property.hasNonLiteralAnyOf = guide.hasNonLiteralAnyOf;
            owner->properties.push_back(std::move(property));
        }
        if (!atPunctuation(",")) return;
        ++index_;
    }
}

// Reads one `case` line, which may list several names. Cases are kept for an enumeration's own
// body alone; an extension passes no owner.
void Parser::parseEnumCases(TypeBuilder* owner, const std::optional<std::string>& documentation,
                            bool hasGuide)
{
    ++index_;  // case
    if (atEnd()) return;
    bool first = true;
    for (;;) {
        if (!atIdentifier()) {
            skipToDelimiter();
            return;
        }
        ParsedCase enumCase;
        enumCase.name = current().text;
        enumCase.line = current().line;
        ++index_;
        if (atPunctuation("(")) {
            // Associated values are skipped unread; later steps learn just that there were some.
            collectBalanced("(", ")");
            enumCase.hasPayload = true;
        }
        if (atPunctuation("=")) {
            ++index_;
            skipToDelimiter();
        }
        if (owner && owner->kind == ParsedType::Kind::enumeration) {
            // Documentation and guide stand before the whole line, so in `case red, green` they go
            // to `red`, and `green` gets neither.
            if (first) {
                enumCase.description = documentation;
                enumCase.hasGuide = hasGuide;
            }
            owner->cases.push_back(std::move(enumCase));
        }
        first = false;
        if (!atPunctuation(",")) return;
        ++index_;
    }
}

// Reads one written type and leaves the cursor behind it. Anything the model can't express still
// has its tokens consumed and comes back as Unsupported, so the caller can carry on with what
// follows. Except at the end of the tokens, a call takes at least one token.
TypeRef Parser::parseTypeRef(int depth)
{
    if (atEnd()) return TypeRef::unsupported("a missing type");
    if (depth >= GenerableImporter::kMaxNestingDepth) {
        // Read one more level flat, without recursion, and stop there.
        if (atIdentifier()) {
            ++index_;
            collectBalanced("<", ">");
        } else if (atPunctuation("[")) {
            collectBalanced("[", "]");
        } else if (atPunctuation("(")) {
            collectBalanced("(", ")");
        } else {
            ++index_;
        }
        // The bracket's contents were skipped by a loop, so deeper nesting costs no further stack.
        return TypeRef::unsupported(kTooDeepType);
    }

    TypeRef result;
    if (atIdentifier()) {
        if (atWord("some") || atWord("any")) {
            const std::string keyword = current().text;
            ++index_;
            // The result is thrown away; the call is made to move the cursor past the type behind
            // the keyword, including its suffixes.
            parseTypeRef(depth + 1);
            return TypeRef::unsupported("an existential (`" + keyword + "`) type");
        }
        std::string name = current().text;
        std::string path = name;
        ++index_;
        std::vector<TypeRef> arguments;
        // Alternates between generic arguments and dotted components. `Swift.Array<Int>` ends with
        // the name "Array", the path "Swift.Array" and one argument. Arguments are cleared at each
        // dot, so those of an outer type, as in `Outer<Int>.Inner`, don't count for the inner one.
        for (;;) {
            if (atPunctuation("<")) {
                ++index_;
                arguments.clear();
                while (!atEnd() && !atPunctuation(">")) {
                    while (atPunctuation(",")) ++index_;
                    if (atEnd() || atPunctuation(">")) break;
                    const std::size_t before = index_;
                    arguments.push_back(parseTypeRef(depth + 1));
                    // Makes sure that the loop ends even if a call should consume nothing.
                    if (index_ == before) ++index_;
                }
                if (atPunctuation(">")) ++index_;
            } else if (atPunctuation(".") && atIdentifier(index_ + 1)) {
                name = tokens_[index_ + 1].text;
                path += '.';
                path += name;
                arguments.clear();
                index_ += 2;
            } else {
                break;
            }
        }
        // `Optional<Int>` and `Array<Int>` become the same values as `Int?` and `[Int]`, so later
        // steps see one form of each. Without arguments, a name stays a plain name, even `Array`.
        // Other generic types, such as `Set<String>`, are unsupported.
        if (arguments.empty())
            result = TypeRef::named(std::move(name), std::move(path));
        else if (name == "Optional" && arguments.size() == 1)
            result = TypeRef::optional(std::move(arguments.front()));
        else if (name == "Array" && arguments.size() == 1)
            result = TypeRef::array(std::move(arguments.front()));
        else if (name == "Dictionary")
            result = TypeRef::unsupported("a dictionary");
        else
            result = TypeRef::unsupported("the generic type `" + name + "<…>`");
    } else if (atPunctuation("[")) {
        ++index_;
        // What follows the first type tells the forms apart: a ":" as in `[String: Int]` makes a
        // dictionary, whose value type is read to move past it and then dropped.
        TypeRef element = parseTypeRef(depth + 1);
        if (atPunctuation(":")) {
            ++index_;
            parseTypeRef(depth + 1);
            result = TypeRef::unsupported("a dictionary");
        } else {
            result = TypeRef::array(std::move(element));
        }
        // A missing "]" is tolerated, so a half-typed annotation still gives an array.
        if (atPunctuation("]")) ++index_;
    } else if (atPunctuation("(")) {
        // Parentheses count as a tuple at first, even around one type; for `(Int) -> String` the
        // arrow below turns the result into a function type.
        collectBalanced("(", ")");
        result = TypeRef::unsupported("a tuple");
    } else {
        ++index_;
        return TypeRef::unsupported("an unrecognized type");
    }

    // "?" and "!" each wrap once; past the nesting limit they are read but no longer wrap, which
    // changes nothing for the conversion (it strips every outer optional layer).
    int wraps = depth;
    // A hundred "?" at depth 0 give 64 optional layers, and the other 36 are consumed without
    // effect. The cap keeps a long run from building a value so deep that recursive work on it
    // would exhaust the stack.
    while (atPunctuation("?") || atPunctuation("!")) {
        ++index_;
        if (wraps++ < GenerableImporter::kMaxNestingDepth) result = TypeRef::optional(std::move(result));
    }
    // Reading the result type by recursion handles chains: in `A -> B -> C` the inner call takes
    // `B -> C`.
    if (atPunctuation("->")) {
        ++index_;
        parseTypeRef(depth + 1);
        result = TypeRef::unsupported("a function type");
    }
    return result;
}

// Skips one bracketed group, or does nothing when the cursor isn't on its opening token, so
// callers needn't test first. Just the given pair is counted. The tokens between go to out when it
// is given, inner brackets included and the outer pair left out. An unclosed group runs to the end
// of the tokens.
void Parser::collectBalanced(const char* open, const char* close, std::vector<Token>* out)
{
    if (!atPunctuation(open)) return;
    ++index_;
    int level = 1;
    while (!atEnd()) {
        if (atPunctuation(open)) {
            ++level;
        } else if (atPunctuation(close) && --level == 0) {
            ++index_;
            return;
        }
        if (out) out->push_back(current());
        ++index_;
    }
}

// Skips an expression or the rest of a declaration and stops on the token that ends it without
// consuming it; the caller decides what a "," or "}" means. A closing bracket at level 0 belongs
// to the surroundings and ends the skip, so the level can't fall below zero.
void Parser::skipToDelimiter()
{
    int level = 0;
    bool first = true;
    while (!atEnd()) {
        const Token& t = current();
        if (level == 0) {
            if (t.kind == Kind::punctuation &&
                (t.text == "," || t.text == ";" || t.text == "}" || t.text == ")" || t.text == "]"))
                return;
            // Tested at level 0, so a `let` inside a closure value doesn't end the skip. The first
            // token is exempt, since a value may begin on the line after its "=".
            if (!first && startsDeclarationOnNewLine()) return;
        }
        if (t.kind == Kind::punctuation) {
            if (t.text == "(" || t.text == "[" || t.text == "{")
                ++level;
            else if (t.text == "}" || t.text == ")" || t.text == "]")
                --level;  // only reached above depth 0
        }
        first = false;
        ++index_;
    }
}

// Skips a function, initializer, subscript or macro with its signature and body, so that local
// variables never show up as properties.
void Parser::skipFunctionLike()
{
    ++index_;  // the keyword
    int level = 0;
    while (!atEnd()) {
        if (level == 0) {
            // Level 0 means outside the parameter list; the braces of a default value, as in
            // `(done: () -> Void = {})`, are met at level 1 and aren't taken for the body.
            if (atPunctuation("{")) {
                collectBalanced("{", "}");
                return;
            }
            // The closing brace is left in place, because it ends the protocol or type around the
            // requirement.
            if (atPunctuation("}") || startsDeclarationOnNewLine()) return;  // a body-less requirement
        }
        if (atPunctuation("(") || atPunctuation("["))
            ++level;
        else if ((atPunctuation(")") || atPunctuation("]")) && level > 0)
            --level;
        ++index_;
    }
}

// Rebuilds readable text from tokens, since the original spacing is gone: `[String:Int]` becomes
// "[String: Int]". The begin token is included and the end token is not.
std::string Parser::sourceText(const Token* begin, const Token* end)
{
    std::string text;
    for (const Token* t = begin; t != end; ++t) {
        switch (t->kind) {
            case Kind::identifier:
            case Kind::number:
                if (!text.empty()) {
                    // A space goes between two words, as in `some View`, but not after a bracket
                    // or a dot, so `Outer.Inner` stays in one piece.
                    const char32_t last = swiftchar::lastCharacterFirstScalar(text);
                    if (swiftchar::isLetter(last) || swiftchar::isNumeric(last) || last == '_') text += ' ';
                }
                text += t->text;
                break;
            case Kind::string:
                text += '"';
                text += t->text;
                text += '"';
                break;
            case Kind::punctuation:
                text += t->text;
                // The space added after a final comma or colon is trimmed off at the end.
                if (t->text == "," || t->text == ":") text += ' ';
                break;
            case Kind::docComment:
                break;
        }
    }
    return std::string(swiftchar::trimSpacesAndTabs(text));
}

// Reads the arguments of a @Guide or @Generable mark in two passes: first it splits them into
// groups, then it sorts each group into description, anyOf or constraint. `description: "City",
// .anyOf(["a", "b"])` gives two groups, because the comma inside the brackets is at level 2. The
// groups are pointers into arguments and hold for this call alone. If a kind is repeated, the last
// readable description or anyOf replaces the earlier one, while constraints add up.
Parser::GuideValues Parser::parseGuideArguments(const std::vector<Token>& arguments)
{
    // Split at commas outside brackets; empty groups are dropped.
    std::vector<std::pair<const Token*, const Token*>> groups;
    const Token* groupStart = arguments.data();
    int level = 0;
    const Token* const end = arguments.data() + arguments.size();
    for (const Token* t = arguments.data(); t != end; ++t) {
        if (t->kind != Kind::punctuation) continue;
        if (t->text == "(" || t->text == "[" || t->text == "{") {
            ++level;
        } else if (t->text == ")" || t->text == "]" || t->text == "}") {
            --level;
        } else if (t->text == "," && level == 0) {
            // Two commas in a row, or a leading one, leave nothing between them and make no group.
            // A trailing comma is covered by the same test after the loop.
            if (t != groupStart) groups.emplace_back(groupStart, t);
            groupStart = t + 1;
        }
    }
    if (end != groupStart) groups.emplace_back(groupStart, end);

    GuideValues values;
    for (const auto& [begin, groupEnd] : groups) {
        const std::size_t size = static_cast<std::size_t>(groupEnd - begin);
        // The size is tested first, so begin[1] is not read in a group of one token.
        if (size >= 2 && isWord(begin[0], "description") && isPunctuation(begin[1], ":")) {
            const Token* value = begin + 2;
            const std::size_t valueSize = size - 2;
            bool literal = valueSize > 0;
            std::string concatenated;
            for (std::size_t i = 0; i < valueSize && literal; ++i) {
                if (i % 2 == 0) {
                    // Strings stand at even positions and "+" at odd ones: `"Name " + "of the
                    // city"` is joined to "Name of the city". Any other token, such as a
                    // constant's name, makes the whole description non-literal, and the part
                    // joined so far is dropped.
                    literal = value[i].kind == Kind::string;
                    if (literal) concatenated += value[i].text;
                } else {
                    literal = isPunctuation(value[i], "+");
                }
            }
            if (literal)
                values.description = std::move(concatenated);
            else
                values.hasNonLiteralDescription = true;
            continue;
        }
        // The first identifier other than the type's name tells what the guide is, so
        // `.anyOf([…])` and `GenerationGuide.anyOf([…])` are treated alike.
        const Token* deciding = nullptr;
        for (const Token* t = begin; t != groupEnd && !deciding; ++t)
            if (t->kind == Kind::identifier && t->text != "GenerationGuide") deciding = t;
        if (deciding && deciding->text == "anyOf") {
            // Only values written out as string literals can be read; a name or an expression
            // (`.anyOf(Genre.allNames)`) leaves anyOf as it was and says so.
            bool literal = true;
            for (const Token* t = deciding + 1; t != groupEnd && literal; ++t)
                literal = t->kind == Kind::string || (t->kind == Kind::punctuation &&
                                                      (t->text == "(" || t->text == ")" || t->text == "[" ||
                                                       t->text == "]" || t->text == ","));
            if (!literal) {
                values.hasNonLiteralAnyOf = true;
                continue;
            }
            // `.anyOf([])` passes the check and gives an empty list, which differs from an absent
            // anyOf.
            std::vector<std::string> anyOf;
            for (const Token* t = begin; t != groupEnd; ++t)
                if (t->kind == Kind::string) anyOf.push_back(t->text);
            values.anyOf = std::move(anyOf);
        } else {
            // Kept as text and not interpreted: `.count(3)` is passed on in that form.
            values.constraints.push_back(sourceText(begin, groupEnd));
        }
    }
    return values;
}

}  // namespace lumisk::agents
