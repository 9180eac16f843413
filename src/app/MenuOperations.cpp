/*
 * Passes each command on to the knowledge or query subsystem with the caller's document and keeps
 * no state of its own; hasCurrentChunks is the one reading worked out here.
 */
#include "app/MenuOperations.hpp"

#include "knowledge/SourceOperations.hpp"
#include "query/Evaluation.hpp"
#include "query/Playground.hpp"
#include "query/TestQuestions.hpp"
#include "query/WarmUp.hpp"

namespace lumisk::app::MenuOperations {

using model::AppState;

void build(AppState& state)
{
    knowledge::rescanSources(state);
}
void warmUpModel(AppState& state)
{
    query::warmUpModel(state);
}
void runPlaygroundQuery(AppState& state)
{
    query::runPlaygroundQuery(state);
}
void runEvaluation(AppState& state)
{
    query::runEvaluation(state);
}
void draftTestQuestions(AppState& state, int count)
{
    query::draftTestQuestions(state, count);
}
void duplicateVariant(AppState& state)
{
    query::duplicateVariant(state);
}

bool hasCurrentChunks(const AppState& state)
{
    const model::RAGIndex& index = state.selectedIndex();
    // Stops at the first source that has a chunk; an index with no sources, or whose sources are
    // all empty, gives false.
    for (const auto& source : index.sources)
        if (!index.chunks(source.id).empty()) return true;
    return false;
}

bool canAsk(const AppState& state)
{
    return query::canAsk(state);
}

}  // namespace lumisk::app::MenuOperations
