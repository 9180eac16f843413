// A file is the process's to remove only when it was handed over with an open descriptor on it, and
// only while its path still names that file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lumisk/core/HandedFile.hpp"
#include "support/TempDir.hpp"

namespace lumisk {
namespace {

namespace fs = std::filesystem;

TEST(HandedFileTest, OnlyAHandedFileThatIsStillThereIsRemoved)
{
    struct Case {
        const char* name;
        bool handed;    // a descriptor on the file is open when the process looks
        bool replaced;  // another file has taken the name by the end
        bool removed;
    };
    const Case cases[] = {
        {"handed over: removed at the end", true, false, true},
        {"named by hand: left alone", false, false, false},
        {"its name now another file's: left alone", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path file = folder.write("LumiskRunRequest-X.json", "{}");
        // As the runner inherits it; the HandedFile takes it over and closes it.
        if (c.handed) ASSERT_GE(::open(file.c_str(), O_RDONLY | O_CLOEXEC), 0);
        {
            HandedFile handed(file);
            EXPECT_EQ(handed.isHanded(), c.handed);
            if (c.replaced) {
                fs::remove(file);
                folder.write("LumiskRunRequest-X.json", "another");
            }
            EXPECT_TRUE(fs::exists(file));
        }
        EXPECT_EQ(fs::exists(file), !c.removed);
    }
}

}  // namespace
}  // namespace lumisk
