#pragma once
// The build: sentence embeddings for the chunks that lack one (Vector and Hybrid indexes), then the
// project's build record ("Build Succeeded", the time, the settings built with) and an undo
// checkpoint. GUI thread.
//
// Embeddings are requests to the local model server, so the build is a coroutine: it embeds one
// source at a time (the client sends batches), with the model configured for the source's language,
// and writes each source's vectors back to the index it started on. A server that can't be reached,
// or no embedding model for a language, leaves those chunks without embeddings; the build still
// succeeds. When the window's state is destroyed or the index removed meanwhile, the build stops
// without writing anything further (and records nothing); so does a build cancelled through
// modelRequests() (build, the index's id) or by closing the window.

#include <QCoro/QCoroTask>
#include <QPointer>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Uuid.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::knowledge {

// Builds the selected index. The task ends when the build record is written; dropping it doesn't
// stop the build.
QCoro::Task<> build(model::AppState& state);
// Builds the index `indexID`, with the settings of its current variant as they are now.
QCoro::Task<> build(QPointer<model::AppState> state, Uuid indexID);

// The embedding step alone, for the selected index / for the index `indexID`.
QCoro::Task<> buildEmbeddings(model::AppState& state);
QCoro::Task<> buildEmbeddings(QPointer<model::AppState> state, Uuid indexID);

}  // namespace lumisk::knowledge
