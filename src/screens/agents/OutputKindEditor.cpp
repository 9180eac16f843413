/*
 * Shows a model's output as a header, a summary card and an example, and opens a sheet to change
 * it. The sheet works on its own draft; on save its callback puts the result into the model with
 * replaceOutput(), and the model's signals then refresh the header. The summary and example views
 * are given the same model, so nothing is passed between the widgets here.
 */
#include "screens/agents/OutputKindEditor.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "screens/agents/AgentCards.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/OutputViews.hpp"
#include "screens/agents/PropertyKinds.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

OutputKindEditor::OutputKindEditor(OutputTypeModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    icon_ = new QLabel(this);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Fonts::systemFont(14, QFont::DemiBold));
    edit_ = new QPushButton(Icons::icon(QStringLiteral("pencil"), Colors::primary()), tr("Edit"), this);
    edit_->setToolTip(plainToolTip(tr("Edit the output, or import it from a Swift @Generable type.")));
    header->addWidget(icon_);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(edit_);
    column->addLayout(header);

    card_ = new CardFrame(14, 10, this);
    summary_ = new OutputDefinitionSummary(model_, card_);
    card_->contentLayout()->addWidget(summary_);
    column->addWidget(card_);
    example_ = new OutputExampleView(model_, this);
    column->addWidget(example_);

    connect(edit_, &QPushButton::clicked, this, &OutputKindEditor::openEditor);
    connect(card_, &CardFrame::doubleClicked, this, &OutputKindEditor::openEditor);
    connect(model_, &OutputTypeModel::outputChanged, this, &OutputKindEditor::refreshHeader);
    connect(model_, &QAbstractItemModel::modelReset, this, &OutputKindEditor::refreshHeader);
    refreshHeader();
}

OutputEditorSheet* OutputKindEditor::editorSheet() const
{
    return sheet_;
}

void OutputKindEditor::refreshHeader()
{
    const auto& output = model_->output();
    setTextIfChanged(title_, outputSummaryTitle(output));
    icon_->setPixmap(Icons::pixmap(outputSummarySymbol(output), 14, Colors::primary()));
    // A pixmap can't be asked which symbol it was drawn from, so the name is kept beside it as a
    // property.
    icon_->setProperty("symbol", outputSummarySymbol(output));
}

void OutputKindEditor::openEditor()
{
    // One sheet at a time: sheet_ holds a value until the sheet is deleted after closing, and a
    // further click or double-click meanwhile does nothing.
    if (sheet_) return;
    // A fresh sheet each time, on the definition as it is now.
    QPointer<OutputTypeModel> model = model_;
    // The callback holds a QPointer to the model instead of using this, so a save after the model
    // is gone is dropped. Cancelling never calls it, which leaves the model untouched.
    sheet_ = new OutputEditorSheet(
        model_->output(),
        [model](const wire::AgentOutputKind& saved) {
            if (model) model->replaceOutput(saved);
        },
        this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->open();
}

}  // namespace lumisk::screens
