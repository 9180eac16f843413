#pragma once
// The Project page: the project's name, an overview of the selected index whose figures open the
// pages that deal with them, and the danger zone that resets the project. Every change goes through
// the document and is undone like any other edit.

#include <QPointer>
#include <QScrollArea>
#include <map>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumisk::app {
class CommandActions;
}  // namespace lumisk::app

namespace lumisk::screens {

class ProjectView : public QScrollArea {
    Q_OBJECT

public:
    explicit ProjectView(model::AppState* state, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    // The overview row titled `title` ("Sources", "Last build", …): its button (null for the rows
    // that open nothing) and its value label.
    QPushButton* overviewButton(const QString& title) const;
    QLabel* overviewValue(const QString& title) const;
    bool hasOverviewRow(const QString& title) const;
    QPushButton* resetButton() const { return reset_; }

private:
    model::ChangeWatcher* watcher_ = nullptr;
    app::CommandActions* commands_ = nullptr;
    QWidget* buildIdentity();
    QWidget* buildOverview();
    QWidget* buildDangerZone();
    void refresh();

    struct Row {
        QWidget* widget = nullptr;
        QPushButton* button = nullptr;
        QLabel* value = nullptr;
    };
    Row addRow(QLayout* layout, const QString& title, std::optional<model::AppTab> opens);

    QPointer<model::AppState> state_;
    QLineEdit* name_ = nullptr;
    std::map<QString, Row> rows_;
    QPushButton* reset_ = nullptr;
};

}  // namespace lumisk::screens
