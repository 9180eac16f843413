// An alert lies inside its window and the screen: a message holding a long path is placed once it
// has its size, centred over a maximised project window, with its button in sight. Screenshots of
// each screen (into $LUMISK_SHOTS_DIR when set, else the build folder's screenshots/).

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/ShellFixture.hpp"
#include "support/Screenshots.hpp"

namespace lumisk::app::test {
namespace {

// A folder path of `length` characters, in folders of a dozen characters or so.
QString longPath(int length)
{
    QString path = QStringLiteral("/home/user");
    for (int folder = 1; path.size() < length; ++folder)
        path += QStringLiteral("/exports-%1").arg(folder, 3, 10, QLatin1Char('0'));
    path.truncate(length - 8);
    return path + QStringLiteral("/DocsRAG");
}

TEST_F(ShellFixture, ALongAlertLiesInsideItsWindowAndTheScreen)
{
    Alerts::setResponder({});  // the real message box
    const QString destination = longPath(250);
    ASSERT_EQ(destination.size(), 250);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    for (QScreen* screen : screens) {
        SCOPED_TRACE(utf8(screen->name()));
        const QRect area = screen->availableGeometry();
        ProjectWindow* window = newWindow();
        window->move(area.topLeft());
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        settle();
        ASSERT_EQ(window->screen(), screen);
        const QRect inside = window->frameGeometry().intersected(area);

        int inspected = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            poll.stop();
            ++inspected;
            settle();
            EXPECT_TRUE(inside.contains(box->frameGeometry()))
                << box->frameGeometry().x() << "," << box->frameGeometry().y() << " "
                << box->frameGeometry().width() << "x" << box->frameGeometry().height();
            QPushButton* ok = nullptr;
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("OK")) ok = button;
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isVisible());
            EXPECT_TRUE(inside.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().isEmpty() || !label->isVisible()) continue;
                EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                    << utf8(label->text().left(30));
            }
            const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            EXPECT_TRUE(shot.save(
                lumisk::test::shotFile(QStringLiteral("alert-long-path-") + screen->name().toLower())));
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        poll.start(10);
        AlertSpec spec;
        spec.kind = AlertSpec::Kind::information;
        spec.text = QStringLiteral("Package generated");
        spec.informativeText = destination;
        spec.buttons = {QStringLiteral("OK")};
        spec.cancelButton = 0;
        EXPECT_EQ(Alerts::run(spec, window->content()), 0);
        poll.stop();
        EXPECT_EQ(inspected, 1);
        window->close();
        settle();
    }
}

}  // namespace
}  // namespace lumisk::app::test
