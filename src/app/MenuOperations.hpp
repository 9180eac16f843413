#pragma once
// The one door from the shell's commands (menus, top bar, project page) to the subsystems'
// operations on a document, and the readings their enabling rules need. GUI thread; each returns
// at once (long work runs in the operation's own task).

#include "model/AppState.hpp"

namespace lumisk::app::MenuOperations {

// Build and Re-scan Sources: re-read and re-chunk every source of the selected index, then enrich
// and build.
void build(model::AppState& state);

void warmUpModel(model::AppState& state);
void runPlaygroundQuery(model::AppState& state);
void runEvaluation(model::AppState& state);
void draftTestQuestions(model::AppState& state, int count);
void duplicateVariant(model::AppState& state);

// The selected index has at least one chunk under one of its sources. Cheap: copies nothing.
bool hasCurrentChunks(const model::AppState& state);
// A question can be asked: the current variant's index isn't Spotlight and there are chunks.
bool canAsk(const model::AppState& state);

}  // namespace lumisk::app::MenuOperations
