// The layers of the house, read from the sources: who may include whom, and which libraries may
// reach Qt's GUI modules. A new include across a forbidden edge fails here, not in review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = LUMISK_SOURCE_DIR;

struct Include {
    fs::path file;  // relative to the source folder
    int line;
    std::string target;  // what is between the quotes or angle brackets
    bool angled;
};

// Calls `see` with every line of the C++ sources under `folder`: the file (relative to the source
// folder), the line's number and its text.
void forEachSourceLine(const fs::path& folder,
                       const std::function<void(const fs::path&, int, const std::string&)>& see)
{
    for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / folder)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp" && ext != ".h")) continue;
        const fs::path file = fs::relative(entry.path(), kSourceDir);
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) see(file, number, text);
    }
}

std::vector<Include> includesUnder(const fs::path& folder)
{
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<Include> found;
    forEachSourceLine(folder, [&](const fs::path& file, int number, const std::string& text) {
        std::smatch match;
        if (std::regex_search(text, match, directive))
            found.push_back({file, number, match[2], match[1] == "<"});
    });
    return found;
}

std::string where(const Include& include)
{
    return include.file.string() + ":" + std::to_string(include.line) + " includes " + include.target;
}

// The studio's own folders that a layer may not include, by include prefix.
struct Rule {
    const char* folder;
    std::vector<std::string> forbiddenPrefixes;
};

TEST(LayeringTest, SourcesAreFound)
{
    // Guards the other cases against passing on an empty tree.
    EXPECT_FALSE(includesUnder("src/ui").empty());
    EXPECT_FALSE(includesUnder("packages/LumiskRuntime").empty());
}

TEST(LayeringTest, LowerLayersIncludeNothingAboveThem)
{
    const std::vector<Rule> rules{
        // The widget kit knows nothing of the shell, the screens or the document.
        {"src/ui", {"app/", "screens/", "model/", "knowledge/", "query/", "agents/", "services/"}},
        // The shell includes no screen; screens register themselves.
        {"src/app", {"screens/"}},
        // Subsystems below the widgets never reach up into them.
        {"src/model", {"app/", "screens/", "ui/", "knowledge/", "query/", "agents/", "services/"}},
        {"src/services", {"app/", "screens/", "ui/", "model/", "knowledge/", "query/", "agents/"}},
        {"src/knowledge", {"app/", "screens/", "ui/", "query/", "agents/"}},
        {"src/query", {"app/", "screens/", "ui/"}},
        {"src/agents", {"app/", "screens/", "ui/", "query/"}},
        {"src/flows", {"app/", "screens/", "ui/"}},
        {"src/runner", {"app/", "screens/", "ui/"}},
    };
    for (const Rule& rule : rules) {
        for (const Include& include : includesUnder(rule.folder)) {
            if (include.angled) continue;
            for (const std::string& prefix : rule.forbiddenPrefixes)
                EXPECT_FALSE(include.target.starts_with(prefix)) << where(include);
        }
    }
}

TEST(LayeringTest, ScreenFoldersIncludeNoOtherScreenFolder)
{
    for (const auto& area : fs::directory_iterator(kSourceDir / "src/screens")) {
        if (!area.is_directory()) continue;
        const std::string own = "screens/" + area.path().filename().string() + "/";
        for (const Include& include : includesUnder(fs::relative(area.path(), kSourceDir))) {
            if (include.angled || !include.target.starts_with("screens/")) continue;
            EXPECT_TRUE(include.target.starts_with(own)) << where(include);
        }
    }
}

TEST(LayeringTest, RuntimeIncludesNoQtAndNothingOfTheStudio)
{
    for (const Include& include : includesUnder("packages/LumiskRuntime")) {
        if (include.angled) {
            EXPECT_FALSE(include.target[0] == 'Q') << where(include);
            EXPECT_FALSE(include.target.starts_with("qcoro")) << where(include);
        } else {
            for (const char* studio :
                 {"app/", "ui/", "screens/", "model/", "knowledge/", "query/", "agents/", "services/"})
                EXPECT_FALSE(include.target.starts_with(studio)) << where(include);
        }
    }
}

// A line that makes one of Qt's own value controls: by `new`, by value, or as a base class. The
// screens and the shell use the kit's instead, which leave the wheel to the page unless they have
// keyboard focus; Qt's own change the document as a page scrolls past them.
bool makesRawValueControl(const std::string& line)
{
    static const std::string controls =
        "(QComboBox|QFontComboBox|QSpinBox|QDoubleSpinBox|QDateTimeEdit|QDateEdit|QTimeEdit|QSlider|QDial)";
    static const std::regex made(R"((\bnew\s+|make_unique<|\b(public|protected|private)\s+)(::)?)" +
                                 controls + R"(\b|(^|[^\w:&])(::)?)" + controls + R"(\s+\w+\s*[;({=])");
    return std::regex_search(line, made);
}

TEST(LayeringTest, ValueControlsAreRecognised)
{
    const std::pair<const char*, bool> lines[] = {
        {"    auto* picker = new QComboBox(parent);", true},
        {"    slider_ = new QSlider(Qt::Horizontal, this);", true},
        {"    auto spin = std::make_unique<QDoubleSpinBox>();", true},
        {"class KindPicker : public QComboBox {", true},
        {"    QSpinBox topK;", true},
        {"    QDial dial(this);", true},
        {"    auto* picker = new ui::ComboBox(parent);", false},
        {"    slider_ = new Slider(Qt::Horizontal, this);", false},
        {"    connect(type_, &QComboBox::activated, this, [this](int position) {", false},
        {"    QComboBox* typePicker() const { return type_; }", false},
        {"void showKind(QComboBox* picker, std::optional<int> baseKind);", false},
        {"class QSpinBox;", false},
        {"#include <QSlider>", false},
    };
    for (const auto& [line, made] : lines) EXPECT_EQ(makesRawValueControl(line), made) << line;
}

TEST(LayeringTest, ScreensAndShellMakeNoRawValueControl)
{
    for (const char* folder : {"src/screens", "src/app"})
        forEachSourceLine(folder, [](const fs::path& file, int number, const std::string& text) {
            EXPECT_FALSE(makesRawValueControl(text)) << file.string() << ":" << number << ": " << text;
        });
}

// Each library's link closure, written by the build when it is configured: "target: dep dep ...".
std::map<std::string, std::set<std::string>> linkClosures()
{
    std::ifstream in(LUMISK_LINK_CLOSURE_FILE);
    EXPECT_TRUE(in) << "no link closure file at " << LUMISK_LINK_CLOSURE_FILE;
    std::map<std::string, std::set<std::string>> closures;
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream deps(line.substr(colon + 1));
        std::set<std::string>& closure = closures[line.substr(0, colon)];
        for (std::string dep; deps >> dep;) closure.insert(dep);
    }
    return closures;
}

TEST(LayeringTest, SubsystemLibrariesLinkNoQtGuiModule)
{
    const auto closures = linkClosures();
    for (const char* library :
         {"lumisk_records", "lumisk_project_file", "lumisk_model", "lumisk_services", "lumisk_knowledge",
          "lumisk_query", "lumisk_agents", "lumisk_flows", "lumisk_runner"}) {
        const auto found = closures.find(library);
        ASSERT_NE(found, closures.end()) << library << " is missing from the link closure file";
        for (const char* gui :
             {"Qt6::Gui", "Qt6::Widgets", "Qt6::Svg", "lumisk_ui", "lumisk_app", "lumisk_screens"})
            EXPECT_EQ(found->second.count(gui), 0u) << library << " links " << gui;
    }
    // The records and the project file build without Qt at all.
    for (const char* library : {"lumisk_records", "lumisk_project_file"})
        for (const auto& dep : closures.at(library))
            EXPECT_FALSE(dep.starts_with("Qt6::")) << library << " links " << dep;
}

}  // namespace
