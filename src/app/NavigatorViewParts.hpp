#pragma once
// The navigator's widgets, laid out: the header (monogram and project name), the tab bar, the item
// section (its title and count over the empty state, the no-match line or the rows, which draw
// themselves) and the bottom bar (create button and filter). Building them wires nothing to what they
// do; the view does that, and fills them.

#include <array>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace lumisk::app {

class NavigatorViewParts {
public:
    static constexpr int kWidth = 240;

protected:
    // Builds the parts into `view`, which is kWidth wide.
    void buildParts(QWidget* view);

    QLabel* monogram_ = nullptr;
    QLabel* projectName_ = nullptr;
    std::array<QToolButton*, 4> tabButtons_{};
    QLabel* sectionTitle_ = nullptr;
    QLabel* sectionCount_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QToolButton* emptyCreate_ = nullptr;
    QLabel* noMatch_ = nullptr;
    QListWidget* list_ = nullptr;
    QToolButton* plus_ = nullptr;
    QLabel* filterIcon_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QToolButton* clearFilter_ = nullptr;

private:
    QWidget* buildHeader(QWidget* view);
    QWidget* buildTabBar(QWidget* view);
    QWidget* buildItemSection(QWidget* view);
    QWidget* buildBottomBar(QWidget* view);
};

}  // namespace lumisk::app
