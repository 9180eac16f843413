#pragma once
// Showing a file in the desktop's file manager: the freedesktop FileManager1 ShowItems call on the
// session bus, else the folder that holds the file opened with the default application.
// Returns at once; the outcome isn't reported.

#include <QString>

namespace lumisk::app {

void revealInFileManager(const QString& path);

}  // namespace lumisk::app
