// Retrieval quality on real text: five Markdown guides (thirty sections) and thirty questions with
// the sections that answer them, imported like a user would, scored by keyword, vector (the stand-in
// server's bag-of-words embeddings) and hybrid search. Prints Recall@5 and MRR; asserts only floors
// that a broken search, import or scoring would fall through.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "EvaluationFixture.hpp"
#include "knowledge/Build.hpp"
#include "knowledge/SourceOperations.hpp"
#include "query/Evaluation.hpp"
#include "query/TestQuestionImporter.hpp"

namespace lumisk::query {
namespace {

using model::IndexKind;
using testing::wait;

const std::filesystem::path kCorpus =
    std::filesystem::path(LUMISK_TEST_SUPPORT_DIR) / ".." / "fixtures" / "retrieval";

class RetrievalQualityTest : public testing::EvaluationFixture {};

TEST_F(RetrievalQualityTest, KeywordVectorAndHybridFindTheAnsweringSections)
{
    // Small chunks without overlap, so that every paragraph is a chunk named after its own section.
    changeSettings([](model::BuildSettings& s) {
        s.enrichments.clear();
        s.index = IndexKind::keyword;
        s.targetChunkSize = 60;
        s.overlapPercent = 0;
        s.transform = model::QueryTransform::direct;
        s.topK = 5;
    });
    std::vector<std::string> guides;
    for (const char* name :
         {"home-baking.md", "bicycle-care.md", "houseplants.md", "home-network.md", "personal-finance.md"})
        guides.push_back((kCorpus / name).string());
    wait(knowledge::importFiles(state, guides));
    ASSERT_FALSE(state.selectedIndex().importError) << *state.selectedIndex().importError;
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::hybrid; });
    wait(knowledge::buildEmbeddings(state));
    ASSERT_TRUE(allChunksHaveEmbeddings(state));

    EXPECT_EQ(importTestCases(state, kCorpus / "questions.csv"), (ImportCounts{30, 0}));
    std::set<std::vector<std::string>> expected;
    for (const auto& q : questions()) expected.insert(q.expectedBreadcrumb);
    std::set<std::vector<std::string>> sections;
    for (const auto& entry : state.currentChunks()) sections.insert(entry.chunk.breadcrumb);
    EXPECT_EQ(sections, expected) << "every section is a chunk's breadcrumb and the target of one question";

    struct Floor {
        IndexKind kind;
        const char* name;
        double recall;
        double mrr;
    };
    for (const Floor& floor :
         {Floor{IndexKind::keyword, "keyword", 0.5, 0.4}, Floor{IndexKind::vector, "vector", 0.4, 0.25},
          Floor{IndexKind::hybrid, "hybrid", 0.5, 0.4}}) {
        changeSettings([&](model::BuildSettings& s) { s.index = floor.kind; });
        wait(startEvaluation(state));
        const auto& variant = state.currentVariant();
        ASSERT_TRUE(variant.recallAt5 && variant.mrr) << floor.name;
        std::printf("[ quality  ] %-7s Recall@5 %.3f  MRR %.3f\n", floor.name, *variant.recallAt5,
                    *variant.mrr);
        for (const auto& q : questions())
            if (q.status != model::QuestionStatus::passing)
                std::printf("[ missed   ]   %s\n", q.question.c_str());
        EXPECT_GE(*variant.recallAt5, floor.recall) << floor.name;
        EXPECT_GE(*variant.mrr, floor.mrr) << floor.name;
    }
}

}  // namespace
}  // namespace lumisk::query
