#pragma once
// The dominant language of a text, as a BCP-47 code ("en", "de", "zh-Hans", "he"), recognised by CLD2.
// Nothing when no language is recognised: an empty or very short text, digits and punctuation only,
// or text that isn't valid UTF-8. Pure and thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace lumisk::knowledge {

std::optional<std::string> dominantLanguage(std::string_view text);

// The same, in the shape the callers use: feed the sample, then ask. Not thread-safe; one per sample.
class LanguageRecognizer {
public:
    void processString(std::string_view text) { text_.append(text); }
    std::optional<std::string> dominantLanguage() const { return knowledge::dominantLanguage(text_); }

private:
    std::string text_;
};

}  // namespace lumisk::knowledge
