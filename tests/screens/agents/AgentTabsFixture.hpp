#pragma once
// A document with one agent whose runs go to the scripted stand-in model server over loopback, and
// a knowledge index to attach to it, for the Playground and Evaluation tabs' tests.

#include <QPlainTextEdit>
#include <chrono>
#include <optional>

#include "ScreenFixture.hpp"
#include "model/RAGIndex.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::screens::test {

using lumisk::test::ScriptedReply;

inline model::DocumentChunk chunkOf(std::string text, std::vector<std::string> breadcrumb, std::int64_t index,
                                    std::int64_t tokenCount = 10)
{
    model::DocumentChunk chunk;
    chunk.text = std::move(text);
    chunk.breadcrumb = std::move(breadcrumb);
    chunk.tokenCount = tokenCount;
    chunk.index = index;
    return chunk;
}

class AgentTabsFixture : public AgentDocument {
protected:
    void SetUp() override
    {
        AgentDocument::SetUp();
        ASSERT_TRUE(server.listening());
        useServer();
    }

    void TearDown() override
    {
        client.reset();
        AgentDocument::TearDown();
    }

    void useServer() { useConfiguration(lumisk::test::standInConfiguration(server)); }
    void useClosedPort()
    {
        llm::ModelConfiguration down = lumisk::test::standInConfiguration(server);
        down.baseURL = lumisk::test::closedPortURL();
        useConfiguration(down);
    }
    void useConfiguration(llm::ModelConfiguration configuration)
    {
        client.reset();
        client.emplace(std::move(configuration));
    }

    // Puts one source holding `chunks` in the selected index, named `indexName`, has the variant search
    // it by `kind` (keyword unless told) and attaches it to the agent, `topK` chunks at the most.
    void attachChunkIndex(const std::string& indexName, const std::string& sourceName,
                          model::ChunkList chunks, std::int64_t topK,
                          model::IndexKind kind = model::IndexKind::keyword)
    {
        model::SourceDocument source;
        source.name = sourceName;
        source.chunkCount = static_cast<std::int64_t>(chunks.size());
        state.updateSelectedIndex([&](model::RAGIndex& index) {
            index.name = indexName;
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        });
        model::Variant variant = state.currentVariant();
        variant.settings.index = kind;
        state.updateCurrentVariant(variant);
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = state.selectedIndex().id;
        attachment.topK = topK;
        state.updateAgent(agentID, [&](model::Agent& agent) { agent.ragAttachments = {attachment}; });
    }

    // Types into a multi-line editor at its end, as a user does.
    static void typeText(QPlainTextEdit* editor, const QString& text)
    {
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(editor, Qt::Key_Return);  // line breaks are keys of their own
            QTest::keyClicks(editor, lines[i]);
        }
        settle();
    }

    // Runs the event loop until `holds()`; false when it didn't within a generous bound.
    static bool eventually(const std::function<bool()>& holds)
    {
        const bool held = lumisk::test::holdsWithin(std::chrono::seconds(30), holds);
        settle();
        return held;
    }

    std::vector<lumisk::test::RecordedRequest> chats() const
    {
        return server.requests("/v1/chat/completions");
    }

    lumisk::test::StandInModelServer server;
    std::optional<services::ScopedModelClient> client;
};

}  // namespace lumisk::screens::test
