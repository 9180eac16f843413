#pragma once
// A document whose selected index holds sources, chunks and test questions, with the process's model
// client pointed at the scripted stand-in server (one embedding model for every language); and a
// recorder of the busy flags and progress an index goes through.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::query::testing {

using Breadcrumb = std::vector<std::string>;

using test::wait;

inline llm::ModelConfiguration embeddingConfiguration(const test::StandInModelServer& server)
{
    auto configuration = test::standInConfiguration(server);
    configuration.defaultEmbeddingModel = "stand-in-embed";
    return configuration;
}

// Every value of one index's busy flag and progress after each of its updates, repeats folded.
struct ProgressTrace {
    std::vector<bool> busy;
    std::vector<std::optional<model::Progress>> progress;
};

class EvaluationFixture : public ::testing::Test {
protected:
    model::DocumentChunk makeChunk(std::string text, Breadcrumb breadcrumb)
    {
        model::DocumentChunk chunk;
        chunk.text = std::move(text);
        chunk.breadcrumb = std::move(breadcrumb);
        return chunk;
    }

    // A source with these chunks in the selected index.
    Uuid addSource(model::ChunkList chunks)
    {
        model::SourceDocument source;
        source.name = "source-" + std::to_string(state.selectedIndex().sources.size()) + ".md";
        state.updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        });
        return source.id;
    }

    Uuid addQuestion(std::string question, Breadcrumb expected)
    {
        model::TestQuestion q;
        q.question = std::move(question);
        q.expectedBreadcrumb = std::move(expected);
        state.updateSelectedIndex([&](model::RAGIndex& index) { index.testQuestions.push_back(q); });
        return q.id;
    }

    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        auto variant = state.currentVariant();
        change(variant.settings);
        state.updateCurrentVariant(variant);
    }

    // Starts recording the flag and progress that `field` names on the index `indexID`.
    template <class Flag, class Value>
    void trace(const Uuid& indexID, Flag flag, Value progress)
    {
        QObject::connect(&state, &model::AppState::itemChanged, &state,
                         [=, this](model::AppState::Field, const Uuid& id) {
                             if (id != indexID) return;
                             const model::RAGIndex& index = *state.ragIndex(id);
                             if (recorded.busy.empty() || recorded.busy.back() != index.*flag)
                                 recorded.busy.push_back(index.*flag);
                             if (recorded.progress.empty() || recorded.progress.back() != index.*progress)
                                 recorded.progress.push_back(index.*progress);
                         });
    }

    std::vector<test::RecordedRequest> chatRequests() const
    {
        return server.requests("/v1/chat/completions");
    }

    const std::vector<model::TestQuestion>& questions() const { return state.selectedIndex().testQuestions; }

    test::StandInModelServer server;
    services::ScopedModelClient client{embeddingConfiguration(server)};
    model::AppState state;
    ProgressTrace recorded;
};

}  // namespace lumisk::query::testing
