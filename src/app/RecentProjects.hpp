#pragma once
// The recent-projects list: absolute paths of project files in the application's settings
// (QSettings, key "recentDocuments"), newest first. Files that have gone are left out when the list
// is read, but kept in the settings. The newest entry also says where the file dialogs start. GUI
// thread.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace lumisk::app {

struct RecentProject {
    QString path;                       // absolute; the entry's identity
    std::optional<QDateTime> modified;  // the file's last content change, when it could be read
    friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

// The most entries the settings keep.
inline constexpr int kRecentDocumentLimit = 20;

// The stored paths, newest first.
QStringList recentDocumentPaths();
// Puts `path` at the front (once) and trims the list to kRecentDocumentLimit.
void noteRecentDocument(const QString& path);
// Of the first kRecentDocumentLimit stored paths, those that are absolute and name an existing file
// or folder, in order and each once, with its modification date.
std::vector<RecentProject> loadRecentProjects();

// The folder the Open and Save dialogs start in: the folder of the last project opened or saved
// (the newest stored path) while it exists, else the user's documents folder, else the home folder.
// Never the process's working directory.
QString projectStartFolder();

}  // namespace lumisk::app
