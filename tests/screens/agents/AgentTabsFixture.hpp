#pragma once
// A document with one agent whose runs go to the scripted stand-in model server over loopback, for
// the Playground and Evaluation tabs' tests.

#include <QPlainTextEdit>
#include <chrono>
#include <optional>

#include "ScreenFixture.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::screens::test {

using lumisk::test::ScriptedReply;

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
