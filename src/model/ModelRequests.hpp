#pragma once
// The cancel tokens of a document's model requests, one per operation and target (an index or an
// agent): every run of that operation on that target takes the same token until it is cancelled, so a
// page that is left, or a run that replaces another, cancels all of them at once; the next run gets a
// fresh token. Every token is cancelled when the document ends (its window closes).
//
// GUI thread; the tokens themselves may be checked on any thread.

#include <map>
#include <utility>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Uuid.hpp"

namespace lumisk::model {

enum class ModelOperation {
    playgroundQuestion,
    warmUp,
    evaluation,
    testQuestionDrafting,
    enrichment,
    build,
    agentRun,
    instructionRefinement,
};

class ModelRequests {
public:
    ModelRequests() = default;
    ~ModelRequests() { cancelAll(); }
    ModelRequests(const ModelRequests&) = delete;
    ModelRequests& operator=(const ModelRequests&) = delete;

    // The token a run of `operation` on `target` starts with.
    CancelToken token(ModelOperation operation, Uuid target);

    // Cancels every run of `operation` on `target` started so far.
    void cancel(ModelOperation operation, Uuid target);

    // Cancels every run; later runs get fresh tokens.
    void cancelAll();

private:
    std::map<std::pair<ModelOperation, Uuid>, CancelToken> tokens_;
};

}  // namespace lumisk::model
