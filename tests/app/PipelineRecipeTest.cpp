// The texts of the pipeline recipe, derived from the settings alone.

#include <gtest/gtest.h>

#include <limits>

#include "screens/knowledge/PipelineRecipe.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {
namespace {

using model::BuildSettings;
using model::Enrichment;
using model::IndexKind;
using model::QueryTransform;

// Shared opening of the index examples. It ends in "~" with no space, so that the chunk size
// follows directly, as in "~400-token chunk".
const QString kChunk =
    QStringLiteral("\"...the battery may drain faster in Low Power Mode...\" \u2192 one ~");

// Pins the full text for default settings: a Hybrid index, the rewrite transform, contextual
// notes, 400-token chunks, the top 6 results and a 3000-token budget. Each row holds a step's
// title, detail and example, in that order.
TEST(PipelineRecipe, TheDefaultSettingsReadAsTheirSixSteps)
{
    const auto steps = recipeSteps(BuildSettings{});
    const QString expected[6][3] = {
        {QStringLiteral("Index build"), QStringLiteral("Heading-aware chunking \u2192 Hybrid index"),
         kChunk + QStringLiteral("400-token chunk + a contextual note, stored in the Hybrid index")},
        {QStringLiteral("Question"), QStringLiteral("user input"),
         QStringLiteral("\"Why is my phone hot?\"")},
        {QStringLiteral("Query rewrite"), QStringLiteral("on-device model"),
         QStringLiteral("\u2192 \"causes of device overheating\"")},
        {QStringLiteral("Hybrid search"), QStringLiteral("Keyword + vector, rank fusion"),
         QStringLiteral("keyword and vector hits combined by rank, e.g. #2 + #1 fuse to #1 overall")},
        {QStringLiteral("Context packing"), QStringLiteral("3000-token budget"),
         QStringLiteral("top-6 results added in rank order until 3000 tokens are used")},
        {QStringLiteral("Answer"), QStringLiteral("on-device model"),
         QStringLiteral("answers from only the packed chunks \u2014 says it doesn't know otherwise")},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Failures name the step counted from 1, as a reader of the recipe would.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(steps[i].title, expected[i][0]);
        EXPECT_EQ(steps[i].detail, expected[i][1]);
        EXPECT_EQ(steps[i].example, expected[i][2]);
    }
}

// The enrichments are held in a set, so the order they are written in can't reach the text. The
// second case lists them backwards and still expects note, questions, parent section.
TEST(PipelineRecipe, TheIndexExampleNamesTheEnrichmentsInAFixedOrder)
{
    struct Case {
        std::set<Enrichment> enrichments;
        double questions;
        double size;
        QString expected;
    };
    // Fractions are cut, not rounded: 7.9 questions read as 7 and 437.9 tokens as 437, where
    // rounding would give 8 and 438. A count of 1 keeps the plural "questions", and with no
    // enrichments the chunk is followed directly by where it is stored.
    const std::vector<Case> cases = {
        {{}, 3, 400, kChunk + QStringLiteral("400-token chunk, stored in the Hybrid index")},
        {{Enrichment::parentChild, Enrichment::generatedQuestions, Enrichment::contextualNotes},
         1,
         400,
         kChunk + QStringLiteral(
                      "400-token chunk + a contextual note + 1 generated questions + its parent section, "
                      "stored in the Hybrid index")},
        {{Enrichment::generatedQuestions},
         7.9,
         437.9,
         kChunk + QStringLiteral("437-token chunk + 7 generated questions, stored in the Hybrid index")},
    };
    for (const Case& c : cases) {
        BuildSettings settings;
        settings.enrichments = c.enrichments;
        settings.generatedQuestionsPerChunk = c.questions;
        settings.targetChunkSize = c.size;
        EXPECT_EQ(recipeIndexExample(settings), c.expected);
    }
}

// Steps are picked by position: [2] is the query step and [3] the search step. The rewrite
// transform and the Hybrid index are left out of the tables because the default settings already
// cover them above.
TEST(PipelineRecipe, EachTransformAndKindHasItsExample)
{
    const std::pair<QueryTransform, QString> transforms[] = {
        {QueryTransform::direct, QStringLiteral("searches exactly: \"Why is my phone hot?\"")},
        {QueryTransform::multiQuery,
         QStringLiteral("3 variants: \"device overheating causes\", \"phone runs hot fix\", "
                        "\"why does phone get warm\" \u2014 merged")},
        {QueryTransform::hyde,
         QStringLiteral("drafts: \"The device may overheat from heavy background processing or "
                        "a failing battery\u2026\", searches with that")},
        {QueryTransform::tool,
         QStringLiteral("may call search_knowledge_base(\"battery overheating\"), read results, "
                        "then search again")},
    };
    for (const auto& [transform, example] : transforms) {
        BuildSettings settings;
        settings.transform = transform;
        EXPECT_EQ(recipeSteps(settings)[2].example, example);
        // The detail stays the same for these four transforms, including the direct one; only the
        // example tells them apart.
        EXPECT_EQ(recipeSteps(settings)[2].detail, QStringLiteral("on-device model"));
    }
    const std::pair<IndexKind, QString> kinds[] = {
        {IndexKind::keyword, QStringLiteral("\"battery drain\" only matches chunks with those exact words")},
        {IndexKind::vector,
         QStringLiteral("\"vehicle fails to turn on\" matches \"car won't start\" \u2014 same "
                        "meaning, different words")},
    };
    for (const auto& [kind, example] : kinds) {
        BuildSettings settings;
        settings.index = kind;
        EXPECT_EQ(recipeSteps(settings)[3].example, example);
        // Compared with indexKindSubtitle() rather than a literal, so the recipe and that function
        // must agree on the wording.
        EXPECT_EQ(recipeSteps(settings)[3].detail, indexKindSubtitle(kind));
    }
    BuildSettings spotlight;
    spotlight.index = IndexKind::spotlight;
    EXPECT_EQ(recipeSteps(spotlight)[3].title, QStringLiteral("Spotlight search"));
}

TEST(PipelineRecipe, FiguresAndNotices)
{
    model::Variant variant;
    EXPECT_EQ(latencyFigure(variant), QStringLiteral("No live runs yet"));
    // Sorted, these are 1, 2, 3, 10, and the figure is the upper of the two middle values, 3.0.
    // The mean would read 4.0 and a median halfway between the middle values 2.5, so one slow run
    // of 10 seconds doesn't distort it.
    variant.recordedLatencies = {1.0, 10.0, 2.0, 3.0};
    EXPECT_EQ(latencyFigure(variant), QStringLiteral("3.0s over 4 run(s)"));
    // With one run the figure is that run, shown to one decimal: 2.34 reads as 2.3.
    variant.recordedLatencies = {2.34};
    EXPECT_EQ(latencyFigure(variant), QStringLiteral("2.3s over 1 run(s)"));
    EXPECT_EQ(contentSizeFigure(1.5), QStringLiteral("1.50 MB"));
    // Zero has no wording of its own and keeps the two decimals.
    EXPECT_EQ(contentSizeFigure(0), QStringLiteral("0.00 MB"));

    const QString embeddings = QStringLiteral(
        "This index needs embeddings for the current chunks \u2014 click Build in the toolbar.");
    // With false as the second argument, the two kinds that search by vector ask for a build.
    // Keyword gives no notice for the same value, since it doesn't use embeddings.
    EXPECT_EQ(recipeNotice(IndexKind::hybrid, false), embeddings);
    EXPECT_EQ(recipeNotice(IndexKind::vector, false), embeddings);
    EXPECT_EQ(recipeNotice(IndexKind::vector, true), std::nullopt);
    EXPECT_EQ(recipeNotice(IndexKind::keyword, false), std::nullopt);
    // Spotlight's notice is about the kind itself and takes the place of the one about embeddings.
    EXPECT_EQ(recipeNotice(IndexKind::spotlight, false),
              QStringLiteral(
                  "Keyword, Vector, and Hybrid have a real implementation \u2014 Spotlight doesn't yet."));

    EXPECT_EQ(wholeNumberText(8192), QStringLiteral("8192"));
    // Cut toward zero: -2.7 gives -2, where rounding down would give -3.
    EXPECT_EQ(wholeNumberText(-2.7), QStringLiteral("-2"));
    // Neither NaN nor infinity has an integer value, and converting one to an integer type is
    // undefined in C++, so both must read as 0.
    EXPECT_EQ(wholeNumberText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0"));
    EXPECT_EQ(wholeNumberText(std::numeric_limits<double>::infinity()), QStringLiteral("0"));
}

}  // namespace
}  // namespace lumisk::screens
