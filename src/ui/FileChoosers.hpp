#pragma once
// The system's file and folder choosers, run modal over a window. Every chooser of the studio goes
// through here: chosen or cancelled, the window it was asked over has the keyboard again (without
// a window manager nothing else gives it back, and the window's menus and shortcuts stayed dead
// until it was clicked). GUI thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace lumisk::ui {

struct FileChoice {
    enum class Kind { openFile, openFiles, saveFile, folder };
    Kind kind = Kind::openFile;
    QString title;
    QString startPath;  // the folder, or the file, the chooser starts at; empty for its default
    QString filter;     // "Name (*.ext);;…", files only
};

// The chosen paths: one for a file to open or save and for a folder, any number for openFiles;
// none when cancelled.
QStringList chooseFiles(const FileChoice& choice, QWidget* parent);

// The one path chosen, or empty when cancelled.
QString chooseFile(const FileChoice& choice, QWidget* parent);

}  // namespace lumisk::ui
