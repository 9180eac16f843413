// A project window's model requests: the window stays usable while one hangs, and closing the window
// ends it.
#include <QLineEdit>
#include <QPointer>
#include <chrono>

#include "ShellFixture.hpp"
#include "query/Playground.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::app::test {
namespace {

using namespace std::chrono_literals;
using lumisk::test::ScriptedReply;
using model::AppState;

TEST_F(ShellFixture, ClosingTheWindowEndsAHangingQuestionAndTheWindowStaysUsableMeanwhile)
{
    lumisk::test::StandInModelServer server;
    services::ScopedModelClient client(lumisk::test::standInConfiguration(server));
    server.enqueue(ScriptedReply::keepAliveOnly());

    QPointer<ProjectWindow> window(newWindow());
    AppState* state = window->appState();
    model::SourceDocument source;
    source.name = "fruit.md";
    model::DocumentChunk chunk;
    chunk.text = "bananas grow in tropical climates";
    chunk.breadcrumb = {"Fruit"};
    chunk.index = 1;
    state->updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources.push_back(source);
        index.chunksByDocument[source.id] = model::ChunkList{chunk};
        index.playgroundQuestion = "Where do bananas grow?";
    });
    const Uuid asked = state->selectedIndex().id;

    auto done = lumisk::test::whenDone(query::startPlaygroundQuery(*state));
    ASSERT_TRUE(
        lumisk::test::holdsWithin(10s, [&] { return !server.requests("/v1/chat/completions").empty(); }));

    // The request hangs on keep-alives; typing in the window still reaches the document.
    QLineEdit* name = ragWorkspace(window)->nameField();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Atlas"));
    EXPECT_EQ(state->selectedIndex().name, "Atlas");
    EXPECT_TRUE(state->ragIndex(asked)->isAsking);
    EXPECT_FALSE(*done);

    answers = {QStringLiteral("Don't Save")};
    window->close();
    EXPECT_TRUE(lumisk::test::holdsWithin(10s, [&] { return window.isNull(); }));
    // The request ends with the window: the question's task finishes and the model pool is idle.
    EXPECT_TRUE(lumisk::test::holdsWithin(10s, [&] { return *done; }));
    EXPECT_TRUE(
        lumisk::test::holdsWithin(10s, [] { return services::modelThreadPool()->activeThreadCount() == 0; }));
    EXPECT_EQ(server.requests("/v1/chat/completions").size(), 1u);
}

}  // namespace
}  // namespace lumisk::app::test
