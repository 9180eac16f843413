// Cancelling enrichment and the build while their request hangs (keep-alives on a chat request, an
// embedding reply dripped one byte at a time): the request ends, the model pool goes idle, the busy
// flag is cleared, and the run stores nothing more and records no build.
#include <chrono>
#include <functional>

#include "EnrichmentFixture.hpp"
#include "knowledge/Build.hpp"
#include "knowledge/Enrichment.hpp"

namespace lumisk::knowledge {
namespace {

using namespace std::chrono_literals;
using model::ModelOperation;
using test::ScriptedReply;
using testing::EnrichmentFixture;
using testing::makeChunk;

class CancelTest : public EnrichmentFixture {};

TEST_F(CancelTest, CancelledEnrichmentOrBuildEndsItsRequestAndRecordsNothing)
{
    // One run to cancel: the settings that make it send its request, the path and reply that leave
    // that request hanging, and the call that starts it. Both runs go through the same checks
    // below.
    struct Case {
        const char* name;
        ModelOperation operation;
        std::function<void(model::BuildSettings&)> settings;
        const char* hangingPath;
        ScriptedReply hanging;
        std::function<QCoro::Task<>(model::AppState&)> start;
    };
    ScriptedReply dripped = ScriptedReply::text("");
    dripped.dripSeconds = 0.5;
    const Case cases[] = {
        {"enrichment", ModelOperation::enrichment,
         [](model::BuildSettings& s) {
             s.index = model::IndexKind::vector;
             s.enrichments = {model::Enrichment::contextualNotes};
         },
         "/v1/chat/completions", ScriptedReply::keepAliveOnly(),
         [](model::AppState& state) { return startEnrichments(state); }},
        {"build", ModelOperation::build,
         [](model::BuildSettings& s) {
             s.index = model::IndexKind::vector;
             s.enrichments.clear();
         },
         "/v1/embeddings", dripped, [](model::AppState& state) { return build(state); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one state and server, so the chunks of the case before are cleared.
        // Left in place, they would send requests of their own and break the count of one below.
        state.updateSelectedIndex([](model::RAGIndex& index) {
            index.sources.clear();
            index.chunksByDocument.clear();
        });
        const Uuid source =
            addSource("a.md", {makeChunk("The installer copies the program into your home folder."),
                               makeChunk("The application checks for updates at start.")});
        changeSettings(c.settings);
        // Empties the request log before the run starts. The settings decide which path is asked,
        // and the reply must be queued before the run can ask for it.
        server.clearRequests();
        server.enqueue(c.hangingPath, c.hanging);

        auto done = test::whenDone(c.start(state));
        // Cancels only once the server has received the request; cancelled earlier, the run might
        // end without ever sending one, and the test would prove nothing about ending a request
        // under way.
        ASSERT_TRUE(test::holdsWithin(10s, [&] { return !server.requests(c.hangingPath).empty(); }));
        EXPECT_FALSE(*done);  // hanging
        state.modelRequests().cancel(c.operation, state.selectedIndex().id);

        EXPECT_TRUE(test::holdsWithin(10s, [&] { return *done; }));
        // The task's end doesn't tell that the worker thread has let go of its request, so the
        // pool is waited for separately.
        EXPECT_TRUE(
            test::holdsWithin(10s, [] { return services::modelThreadPool()->activeThreadCount() == 0; }));
        // Requests to /v1/models are left out of the count; the 1 that remains is the hanging
        // request itself.
        EXPECT_EQ(server.requests().size() - server.requests("/v1/models").size(), 1u);  // nothing more asked
        const model::RAGIndex& index = state.selectedIndex();
        EXPECT_FALSE(index.isEnriching);
        EXPECT_FALSE(index.enrichProgress);
        for (const auto& chunk : index.chunks(source)) {
            EXPECT_FALSE(chunk.contextualNote);
            EXPECT_FALSE(chunk.embedding);
        }
        // Holds for the enrichment too, which comes first: neither run may leave a build record
        // behind.
        EXPECT_EQ(state.project().lastBuiltDescription, "Not built yet");
        EXPECT_FALSE(state.project().lastBuildFinishedAt);
    }
}

}  // namespace
}  // namespace lumisk::knowledge
