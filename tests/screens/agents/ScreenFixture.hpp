#pragma once
// A document with one agent for the agent screens' tests, with the window's undo stack, and small
// helpers that drive widgets the way a user does (click, type, pick).

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "AgentTypesFixture.hpp"
#include "model/AppState.hpp"
#include "model/UndoStack.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::test {

inline void settle()
{
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
}

// Replaces the field's text by typing, as a user does after selecting all of it.
inline void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// Picks the entry starting with `letter` by typing it on the closed picker.
inline void pick(QComboBox* picker, const char* letter)
{
    picker->setFocus();
    // A new search, not the continuation of one typed into this picker a moment ago.
    picker->view()->keyboardSearch(QString());
    QTest::keyClicks(picker, QString::fromLatin1(letter));
}

inline void click(QWidget* widget)
{
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// True when the text parses as one JSON value.
inline bool isJSON(const QString& text)
{
    QJsonParseError error{};
    QJsonDocument::fromJson((QLatin1Char('[') + text + QLatin1Char(']')).toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

class AgentDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setUndoManager(&undo);
        agentID = state.addAgent();
        state.checkpoint();
    }

    void setOutput(const AgentOutputKind& output)
    {
        state.updateAgent(agentID, [&](model::Agent& agent) { agent.output = output; });
        state.checkpoint();
    }
    const AgentOutputKind& output() const { return state.agent(agentID)->output; }

    // Ends one gesture: it must have asked for a checkpoint, which the quiet period then takes.
    void endGesture(const char* what)
    {
        settle();
        EXPECT_TRUE(state.isCheckpointPending()) << what;
        state.checkpoint();
        history.push_back(output());
    }

    // A window to put the widget under test in, shown and active so keys and shortcuts reach it.
    void show(QWidget* widget, QSize size = {900, 900})
    {
        widget->resize(size);
        widget->show();
        widget->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(widget));
        settle();
    }

    model::UndoStack undo;
    model::AppState state;
    Uuid agentID;
    std::vector<AgentOutputKind> history;
};

}  // namespace lumisk::screens::test
