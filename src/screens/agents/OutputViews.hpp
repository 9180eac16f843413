#pragma once
// The read-only views of an output: the summary (one line for text, the cases, or the properties
// with their types, descriptions and nested members) and the example output under it. Both follow
// an OutputTypeModel and redraw at each change of its value. The member lists are also drawn by
// the type import sheet's preview, in its own sizes.

#include <QFont>
#include <QWidget>
#include <vector>

#include "model/AgentRecords.hpp"

class QLabel;
class QVBoxLayout;

namespace lumisk::ui {
class CodeBlock;
class SectionTitle;
}  // namespace lumisk::ui

namespace lumisk::screens {

class OutputTypeModel;

// How a member list draws its rows.
struct MemberListLook {
    QFont nameFont, typeFont, caseFont, descriptionFont;
    int listSpacing = 10;  // between properties
    int rowSpacing = 3;    // inside a property
    int caseSpacing = 6;   // between cases
    int lineSpacing = 8;   // between the texts of one line
    int nestedAbove = 4;   // above a nested list
    double ruleOpacity = 0.25;
    int descriptionLines = 0;  // the most lines a description takes; 0 for any
    QString unnamed;           // what an empty property name shows
    int depth = 0;             // how deep the rows lie; the rows add to it for their nested lists
};

// Adds the rows of the properties (or cases) to `column`. At most `budget` rows are drawn in all;
// past it one "…" line says how many were left out, so a huge definition can't stall the window.
// Each nested list is indented with a rule along it, at every depth. Names and types keep their
// first few characters and give up the rest with an ellipsis, long descriptions wrap anywhere, and
// the nested part of a top-level member scrolls sideways where the width runs out.
void addPropertyRows(QVBoxLayout* column, const std::vector<wire::AgentProperty>& properties,
                     const MemberListLook& look, int& budget);
void addCaseRows(QVBoxLayout* column, const std::vector<wire::AgentEnumCase>& cases,
                 const MemberListLook& look, int& budget);

// A symbol in `color` beside a text.
QWidget* symbolLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& color,
                     QWidget* parent = nullptr);

class OutputDefinitionSummary : public QWidget {
    Q_OBJECT

public:
    explicit OutputDefinitionSummary(OutputTypeModel* model, QWidget* parent = nullptr);
    // Every text shown, in order (what a reader of the summary sees).
    QStringList texts() const;

private:
    void rebuild();

    OutputTypeModel* model_;
    QVBoxLayout* column_;
};

class OutputExampleView : public QWidget {
    Q_OBJECT

public:
    explicit OutputExampleView(OutputTypeModel* model, QWidget* parent = nullptr);
    ui::CodeBlock* codeBlock() const { return code_; }
    QLabel* textSample() const { return textSample_; }

private:
    void refresh();

    OutputTypeModel* model_;
    ui::CodeBlock* code_;
    ui::SectionTitle* textTitle_;
    QLabel* textSample_;
    QLabel* note_;
};

}  // namespace lumisk::screens
