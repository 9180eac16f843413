#pragma once
// Showing a file in the desktop's file manager: the freedesktop FileManager1 ShowItems call on the
// session bus, else the folder that holds the file opened with the default application.
// Returns at once; the outcome isn't reported.

#include <QString>
#include <string>

namespace lumisk::app {

void revealInFileManager(const QString& path);

// Opens a file with the desktop's default application. The path is bytes, percent-encoded into the
// URL, so that a name that isn't UTF-8 still names its file.
void openWithDefaultApplication(const std::string& path);

}  // namespace lumisk::app
