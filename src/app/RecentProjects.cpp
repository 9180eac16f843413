#include "app/RecentProjects.hpp"

#include <QFileInfo>
#include <QSettings>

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
    std::vector<RecentProject> projects;
    for (const QString& path : recentDocumentPaths()) {
        const QFileInfo info(path);
        if (!info.exists()) continue;
        RecentProject project{path, std::nullopt};
        const QDateTime modified = info.lastModified();
        if (modified.isValid()) project.modified = modified;
        projects.push_back(std::move(project));
    }
    return projects;
}

}  // namespace lumisk::app
