/*
 * Runs the Qt file dialog that matches the requested kind and turns its answer into a list of
 * paths, so cancelling looks the same for each kind. chooseFile unpacks that list for callers that
 * want one path.
 */
#include "ui/FileChoosers.hpp"

#include <QFileDialog>
#include <QPointer>

#include "ui/DialogPlacement.hpp"

namespace lumisk::ui {

QStringList chooseFiles(const FileChoice& choice, QWidget* parent)
{
    // The chooser is gone by the time it answers, and may have taken the window with it.
    const QPointer<QWidget> window = parent ? parent->window() : nullptr;
    QStringList chosen;
    switch (choice.kind) {
        case FileChoice::Kind::openFile:
            chosen << QFileDialog::getOpenFileName(parent, choice.title, choice.startPath, choice.filter);
            break;
        case FileChoice::Kind::openFiles:
            chosen = QFileDialog::getOpenFileNames(parent, choice.title, choice.startPath, choice.filter);
            break;
        case FileChoice::Kind::saveFile:
            chosen << QFileDialog::getSaveFileName(parent, choice.title, choice.startPath, choice.filter);
            break;
        case FileChoice::Kind::folder:
            chosen << QFileDialog::getExistingDirectory(parent, choice.title, choice.startPath,
                                                        QFileDialog::ShowDirsOnly);
            break;
    }
    // A cancelled single-path dialog returns a null string, which was appended above; removing it
    // leaves the same empty list that getOpenFileNames gives.
    chosen.removeAll(QString());
    giveKeyboardTo(window);
    return chosen;
}

QString chooseFile(const FileChoice& choice, QWidget* parent)
{
    const QStringList chosen = chooseFiles(choice, parent);
    // front() needs a non-empty list. With openFiles, the paths after the first are dropped here.
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace lumisk::ui
