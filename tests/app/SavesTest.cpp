// Saves that respect the file on disk: a file another program (or another studio) changed since the
// window read it is never overwritten without asking; saving goes through a symlink and keeps the
// file's mode.

#include <sys/stat.h>

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <filesystem>
#include <functional>

#include "ShellFixture.hpp"
#include "model/ProjectFile.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;

class SavesFixture : public ShellFixture {
protected:
    // A window with a project named `name`, saved to `file`.
    ProjectWindow* savedWindow(const QString& file, const std::string& name)
    {
        ProjectWindow* window = newWindow();
        window->appState()->renameProject(name);
        EXPECT_TRUE(run(studio->documents()->saveDocumentTo(window, file)));
        EXPECT_FALSE(window->isModified());
        return window;
    }

    // Another program saves the project under a new name, as editors do: a new file renamed over it.
    std::string saveElsewhere(const QString& file, const std::string& name)
    {
        auto project = model::readProjectFile(utf8(file));
        EXPECT_TRUE(project.ok());
        project->project.name = name;
        project->agents.clear();
        const auto temp = folder.file("elsewhere.tmp");
        EXPECT_TRUE(model::writeProjectFile(temp, *project));
        fs::rename(temp, utf8(file));
        return lumisk::test::readFile(utf8(file));
    }

    std::string nameOnDisk(const QString& file)
    {
        auto project = model::readProjectFile(utf8(file));
        return project ? project->project.name : std::string("(unreadable)");
    }

    bool save(ProjectWindow* window) { return run(studio->documents()->saveDocument(window)); }

    static QString changedQuestion(const QString& fileName)
    {
        return QStringLiteral("The file \u201c") + fileName +
               QStringLiteral("\u201d has been changed by another application.");
    }
};

TEST_F(SavesFixture, ASaveOverAFileAnotherProgramChangedAsksAndEachAnswerDoesWhatItSays)
{
    struct Case {
        QString answer;
        bool written;
        std::function<void(ProjectWindow*, const QString& file, const std::string& theirs)> then;
    };
    const Case cases[] = {
        {QStringLiteral("Save Anyway"), true,
         [this](ProjectWindow* window, const QString& file, const std::string&) {
             EXPECT_EQ(nameOnDisk(file), "Mine, edited");
             EXPECT_FALSE(window->isModified());
             // The file is the window's own again: the next save asks nothing.
             window->appState()->addTool();
             EXPECT_TRUE(save(window));
             EXPECT_EQ(alerts.size(), 1u);
         }},
        {QStringLiteral("Revert"), false,
         [this](ProjectWindow* window, const QString& file, const std::string& theirs) {
             const model::AppState& state = *window->appState();
             EXPECT_EQ(state.project().name, "Theirs");
             EXPECT_TRUE(state.agents().empty());
             EXPECT_FALSE(window->isModified());
             EXPECT_EQ(lumisk::test::readFile(utf8(file)), theirs);
             // Undo brings back what the window showed, unsaved.
             window->appState()->undo();
             EXPECT_EQ(state.project().name, "Mine, edited");
             EXPECT_EQ(state.agents().size(), 1u);
             EXPECT_TRUE(window->isModified());
             // Saving now is a choice made over the file as it was reverted to: no question.
             EXPECT_TRUE(save(window));
             EXPECT_EQ(alerts.size(), 1u);
             EXPECT_EQ(nameOnDisk(file), "Mine, edited");
         }},
        {QStringLiteral("Cancel"), false,
         [this](ProjectWindow* window, const QString& file, const std::string& theirs) {
             EXPECT_EQ(lumisk::test::readFile(utf8(file)), theirs);
             EXPECT_TRUE(window->isModified());
             EXPECT_EQ(window->appState()->project().name, "Mine, edited");
             // Still changed on disk: the next save asks again.
             EXPECT_FALSE(save(window));
             EXPECT_EQ(alerts.size(), 2u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.answer));
        alerts.clear();
        const QString file = path("Shared.lumisk");
        ProjectWindow* window = savedWindow(file, "Mine");
        const std::string theirs = saveElsewhere(file, "Theirs");
        window->appState()->renameProject("Mine, edited");
        window->appState()->addAgent();

        answers = {c.answer};
        EXPECT_EQ(save(window), c.written);
        ASSERT_EQ(alerts.size(), 1u);
        const AlertSpec& question = alerts[0];
        EXPECT_EQ(utf8(question.text), utf8(changedQuestion(QStringLiteral("Shared.lumisk"))));
        EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Save Anyway"), QStringLiteral("Revert"),
                                                 QStringLiteral("Cancel")}));
        EXPECT_EQ(question.defaultButton(), 2);  // Return never overwrites nor throws away
        EXPECT_EQ(question.cancelButton, 2);
        c.then(window, file, theirs);
        window->closeApproved();
        QTRY_VERIFY(studio->documents()->documents().isEmpty());
    }
}

// What the window wrote itself is never taken for another program's change, however soon the next
// save follows, and a file opened is the window's own until someone else writes it.
TEST_F(SavesFixture, TheWindowsOwnSavesAskNothing)
{
    const QString file = path("Own.lumisk");
    ProjectWindow* window = savedWindow(file, "Own");
    // A second save started while the first is still being written waits for it.
    window->appState()->addAgent();
    auto first = studio->documents()->saveDocument(window);
    window->appState()->addTool();
    auto second = studio->documents()->saveDocument(window);
    EXPECT_TRUE(run(std::move(first)));
    EXPECT_TRUE(run(std::move(second)));
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(window->isModified());
    const auto saved = model::readProjectFile(utf8(file));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->tools.size(), 1u);

    window->closeApproved();
    QTRY_VERIFY(studio->documents()->documents().isEmpty());
    const DocumentController::OpenOutcome opened = run(studio->documents()->openDocument(file));
    ASSERT_TRUE(opened.window);
    opened.window->appState()->addFlow();
    EXPECT_TRUE(save(opened.window));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SavesFixture, ClosingWithSaveOverAChangedFileAsksAgainAndCancelKeepsTheWindow)
{
    const QString file = path("Closing.lumisk");
    ProjectWindow* window = savedWindow(file, "Mine");
    const std::string theirs = saveElsewhere(file, "Theirs");
    window->appState()->addAgent();
    QPointer<ProjectWindow> guarded(window);
    answers = {QStringLiteral("Save"), QStringLiteral("Cancel")};
    window->close();
    QTRY_VERIFY(alerts.size() == 2u);
    EXPECT_EQ(utf8(alerts[1].text), utf8(changedQuestion(QStringLiteral("Closing.lumisk"))));
    QApplication::processEvents();
    EXPECT_TRUE(guarded && guarded->isVisible());
    EXPECT_TRUE(guarded->isModified());
    EXPECT_EQ(lumisk::test::readFile(utf8(file)), theirs);
}

TEST_F(SavesFixture, RevertingToAFileThatCannotBeReadChangesNothingAndSaysWhy)
{
    const QString file = path("Broken.lumisk");
    ProjectWindow* window = savedWindow(file, "Mine");
    folder.write("elsewhere.tmp", "not a project");
    fs::rename(folder.file("elsewhere.tmp"), utf8(file));
    window->appState()->addAgent();
    answers = {QStringLiteral("Revert")};
    EXPECT_FALSE(save(window));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].text, QStringLiteral("Couldn't revert the project"));
    EXPECT_TRUE(alerts[1].informativeText.contains(QStringLiteral("Broken.lumisk")));
    EXPECT_EQ(window->appState()->project().name, "Mine");
    EXPECT_EQ(window->appState()->agents().size(), 1u);
    EXPECT_TRUE(window->isModified());
    EXPECT_EQ(lumisk::test::readFile(utf8(file)), "not a project");
}

// A second studio process on the same file, started as a program of its own: whichever of the two
// saves second is asked, and the first one's file stays until it answers.
class SecondStudio {
public:
    SecondStudio(const QString& file, const QString& answer)
    {
        process_.start(QStringLiteral(LUMISK_SECOND_STUDIO), {file, answer});
        EXPECT_TRUE(process_.waitForStarted(-1));
        EXPECT_EQ(readLine(), QStringLiteral("opened"));
    }

    // Saves, answers any question, and ends; what it said meanwhile.
    QStringList save()
    {
        process_.write("save\n");
        process_.closeWriteChannel();
        EXPECT_TRUE(process_.waitForFinished(-1));
        EXPECT_EQ(process_.exitCode(), 0);
        return QString::fromUtf8(process_.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString readLine()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(-1)) return QString::fromUtf8(process_.readAll());
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
};

TEST_F(SavesFixture, OfTwoStudioProcessesOnOneFileTheSecondToSaveIsAsked)
{
    const QString file = path("Shared.lumisk");
    ProjectWindow* window = savedWindow(file, "Mine");
    const QString question = QStringLiteral("asked: ") + changedQuestion(QStringLiteral("Shared.lumisk"));

    // The other studio opens the file, this one saves first; the other is asked and cancels.
    {
        SecondStudio other(file, QStringLiteral("Cancel"));
        window->appState()->addTool();
        EXPECT_TRUE(save(window));
        EXPECT_EQ(other.save(), (QStringList{question, QStringLiteral("not saved")}));
        const auto onDisk = model::readProjectFile(utf8(file));
        ASSERT_TRUE(onDisk.ok());
        EXPECT_EQ(onDisk->tools.size(), 1u);
        EXPECT_TRUE(onDisk->agents.empty());
    }
    // Now the other saves first, without a question; this one is asked next.
    {
        SecondStudio other(file, QStringLiteral("Cancel"));
        EXPECT_EQ(other.save(), QStringList{QStringLiteral("saved")});
        window->appState()->addFlow();
        answers = {QStringLiteral("Cancel")};
        EXPECT_FALSE(save(window));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(utf8(alerts[0].text), utf8(changedQuestion(QStringLiteral("Shared.lumisk"))));
        const auto onDisk = model::readProjectFile(utf8(file));
        ASSERT_TRUE(onDisk.ok());
        EXPECT_EQ(onDisk->agents.size(), 1u);
        EXPECT_TRUE(onDisk->flows.empty());
    }
}

mode_t modeOf(const QString& file)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    return info.st_mode & 07777;
}

// A project opened through a symlink is saved into the file the link leads to, and the link stays;
// the file keeps its mode across saves.
TEST_F(SavesFixture, SavingThroughASymlinkKeepsTheLinkAndTheFilesMode)
{
    for (mode_t mode : {0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        alerts.clear();
        const fs::path real = folder.file("real" + std::to_string(mode) + ".lumisk");
        const fs::path link = folder.file("link" + std::to_string(mode) + ".lumisk");
        ProjectWindow* first = savedWindow(qs(real.string()), "Linked");
        first->closeApproved();
        ASSERT_EQ(::chmod(real.c_str(), mode), 0);
        fs::create_symlink(real.filename(), link);

        const DocumentController::OpenOutcome opened =
            run(studio->documents()->openDocument(qs(link.string())));
        ASSERT_TRUE(opened.window);
        for (int save = 0; save < 2; ++save) {
            opened.window->appState()->addAgent();
            EXPECT_TRUE(this->save(opened.window));
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), real.filename());
            const auto onDisk = model::readProjectFile(real);
            ASSERT_TRUE(onDisk.ok());
            EXPECT_EQ(onDisk->agents.size(), static_cast<std::size_t>(save + 1));
            EXPECT_EQ(modeOf(qs(real.string())), mode);
        }
        EXPECT_TRUE(alerts.empty());
        opened.window->closeApproved();
        QTRY_VERIFY(studio->documents()->documents().isEmpty());
    }
}

}  // namespace
}  // namespace lumisk::app::test
