// Text is never cut at an edge: alerts as wide as their text within the window, a name field that
// shows a long name's start and "…", a status badge with room for its label in the Sources table,
// and a stage bar that follows its width. Every expectation comes from the metrics of the fonts the
// test gets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <climits>
#include <optional>

#include "screens/knowledge/PlaygroundPageParts.hpp"
#include "screens/knowledge/SourcesPageTable.hpp"
#include "screens/knowledge/StatusBadges.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "ui/Alerts.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::ui::test {
namespace {

// The "Package generated" alert over a window: its path on one line where the window leaves room,
// wide enough for its title beside the window manager's buttons, and never wider than the window; a
// path longer than the window wraps inside the alert.
TEST(Alerts, AreAsWideAsTheirTextWithinTheWindow)
{
    QWidget window;
    window.resize(1100, 659);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AlertSpec spec;
    spec.kind = AlertSpec::Kind::information;
    spec.text = QStringLiteral("Package generated");
    spec.buttons = {QStringLiteral("OK")};
    spec.cancelButton = 0;
    const QString folder =
        QStringLiteral("/home/maren/Lumisk Projects/Exports/SupportHandbookRAG/SupportHandbookRAG");
    QString farFolder = QStringLiteral("/home/maren");
    while (QFontMetrics(QApplication::font()).horizontalAdvance(farFolder) < 2 * window.width())
        farFolder += QStringLiteral("/SupportHandbookExports");

    for (const auto& [path, name] :
         {std::pair{folder, QStringLiteral("alert-package-generated")},
          std::pair{farFolder, QStringLiteral("alert-package-generated-long-path")}}) {
        SCOPED_TRACE(utf8(name));
        spec.informativeText = path;
        std::vector<QPushButton*> buttons;
        const std::unique_ptr<QMessageBox> box = Alerts::makeBox(spec, &window, buttons);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        QApplication::processEvents();
        auto* explanation = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(explanation, nullptr);
        const QFontMetrics metrics(explanation->font());
        // The lines the path takes at the label's width.
        const int lines = metrics
                              .boundingRect(QRect(0, 0, explanation->contentsRect().width(), INT_MAX / 2),
                                            Qt::TextWordWrap, explanation->text())
                              .height() /
                          metrics.lineSpacing();
        if (path == folder) {
            EXPECT_GE(explanation->width(), metrics.horizontalAdvance(path));
            EXPECT_EQ(lines, 1);
        } else {
            EXPECT_GE(lines, 2);
        }
        const QFontMetrics boxMetrics(box->font());
        EXPECT_GE(box->width(), boxMetrics.horizontalAdvance(QApplication::applicationDisplayName()) +
                                    8 * boxMetrics.height());
        EXPECT_LE(box->width(), window.width());
        EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
        EXPECT_EQ(lumisk::test::textPastRightEdge(box.get()), std::vector<std::string>{});
        EXPECT_TRUE(box->grab().toImage().save(lumisk::test::shotFile(name)));
        box->close();
    }
}

// Out of focus, a long name shows its start and ends in "…" within the field; a short one is shown
// whole.
TEST(NameField, ShowsTheStartOfALongName)
{
    QWidget holder;
    auto* field = new NameField(&holder);
    field->setFrame(false);
    field->resize(220, field->sizeHint().height());
    const QString name =
        QStringLiteral("Customer support handbook, every product line and every region, 2026 edition");
    field->setText(name);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    ASSERT_GT(field->fontMetrics().horizontalAdvance(name), field->textArea().width());
    EXPECT_TRUE(field->isElided());
    const QString shown = field->shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << utf8(shown);
    EXPECT_TRUE(name.startsWith(shown.left(shown.size() - 1))) << utf8(shown);
    EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->textArea().width());
    EXPECT_EQ(field->text(), name);
    field->setText(QStringLiteral("Handbook"));
    EXPECT_FALSE(field->isElided());
    EXPECT_EQ(field->shownText(), QStringLiteral("Handbook"));
}

// A source's longest status labels fit the Sources table's status room at its narrowest row.
TEST(SourcesTable, StatusBadgesHaveRoomForTheirLabels)
{
    using screens::SourceRowDelegate;
    for (const model::SourceStatus& status :
         {model::SourceStatus::emptyPage(14), model::SourceStatus::emptyPage(9999),
          model::SourceStatus::oversized(9999)}) {
        const screens::StatusBadge badge(status);
        SCOPED_TRACE(utf8(badge.text()));
        EXPECT_GE(SourceRowDelegate::statusWidth(), badge.sizeHint().width());
    }
    EXPECT_EQ(SourceRowDelegate::minimumRowWidth(SourceRowDelegate::kTypeWidth),
              2 * SourceRowDelegate::kPadX + SourceRowDelegate::kDocumentWidth +
                  SourceRowDelegate::kTypeWidth + SourceRowDelegate::kChunksWidth +
                  SourceRowDelegate::kTokensWidth + SourceRowDelegate::statusWidth() +
                  4 * SourceRowDelegate::kColumnGap);
}

// The TYPE, CHUNKS and TOKENS columns widen for long page counts and counts, so each text shows
// whole; the table's least width stays that of plain rows, and rows wider than the view scroll
// sideways inside it rather than widening the window.
TEST(SourcesTable, ColumnsWidenForTheirTextsAndWideRowsScrollSideways)
{
    using screens::SourceRowDelegate;
    using screens::SourceTableModel;
    struct Case {
        const char* name;
        std::optional<std::int64_t> pages;
        std::int64_t chunks;
        std::int64_t tokens;
    };
    const Case cases[] = {
        {"small counts", 12, 3, 900},
        {"a long page count", 123456789, 3, 900},
        {"ten-digit chunks", std::nullopt, 1234567890, 900},
        {"the largest counts", INT64_MAX, INT64_MAX, INT64_MAX},
        {"the lowest counts", INT64_MIN, INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screens::SourceTableView view;
        auto* table = new SourceTableModel(&view);
        view.setModel(table);
        view.setItemDelegate(new SourceRowDelegate(&view));
        model::SourceDocument source;
        source.name = "Handbook.pdf";
        source.type = model::SourceType::pdf;
        source.pageCount = c.pages;
        source.chunkCount = c.chunks;
        source.tokenCount = c.tokens;
        table->setSources({source}, std::nullopt);

        const QFontMetrics metrics(SourceRowDelegate::rowFont());
        const auto whole = [&](const QString& text, int width) {
            return metrics.elidedText(text, Qt::ElideRight, width) == text;
        };
        EXPECT_TRUE(whole(screens::sourceTypeLabel(source), table->typeWidth()));
        EXPECT_TRUE(whole(QString::number(c.chunks), table->chunksWidth()));
        EXPECT_TRUE(whole(QString::number(c.tokens), table->tokensWidth()));
        EXPECT_GE(table->chunksWidth(), SourceRowDelegate::kChunksWidth);
        EXPECT_GE(table->tokensWidth(), SourceRowDelegate::kTokensWidth);

        // The least width is that of plain rows, whatever the counts.
        const int plain = SourceRowDelegate::minimumRowWidth(SourceTableModel::plainTypeWidth()) +
                          view.verticalScrollBar()->sizeHint().width();
        EXPECT_EQ(view.minimumSizeHint().width(), plain);

        // At that width, a row wider than the view scrolls sideways to its end.
        const int row = SourceRowDelegate::minimumRowWidth(table->typeWidth(), table->chunksWidth(),
                                                           table->tokensWidth());
        view.resize(plain, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
        const int room = view.viewport()->width();
        if (row > room) {
            EXPECT_TRUE(view.horizontalScrollBar()->isVisible());
            EXPECT_GE(view.horizontalScrollBar()->maximum(), row - room);
        } else {
            EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
        }
    }
}

// The stage bar's segments end at the bar's end at every width it is given, gaps included.
TEST(SegmentBar, FillsItsWidthAfterAResize)
{
    screens::SegmentBar bar(1);
    bar.setSegments({{0.1, Qt::blue}, {0.2, Qt::darkBlue}, {0.3, Qt::magenta}, {0.4, Qt::red}});
    for (const int width : {300, 1200, 480}) {
        bar.resize(width, 10);
        const std::vector<QRectF> rects = bar.segmentRects();
        ASSERT_EQ(rects.size(), 4u);
        EXPECT_NEAR(rects.back().right(), width, 0.01) << width;
        for (std::size_t i = 1; i < rects.size(); ++i)
            EXPECT_NEAR(rects[i].left() - rects[i - 1].right(), 1, 0.01);
    }
}

}  // namespace
}  // namespace lumisk::ui::test
