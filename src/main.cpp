#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Lumisk"));
    QApplication::setApplicationName(QStringLiteral("Studio"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Lumisk Studio"));
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
