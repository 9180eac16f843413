#include "lumisk/codegen/CppSource.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lumisk/text/Text.hpp"

namespace lumisk::codegen {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, std::uint32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters, marks and numbers: what keepAlphanumerics keeps.
bool isWordScalar(char32_t c)
{
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string asciiIdentifier(std::string_view name)
{
    std::string id;
    id.reserve(name.size());
    std::size_t offset = 0;
    while (offset < name.size()) {
        const char32_t c = text::nextScalar(name, offset);
        if (isAsciiAlphanumeric(c)) {
            id += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            id += "_u";
            appendHex(id, c, 4);
        } else {
            id += "_U";
            appendHex(id, c, 8);
        }
    }
    return id;
}

std::string cppIdentifier(std::string_view name, char letter)
{
    std::string id = asciiIdentifier(name);
    if (id.empty() || id[0] == '_' || (id[0] >= '0' && id[0] <= '9')) id.insert(id.begin(), letter);
    return id;
}

std::string upperCamelName(std::string_view name)
{
    std::string out;
    bool wordStart = true;
    std::size_t offset = 0;
    while (offset < name.size()) {
        char32_t c = text::nextScalar(name, offset);
        if (!isWordScalar(c)) {
            wordStart = true;
            continue;
        }
        // A word's first scalar in title case ("ǆ" → "ǅ"); a mark or a number stays as it is.
        if (wordStart) c = static_cast<char32_t>(u_totitle(static_cast<UChar32>(c)));
        wordStart = false;
        text::appendUtf8(out, c);
    }
    return out;
}

std::vector<std::string> uniqueClassNames(const std::vector<std::string>& names,
                                          const std::vector<std::string>& taken)
{
    // Sets and a next number per base keep a request with many equal names from taking quadratic time.
    std::unordered_set<std::string> used(taken.begin(), taken.end());
    std::unordered_map<std::string, int> nextNumber;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        const std::string camel = upperCamelName(name);
        const std::string base = camel.empty() ? std::string("Flow") : cppIdentifier(camel, 'F');
        std::string candidate = base;
        int& number = nextNumber.try_emplace(base, 2).first->second;
        while (used.count(candidate)) candidate = base + std::to_string(number++);
        used.insert(candidate);
        out.push_back(std::move(candidate));
    }
    return out;
}

void appendByteArrayElements(std::string& out, std::string_view bytes, int indent)
{
    constexpr std::size_t kColumns = 100;
    const std::string lead(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    std::size_t lineStart = out.size();
    out += lead;
    static const std::vector<std::string> kDecimal = [] {
        std::vector<std::string> texts;
        for (int b = 0; b < 256; ++b) texts.push_back(std::to_string(b));
        return texts;
    }();
    out.reserve(out.size() + bytes.size() * 5 + bytes.size() / 20 * (lead.size() + 1));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kDecimal[static_cast<unsigned char>(bytes[i])];
        out += ',';
        if (out.size() - lineStart >= kColumns && i + 1 < bytes.size()) {
            out += '\n';
            lineStart = out.size();
            out += lead;
        } else if (i + 1 < bytes.size()) {
            out += ' ';
        }
    }
    out += '\n';
}

std::string fillTemplate(std::string_view text, const TemplateFills& fills)
{
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t mark = text.find('@', at);
        if (mark == std::string_view::npos) break;
        bool replaced = false;
        for (const auto& [key, value] : fills) {
            if (text.compare(mark, key.size(), key) == 0) {
                out.append(text, at, mark - at);
                out += value;
                at = mark + key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.append(text, at, mark + 1 - at);
            at = mark + 1;
        }
    }
    out.append(text, at);
    return out;
}

}  // namespace lumisk::codegen
