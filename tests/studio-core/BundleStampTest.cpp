// The packages the studio carries: the bundling script copies a package's source files without build
// products and stamps the copy with a hash that changes exactly when the package's files do; the
// build tree holds both packages so, and `cmake --install` puts the same folders beside the studio.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RunnerProcess.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

// Every regular file below `folder`, relative, with its contents.
std::map<std::string, std::string> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), folder).string()] = readFile(it->path());
    return files;
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class BundleStampTest : public ::testing::Test {
protected:
    fs::path package() const { return dir.path() / "Package"; }
    fs::path bundled() const { return dir.path() / "share" / "Package"; }

    // Runs the build's bundling step on the package and returns the stamp.
    std::string bundle()
    {
        RunnerProcess cmake(
            LUMISK_CMAKE,
            {"-DSOURCE=" + package().string(), "-DDEST=" + bundled().string(), "-P", LUMISK_BUNDLE_SCRIPT},
            {});
        EXPECT_TRUE(cmake.started());
        EXPECT_EQ(cmake.finish(), 0) << ::testing::PrintToString(cmake.consoleLines);
        return readFile(bundled() / ".lumisk-bundle-stamp");
    }

    // The bundled copy holds exactly the package's source files, and its stamp.
    void expectCopyOfSources(const std::map<std::string, std::string>& sources)
    {
        std::map<std::string, std::string> copy = filesBelow(bundled());
        EXPECT_EQ(copy.erase(".lumisk-bundle-stamp"), 1u);
        EXPECT_EQ(copy, sources);
    }

    TempDir dir;
};

TEST_F(BundleStampTest, StampChangesExactlyWhenAPackageFileDoes)
{
    std::map<std::string, std::string> sources{{"CMakeLists.txt", "project(Package)\n"},
                                               {"include/p/P.hpp", "#pragma once\n"},
                                               {"src/P.cpp", "int p;\n"}};
    for (const auto& [path, text] : sources) write(package() / path, text);
    const std::string first = bundle();
    EXPECT_EQ(first.size(), 64u) << first;
    expectCopyOfSources(sources);

    // Build products, wherever they lie, are neither copied nor stamped; a second run changes nothing.
    write(package() / ".build" / "debug" / "StudioCLI", "binary");
    write(package() / "build" / "CMakeCache.txt", "CMAKE_HOME_DIRECTORY=/x\n");
    write(package() / "build" / "P.o", "object");
    write(package() / "src" / "out" / "CMakeCache.txt", "CMAKE_HOME_DIRECTORY=/x\n");
    write(package() / "src" / "out" / "P.o", "object");
    write(package() / ".git" / "HEAD", "ref: main\n");
    write(package() / ".lumisk-bundle-stamp", "an old stamp");
    EXPECT_EQ(bundle(), first);
    expectCopyOfSources(sources);

    struct Change {
        const char* what;
        void (*apply)(const fs::path& package, std::map<std::string, std::string>& sources);
    };
    const Change changes[] = {
        {"a file's contents",
         [](const fs::path& p, std::map<std::string, std::string>& s) {
             write(p / "src" / "P.cpp", s["src/P.cpp"] = "int p = 1;\n");
         }},
        {"a new file",
         [](const fs::path& p, std::map<std::string, std::string>& s) {
             write(p / "src" / "Q.cpp", s["src/Q.cpp"] = "int q;\n");
         }},
        {"a file renamed with the same contents",
         [](const fs::path& p, std::map<std::string, std::string>& s) {
             fs::rename(p / "src" / "Q.cpp", p / "src" / "R.cpp");
             s["src/R.cpp"] = s["src/Q.cpp"];
             s.erase("src/Q.cpp");
         }},
        {"a removed file",
         [](const fs::path& p, std::map<std::string, std::string>& s) {
             fs::remove(p / "include" / "p" / "P.hpp");
             s.erase("include/p/P.hpp");
         }},
    };
    std::set<std::string> stamps{first};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(package(), sources);
        const std::string stamp = bundle();
        EXPECT_TRUE(stamps.insert(stamp).second) << "the stamp did not change";
        expectCopyOfSources(sources);
        EXPECT_EQ(bundle(), stamp) << "an unchanged package changed its stamp";
    }
    // Back to the files of the first bundle: the first stamp again.
    fs::remove(package() / "src" / "R.cpp");
    write(package() / "src" / "P.cpp", "int p;\n");
    write(package() / "include" / "p" / "P.hpp", "#pragma once\n");
    EXPECT_EQ(bundle(), first);
}

// The packages as this build carries them, and as `cmake --install` installs them.
TEST(BundledPackagesTest, BuildTreeAndInstallHoldThePackagesSourceFilesWithTheirStamps)
{
    TempDir prefix;
    RunnerProcess install(
        LUMISK_CMAKE,
        {"--install", LUMISK_BUILD_DIR, "--component", "lumisk_packages", "--prefix", prefix.path().string()},
        {});
    ASSERT_TRUE(install.started());
    ASSERT_EQ(install.finish(), 0) << ::testing::PrintToString(install.consoleLines);

    for (const char* name : {"LumiskRuntime", "LumiskStudioCore"}) {
        SCOPED_TRACE(name);
        const fs::path source = fs::path(LUMISK_PACKAGES_SOURCE_DIR) / name;
        // The package's files by the rule the export's runtime copy follows too.
        std::map<std::string, std::string> sources;
        for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
            if (flow::isLeftOutOfCopies(*it)) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                sources[fs::relative(it->path(), source).string()] = readFile(it->path());
        }
        const std::map<std::string, std::string> carried = filesBelow(fs::path(LUMISK_BUNDLE_DIR) / name);
        ASSERT_EQ(carried.count(".lumisk-bundle-stamp"), 1u);
        EXPECT_EQ(carried.at(".lumisk-bundle-stamp").size(), 64u);
        std::map<std::string, std::string> withoutStamp = carried;
        withoutStamp.erase(".lumisk-bundle-stamp");
        EXPECT_EQ(withoutStamp, sources);
        for (const auto& [path, text] : carried) {
            EXPECT_EQ(path.find("CMakeCache.txt"), std::string::npos) << path;
            EXPECT_NE(path.substr(path.size() > 2 ? path.size() - 2 : 0), ".o") << path;
        }
        EXPECT_EQ(filesBelow(prefix.path() / LUMISK_INSTALL_DATADIR / "lumisk-studio" / name), carried);
    }
}

}  // namespace
}  // namespace lumisk::test
