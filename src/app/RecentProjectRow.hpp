#pragma once
// A row of the welcome window's recent projects: a box symbol, the file's name without its
// extension over its folder (home shortened to "~", cut in the middle when long), and the date
// the file last changed when it is known. The tooltip is the file's full path.

#include <QWidget>

#include "app/RecentProjects.hpp"

class QLabel;

namespace lumisk::app {

class RecentProjectRow : public QWidget {
    Q_OBJECT

public:
    RecentProjectRow(const RecentProject& project, const QDateTime& now, QWidget* parent = nullptr);

    const RecentProject& project() const { return project_; }
    QString nameText() const;
    QString folderText() const { return folder_; }
    QString dateText() const;  // empty without a date

    // The folder of `path` with the home folder written "~".
    static QString abbreviatedFolder(const QString& path);

private:
    RecentProject project_;
    QString folder_;
    QLabel* name_;
    QLabel* location_;
    QLabel* date_ = nullptr;
};

}  // namespace lumisk::app
