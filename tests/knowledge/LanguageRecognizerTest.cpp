/*
 * Checks which language tag a text gets, or that it gets none, by running a table of samples
 * through both the free function and a recognizer object fed the same string. A separate test
 * covers a text of over 2 MiB.
 */
#include <gtest/gtest.h>

#include "knowledge/LanguageRecognizer.hpp"

namespace lumisk::knowledge {
namespace {

struct Sample {
    const char* name;
    std::string text;
    // No value means that the text must be given no language at all.
    std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the sample's name in place of its
// raw bytes.
void PrintTo(const Sample& c, std::ostream* os)
{
    *os << c.name;
}

class LanguageRecognizerTest : public ::testing::TestWithParam<Sample> {};

TEST_P(LanguageRecognizerTest, NamesTheDominantLanguage)
{
    EXPECT_EQ(dominantLanguage(GetParam().text), GetParam().expected);
    LanguageRecognizer recognizer;
    recognizer.processString(GetParam().text);
    EXPECT_EQ(recognizer.dominantLanguage(), GetParam().expected);
}

// The last argument turns each name into part of a test name, so names must be unique and
// alphanumeric. In invalidUtf8, the space after \xfe also ends the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageRecognizerTest,
    ::testing::Values(
        Sample{"english", "The quick brown fox jumps over the lazy dog near the river bank.", "en"},
        Sample{"german", "Der schnelle braune Fuchs springt über den faulen Hund am Flussufer.", "de"},
        Sample{"french", "Le renard brun rapide saute par-dessus le chien paresseux près de la rivière.",
               "fr"},
        Sample{"japanese", "素早い茶色の狐が怠惰な犬を飛び越えます。", "ja"},
        Sample{"hebrewAsBcp47", "שלום עולם, מה שלומך היום? אני מקווה שהכול בסדר.", "he"},
        Sample{"simplifiedChinese", "这是一个简单的中文句子，用来测试语言识别。", "zh-Hans"},
        Sample{"empty", "", std::nullopt}, Sample{"oneWord", "Hi", std::nullopt},
        Sample{"digitsAndPunctuation", "12345 !!! 678", std::nullopt},
        Sample{"invalidUtf8", "The quick brown fox \xff\xfe jumps over the lazy dog.", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageRecognizer, LongTextIsCutNotRefused)
{
    // 2u << 20 is 2,097,152 bytes, and whole phrases are added until that is reached. The ç takes
    // two bytes, so a cut by byte count can land inside a character.
    std::string text;
    while (text.size() < (2u << 20)) text += "Ceci est une phrase française assez ordinaire. ";
    EXPECT_EQ(dominantLanguage(text), "fr");
}

}  // namespace
}  // namespace lumisk::knowledge
