/*
 * Turns Swift text into tokens in one forward walk. tokenize() builds a Lexer for one text, and
 * run() calls step() until pos_ reaches the end; step() looks at the character at pos_ and hands
 * over to one scanner, which adds its tokens and moves pos_ past what it consumed. The scanners
 * share line_, so one that crosses a line break has to count it itself. Strings go a level deeper:
 * stringLiteral() walks with its own offset q, which escape() and its helpers advance, and stores
 * it in pos_ at the end. Offsets count bytes but move by whole decoded characters.
 */
#include "agents/SwiftLexer.hpp"

#include <algorithm>
#include <array>

#include "agents/SwiftCharacters.hpp"

namespace lumisk::agents::SwiftLexer {

namespace sc = swiftchar;

namespace {

// Words that, after a single "#", make hashOrString() drop the rest of the line. The match is
// exact: "#if" is a directive, while "#Preview" becomes an identifier.
constexpr std::array<std::string_view, 7> kDirectiveWords{"if",      "elseif", "else",          "endif",
                                                          "warning", "error",  "sourceLocation"};

bool isDirectiveWord(std::string_view word)
{
    for (auto w : kDirectiveWords)
        if (w == word) return true;
    return false;
}

// Splits text at line breaks (CR LF counts once) and calls f with each piece, empty ones included.
template <class F>
void forEachLine(std::string_view text, F&& f)
{
    std::size_t start = 0;
    for (;;) {
        // A result at or past text.size() means that no break is left; substr() then cuts the
        // piece at the end of the text.
        const std::size_t lineBreak = sc::findLineBreak(text, start);
        f(text.substr(start, lineBreak - start));
        // Tested after f has run, so the piece behind the last break is delivered too: "a\n" gives
        // "a" and "", and an empty text gives one empty piece.
        if (lineBreak >= text.size()) return;
        start = sc::at(text, lineBreak).end;
    }
}

// A multi-line literal's value: a blank first line dropped, the closing line's indentation
// removed from every line, lines joined with line feeds.
std::string dedent(std::string_view text)
{
    // Views into text, so text must stay unchanged until out is built.
    std::vector<std::string_view> lines;
    forEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    std::size_t first = 0;
    if (!lines.empty() && sc::trimSpacesAndTabs(lines.front()).empty()) first = 1;
    std::size_t indent = 0;
    std::size_t last = lines.size();
    // last > first matters when the only line is blank: it was already dropped as the first line,
    // and the result is then empty.
    if (last > first && sc::trimSpacesAndTabs(lines[last - 1]).empty()) {
        // Counts characters, not bytes, and a tab counts as one, just like a space.
        for (std::size_t p = 0; p < lines[last - 1].size(); p = sc::at(lines[last - 1], p).end) ++indent;
        --last;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = first; i < last; ++i) {
        std::string_view line = lines[i];
        std::size_t p = 0;
        // Takes at most indent blanks and stops at the first other character, so a line indented
        // less keeps all its text. With a closing line of four spaces, "      b" becomes "  b" and
        // "  a" becomes "a".
        for (std::size_t k = 0; k < indent && p < line.size(); ++k) {
            const sc::Char c = sc::at(line, p);
            if (!sc::isSpaceOrTab(c.first)) break;
            p = c.end;
        }
        // The line feed goes between lines only: lines "", "    a", "    b" and "    " give "a\nb"
        // without a final break.
        if (i > first) out += '\n';
        out.append(line.substr(p));
    }
    return out;
}

// The value of \u{...}: hexadecimal digits naming a Unicode scalar value.
bool parseScalarHex(std::string_view digits, char32_t& value)
{
    // Each false return leaves value untouched, so the caller must look at the result first.
    if (digits.empty()) return false;
    std::uint64_t v = 0;
    for (char ch : digits) {
        // Stays -1 for anything but a hexadecimal digit, so one space or underscore rejects the
        // whole run.
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint64_t>(d);
        // Checked per digit, which keeps v far below the 64-bit limit however many digits follow.
        // "1F600" passes through 0x1, 0x1F, 0x1F6 and 0x1F60 to 0x1F600; "110000" fails on its
        // last digit.
        if (v > 0x10FFFF) return false;
    }
    // The surrogate range holds no scalar values and has no valid UTF-8 form.
    if (v >= 0xD800 && v <= 0xDFFF) return false;
    value = static_cast<char32_t>(v);
    return true;
}

// Good for one run: run() moves the tokens out and leaves pos_ at the end. It holds only a view of
// the source, which must outlive it, while the tokens own their text.
class Lexer {
public:
    explicit Lexer(std::string_view source) : s_(source), n_(source.size()) {}

    std::vector<Token> run()
    {
        // Code gives about one token per four to seven bytes; reserving the upper estimate up front
        // avoids regrowth copies (untouched reserved pages cost nothing), capped for huge texts.
        tokens_.reserve(std::min<std::size_t>(n_ / 4 + 16, std::size_t{1} << 22));
        while (pos_ < n_) step();
        return std::move(tokens_);
    }

private:
    sc::Char at(std::size_t p) const { return sc::at(s_, p); }
    // False at or past the end, so a lookahead can test a position before decoding it. In the
    // longer chains each && keeps the next at() from reading beyond the text.
    bool isAt(std::size_t p, char ascii) const { return p < n_ && sc::is(at(p), ascii); }

    void add(Kind kind, std::string text, int line) { tokens_.push_back({kind, line, std::move(text)}); }

    void step()
    {
        // Every branch must move pos_ forward, or run() would never finish. The longer forms of
        // "/", "." and "-" are tested before the last branch, which would otherwise split them
        // into single characters.
        const sc::Char c = at(pos_);
        if (sc::isLineBreak(c.first)) {
            ++line_;
            pos_ = c.end;
        } else if (sc::isWhiteSpace(c.first)) {
            pos_ = c.end;
        } else if (sc::is(c, '/') && isAt(c.end, '/')) {
            lineComment(at(c.end).end);
        } else if (sc::is(c, '/') && isAt(c.end, '*')) {
            blockComment(at(c.end).end);
        } else if (sc::is(c, '"') || sc::is(c, '#')) {
            hashOrString();
        } else if (sc::is(c, '`')) {
            backtickName(c.end);
        } else if (sc::isLetter(c.first) || sc::is(c, '_') || sc::is(c, '$')) {
            identifier();
        } else if (sc::isNumeric(c.first)) {
            number();
        } else if (sc::is(c, '.') && isAt(c.end, '.') &&
                   (isAt(at(c.end).end, '.') || isAt(at(c.end).end, '<'))) {
            // "1...5" gives "1", "..." and "5", since number() stops at a dot that no digit
            // follows. Two dots with neither "." nor "<" behind them come out as two single "."
            // tokens.
            add(Kind::punctuation, isAt(at(c.end).end, '.') ? "..." : "..<", line_);
            pos_ = at(at(c.end).end).end;
        } else if (sc::is(c, '-') && isAt(c.end, '>')) {
            add(Kind::punctuation, "->", line_);
            pos_ = at(c.end).end;
        } else {
            add(Kind::punctuation, std::string(s_.substr(pos_, c.end - pos_)), line_);
            pos_ = c.end;
        }
    }

    // p: just after the second slash. A third slash not followed by a fourth makes it documentation.
    void lineComment(std::size_t p)
    {
        // "/// a" is documentation, "//// a" isn't. A bare "///" still adds a token, with empty
        // text.
        const bool doc = isAt(p, '/') && !isAt(at(p).end, '/');
        const std::size_t end = sc::findLineBreak(s_, p);
        if (doc) {
            const std::size_t textStart = at(p).end;
            add(Kind::docComment, std::string(sc::trimSpacesAndTabs(s_.substr(textStart, end - textStart))),
                line_);
        }
        // Left on the line break, not behind it, so that step() counts the line.
        pos_ = end;
    }

    // p: just after the opening slash and star. Block comments nest.
    void blockComment(std::size_t p)
    {
        const int startLine = line_;
        const bool doc = isAt(p, '*') && !(at(p).end < n_ && isAt(at(p).end, '/'));
        std::string collected;
        int depth = 1;
        while (p < n_) {
            const sc::Char c = at(p);
            if (sc::is(c, '/') && isAt(c.end, '*')) {
                ++depth;
                p = at(c.end).end;
                continue;
            }
            if (sc::is(c, '*') && isAt(c.end, '/')) {
                p = at(c.end).end;
                if (--depth == 0) break;
                continue;
            }
            if (sc::isLineBreak(c.first)) ++line_;
            if (doc) collected.append(s_.substr(p, c.end - p));
            p = c.end;
        }
        pos_ = p;
        if (!doc) return;
        std::string text;
        // Blank pieces are dropped and the rest joined with one space, so paragraphs run together:
        // "First", "*" and "* Second" give "First Second".
        forEachLine(collected, [&](std::string_view piece) {
            piece = sc::trimSpacesAndTabs(piece);
            while (!piece.empty() && piece.front() == '*') piece.remove_prefix(1);
            piece = sc::trimSpacesAndTabs(piece);
            if (piece.empty()) return;
            if (!text.empty()) text += ' ';
            text.append(piece);
        });
        add(Kind::docComment, std::move(text), startLine);
    }

    // Chooses by the run of hashes at pos_ and what follows it: a quote starts a string, whose
    // closing needs the same number of hashes; two or more hashes without a quote are punctuation;
    // a single one starts a pound word when a letter follows. Called with a quote at pos_, it
    // finds no hashes and goes straight to the string.
    void hashOrString()
    {
        std::size_t p = pos_;
        std::size_t hashes = 0;
        std::size_t lastHash = p;
        while (isAt(p, '#')) {
            ++hashes;
            lastHash = p;
            p = at(p).end;
        }
        if (isAt(p, '"')) {
            stringLiteral(p, hashes);
            return;
        }
        if (hashes >= 2) {
            // Each leading "#" is punctuation on its own; the last one is read again as a single
            // hash. Emitting them together keeps a long run of hashes linear.
            for (std::size_t i = 0; i + 1 < hashes; ++i) add(Kind::punctuation, "#", line_);
            // The next step() starts at the last hash, so "##Preview" gives "#" and then
            // "#Preview".
            pos_ = lastHash;
            return;
        }
        if (p < n_ && sc::isLetter(at(p).first)) {
            const std::size_t wordStart = p;
            while (p < n_) {
                const sc::Char c = at(p);
                // Unlike in identifier(), "$" ends the word here.
                if (!sc::isLetter(c.first) && !sc::isNumeric(c.first) && !sc::is(c, '_')) break;
                p = c.end;
            }
            const std::string_view word = s_.substr(wordStart, p - wordStart);
            if (isDirectiveWord(word)) {
                // Only the directive's own line is skipped. Declarations between #if, #else and
                // #endif are all tokenized, whichever branch would be compiled.
                pos_ = sc::findLineBreak(s_, p);
            } else {
                add(Kind::identifier, std::string{"#"}.append(word), line_);
                pos_ = p;
            }
            return;
        }
        add(Kind::punctuation, "#", line_);
        pos_ = at(pos_).end;
    }

    // p: the opening quote; hashes: the number of "#" before it.
    void stringLiteral(std::size_t p, std::size_t hashes)
    {
        const int startLine = line_;
        // The empty string "" has a second quote but no third, so it counts as single-line: q
        // starts behind the first quote and the second one closes it.
        const bool multiLine = isAt(at(p).end, '"') && isAt(at(at(p).end).end, '"');
        const std::size_t quotes = multiLine ? 3 : 1;
        std::size_t q = p;
        for (std::size_t i = 0; i < quotes; ++i) q = at(q).end;
        std::string text;
        bool closed = false;
        while (q < n_) {
            const sc::Char c = at(q);
            if (sc::is(c, '"')) {
                const std::size_t after = closingEnd(q, quotes, hashes);
                // 0 can stand for "not closed" because a real end lies behind the opening quote. A
                // quote that doesn't close is content, like the middle one in #"a"b"#.
                if (after != 0) {
                    q = after;
                    closed = true;
                    break;
                }
            } else if (sc::isLineBreak(c.first)) {
                // q stays on the break, so step() counts the line, and the token holds what was
                // read so far.
                if (!multiLine) break;
                ++line_;
            } else if (sc::is(c, '\\')) {
                std::size_t r = c.end;
                std::size_t k = 0;
                // An escape needs as many hashes after the backslash as the literal has before its
                // quote: in #"..."#, \#n is a line feed, while \n stays two characters.
                while (k < hashes && isAt(r, '#')) {
                    ++k;
                    r = at(r).end;
                }
                // On success escape() has already moved q. On failure q still points at the
                // backslash, which is appended below as plain text, and reading goes on right
                // behind it.
                if (k == hashes && r < n_ && escape(r, text, q)) continue;
            }
            text.append(s_.substr(q, c.end - q));
            q = c.end;
        }
        pos_ = q;
        // dedent() takes a blank last line for the closing line and measures the indentation
        // there; an unterminated literal has no such line, so its text is kept as read. line_ may
        // have moved on, hence startLine.
        add(Kind::string, closed && multiLine ? dedent(text) : std::move(text), startLine);
    }

    // Where the literal's closing delimiter starting at q ends, or 0 when q doesn't close it.
    std::size_t closingEnd(std::size_t q, std::size_t quotes, std::size_t hashes) const
    {
        for (std::size_t i = 0; i < quotes; ++i) {
            if (!isAt(q, '"')) return 0;
            q = at(q).end;
        }
        for (std::size_t i = 0; i < hashes; ++i) {
            if (!isAt(q, '#')) return 0;
            q = at(q).end;
        }
        return q;
    }

    // r: the character after the backslash and its hashes. Handles the escape, sets q past it and
    // returns true; returns false when the backslash is an ordinary character.
    bool escape(std::size_t r, std::string& text, std::size_t& q)
    {
        const sc::Char e = at(r);
        if (e.single) {
            switch (e.first) {
                case 'n':
                    text += '\n';
                    q = e.end;
                    return true;
                case 't':
                    text += '\t';
                    q = e.end;
                    return true;
                case 'r':
                    text += '\r';
                    q = e.end;
                    return true;
                case '0':
                    text += '\0';
                    q = e.end;
                    return true;
                case '"':
                case '\'':
                case '\\':
                    text += static_cast<char>(e.first);
                    q = e.end;
                    return true;
                case 'u':
                    // Returns before text or q is touched, as the caller relies on when it keeps
                    // the backslash.
                    if (!isAt(e.end, '{')) return false;
                    unicodeEscape(at(e.end).end, text, q);
                    return true;
                case '(':
                    interpolation(e.end, text, q);
                    return true;
                default:
                    break;
            }
        }
        // A backslash before a line break joins the two lines: neither goes into the value. The
        // break is counted here because the caller's continue skips its own count.
        if (sc::isLineBreak(e.first)) {
            ++line_;
            q = e.end;
            return true;
        }
        return false;
    }

    // r: after "\u{". The digits run to the next "}" (an unterminated one takes the rest).
    void unicodeEscape(std::size_t r, std::string& text, std::size_t& q)
    {
        const std::size_t start = r;
        while (r < n_) {
            const sc::Char c = at(r);
            if (sc::is(c, '}')) break;
            if (sc::isLineBreak(c.first)) ++line_;
            r = c.end;
        }
        char32_t value = 0;
        if (parseScalarHex(s_.substr(start, r - start), value)) sc::appendUtf8(text, value);
        q = r < n_ ? at(r).end : n_;
    }

    // r: after "\(". Kept as written, up to the matching ")".
    void interpolation(std::size_t r, std::string& text, std::size_t& q)
    {
        const std::size_t start = r;
        // Starts at 1 for the parenthesis already consumed: in "\(f(x))" the depth goes 1, 2, 1,
        // 0, and the last ")" ends it.
        int depth = 1;
        while (r < n_) {
            const sc::Char c = at(r);
            if (sc::is(c, '(')) ++depth;
            if (sc::is(c, ')') && --depth == 0) break;
            if (sc::isLineBreak(c.first)) ++line_;
            r = c.end;
        }
        // Written without hashes, so "\#(x)" in a raw string also comes out as "\(x)". The ")" is
        // added even when the text ends first.
        text += "\\(";
        text.append(s_.substr(start, r - start));
        text += ')';
        q = r < n_ ? at(r).end : n_;
    }

    void backtickName(std::size_t p)
    {
        const std::size_t start = p;
        while (p < n_) {
            const sc::Char c = at(p);
            if (sc::is(c, '`') || sc::isLineBreak(c.first)) break;
            p = c.end;
        }
        // The token looks like that of a plain name, and two backticks in a row give an empty one.
        add(Kind::identifier, std::string(s_.substr(start, p - start)), line_);
        // A line break that ends the name is left for step() to count.
        pos_ = isAt(p, '`') ? at(p).end : p;
    }

    // step() has checked the first character, so at least one is consumed, and digits are allowed
    // from the second on. Keywords get no kind of their own: "struct" is an identifier too.
    void identifier()
    {
        std::size_t p = pos_;
        while (p < n_) {
            const sc::Char c = at(p);
            if (!sc::isLetter(c.first) && !sc::isNumeric(c.first) && !sc::is(c, '_') && !sc::is(c, '$'))
                break;
            p = c.end;
        }
        add(Kind::identifier, std::string(s_.substr(pos_, p - pos_)), line_);
        pos_ = p;
    }

    // Letters and underscores belong to the token, so "0xFF", "1_000" and "1e5" stay whole. A sign
    // doesn't: "1e-5" gives "1e", "-" and "5".
    void number()
    {
        std::size_t p = pos_;
        while (p < n_) {
            const sc::Char c = at(p);
            if (sc::isLetter(c.first) || sc::isNumeric(c.first) || sc::is(c, '_')) {
                // Reached for a dot too, when a digit follows: "1.5" is one token, while
                // "1.description" gives "1", "." and "description".
                p = c.end;
            } else if (sc::is(c, '.') && c.end < n_ && sc::isNumeric(at(c.end).first)) {
                p = c.end;
            } else {
                break;
            }
        }
        add(Kind::number, std::string(s_.substr(pos_, p - pos_)), line_);
        pos_ = p;
    }

    std::string_view s_;
    std::size_t n_;
    // The start of the unread text. identifier() and number() cut their token from here, so they
    // move it last.
    std::size_t pos_ = 0;
    // Scanners that can cross lines copy it first, so their token carries the line it starts on.
    int line_ = 1;
    std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source)
{
    return Lexer(source).run();
}

}  // namespace lumisk::agents::SwiftLexer
