#include "knowledge/LanguageRecognizer.hpp"

#include <cld2/public/compact_lang_det.h>

#include <cstdio>  // CLD2's header needs it and doesn't include it
#include <map>

namespace lumisk::knowledge {
namespace {

// CLD2 reads at most this much; a longer text is cut at a character boundary.
constexpr std::size_t kMaxBytes = 1u << 20;

// CLD2's codes that differ from BCP-47.
std::string toBcp47(std::string code)
{
    static const std::map<std::string, std::string> renamed = {
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"no", "nb"}, {"zh", "zh-Hans"}, {"mo", "ro"},
    };
    if (auto it = renamed.find(code); it != renamed.end()) return it->second;
    return code;
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view text)
{
    if (text.size() > kMaxBytes) {
        std::size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
    }
    CLD2::Language top3[3];
    int percent3[3];
    double score3[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, nullptr, 0, top3, percent3,
        score3, nullptr, &textBytes, &reliable, &validPrefix);
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const std::string code = CLD2::LanguageCode(language);
    // "xx-Xxxx" names only a script, not a language.
    if (code.empty() || code == "un" || code.rfind("xx", 0) == 0) return std::nullopt;
    return toBcp47(code);
}

}  // namespace lumisk::knowledge
