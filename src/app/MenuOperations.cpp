#include "app/MenuOperations.hpp"

#include "knowledge/SourceOperations.hpp"

namespace lumisk::app::MenuOperations {

using model::AppState;

void build(AppState& state) { knowledge::rescanSources(state); }

// The query operations below are waiting for their subsystem; until it provides them the items
// keep their enabling rules and their choice does nothing.
void warmUpModel(AppState&) {}
void runPlaygroundQuery(AppState&) {}
void runEvaluation(AppState&) {}
void draftTestQuestions(AppState&, int) {}
void duplicateVariant(AppState&) {}

bool hasCurrentChunks(const AppState& state)
{
    const model::RAGIndex& index = state.selectedIndex();
    for (const auto& source : index.sources)
        if (!index.chunks(source.id).empty()) return true;
    return false;
}

bool canAsk(const AppState& state)
{
    return state.currentVariant().settings.index != model::IndexKind::spotlight && hasCurrentChunks(state);
}

}  // namespace lumisk::app::MenuOperations
