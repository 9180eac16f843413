#include "app/RecentProjects.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace lumisk::app {

namespace {
const QString kRecentDocumentsKey = QStringLiteral("recentDocuments");
}

QStringList recentDocumentPaths()
{
    return QSettings().value(kRecentDocumentsKey).toStringList();
}

void noteRecentDocument(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = recentDocumentPaths();
    paths.removeAll(absolute);
    paths.prepend(absolute);
    while (paths.size() > kRecentDocumentLimit) paths.removeLast();
    QSettings().setValue(kRecentDocumentsKey, paths);
}

std::vector<RecentProject> loadRecentProjects()
{
    // The settings file is outside input: only the first kRecentDocumentLimit entries are looked at
    // (each costs a file lookup on the GUI thread), and relative or repeated ones are skipped.
    std::vector<RecentProject> projects;
    QStringList seen;
    for (const QString& path : recentDocumentPaths().mid(0, kRecentDocumentLimit)) {
        if (!QDir::isAbsolutePath(path) || seen.contains(path)) continue;
        seen.append(path);
        const QFileInfo info(path);
        if (!info.exists()) continue;
        RecentProject project{path, std::nullopt};
        const QDateTime modified = info.lastModified();
        if (modified.isValid()) project.modified = modified;
        projects.push_back(std::move(project));
    }
    return projects;
}

QString projectStartFolder()
{
    // A file dialog given a folder that is missing falls back to the working directory: only
    // folders that exist are handed on.
    const QString last = recentDocumentPaths().value(0);
    if (QDir::isAbsolutePath(last)) {
        const QFileInfo folder(QFileInfo(last).absolutePath());
        if (folder.isDir()) return folder.absoluteFilePath();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return QDir(documents).absolutePath();
    return QDir::homePath();
}

}  // namespace lumisk::app
