// How agent runs and compiled flows choose to search an index.
#include <gtest/gtest.h>

#include "SearchFixtures.hpp"
#include "knowledge/SearchKind.hpp"

namespace lumisk::knowledge {
namespace {

using model::IndexKind;

// Each row pairs an index's configured kind with a chunk list and the kind expected back from
// effectiveSearchKind. Vector and hybrid hold only if there are chunks and each has an embedding;
// otherwise keyword is expected.
struct KindCase {
    // Ends the generated test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    IndexKind indexKind;
    std::vector<testing::ChunkSpec> chunks;
    IndexKind expected;
};

class EffectiveSearchKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EffectiveSearchKind, Chooses)
{
    model::RAGIndex index(Uuid::make(), "Docs");
    // A new index has its front variant selected, so these settings are the ones read.
    index.variants.front().settings.index = GetParam().indexKind;
    EXPECT_EQ(effectiveSearchKind(index, testing::entriesOf(GetParam().chunks)), GetParam().expected);
}

const model::Embedding kVector(std::vector<double>{0.5, 0.5});

// One gap is enough: in oneChunkWithout, "a" has a vector and "b" none, so hybrid becomes keyword.
// An embedding without values still counts as present.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveSearchKind,
    ::testing::Values(
        KindCase{"spotlightByKeyword", IndexKind::spotlight, {{"a", kVector}}, IndexKind::keyword},
        KindCase{"keyword", IndexKind::keyword, {{"a", kVector}}, IndexKind::keyword},
        KindCase{"vector", IndexKind::vector, {{"a", kVector}, {"b", kVector}}, IndexKind::vector},
        KindCase{"hybrid", IndexKind::hybrid, {{"a", kVector}}, IndexKind::hybrid},
        KindCase{"emptyEmbeddingCounts", IndexKind::hybrid, {{"a", model::Embedding()}}, IndexKind::hybrid},
        KindCase{"oneChunkWithout", IndexKind::hybrid, {{"a", kVector}, {"b"}}, IndexKind::keyword},
        KindCase{"vectorWithout", IndexKind::vector, {{"a"}}, IndexKind::keyword},
        KindCase{"noChunks", IndexKind::vector, {}, IndexKind::keyword}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectiveSearchKindSettings, UsesTheSelectedVariantOrTheDefaults)
{
    model::RAGIndex index(Uuid::make(), "Docs");
    index.variants.front().settings.index = IndexKind::vector;
    // Embedded, so a fallback to keyword can't hide which settings were used.
    const auto chunks = testing::entriesOf({{"a", kVector}});
    EXPECT_EQ(effectiveSearchKind(index, chunks), IndexKind::vector);
    index.selectedVariantID = Uuid::make();  // no variant selected: default settings (Hybrid)
    EXPECT_EQ(effectiveSearchKind(index, chunks), IndexKind::hybrid);
}

}  // namespace
}  // namespace lumisk::knowledge
