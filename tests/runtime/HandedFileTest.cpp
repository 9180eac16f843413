// A file is the process's to remove only when the environment names a descriptor open on it, and
// only while its path still names that file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumisk/core/HandedFile.hpp"
#include "support/TempDir.hpp"

namespace lumisk {
namespace {

namespace fs = std::filesystem;

TEST(HandedFileTest, OnlyANamedHandedFileThatIsStillThereIsRemoved)
{
    enum class Named { nothing, itsDescriptor, anotherFilesDescriptor, notANumber };
    struct Case {
        const char* name;
        bool open;      // a descriptor on the file is open when the process looks
        Named named;    // what the variable names
        bool replaced;  // another file has taken the name by the end
        bool removed;
    };
    const Case cases[] = {
        {"handed over and named: removed at the end", true, Named::itsDescriptor, false, true},
        {"open but not named (a lock, a shell's redirection): left alone", true, Named::nothing, false,
         false},
        {"named by hand, nothing open: left alone", false, Named::nothing, false, false},
        {"the variable names another file's descriptor: left alone", true, Named::anotherFilesDescriptor,
         false, false},
        {"the variable isn't a number: left alone", true, Named::notANumber, false, false},
        {"its name now another file's: left alone", true, Named::itsDescriptor, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path file = folder.write("LumiskRunRequest-X.json", "{}");
        const fs::path other = folder.write("other.json", "{}");
        // As the runner inherits them.
        const int descriptor = c.open ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const int otherDescriptor = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(otherDescriptor, 0);
        if (c.open) {
            ASSERT_GE(descriptor, 0);
        }
        switch (c.named) {
            case Named::nothing:
                ::unsetenv(kHandedDescriptorVariable);
                break;
            case Named::itsDescriptor:
                ::setenv(kHandedDescriptorVariable, std::to_string(descriptor).c_str(), 1);
                break;
            case Named::anotherFilesDescriptor:
                ::setenv(kHandedDescriptorVariable, std::to_string(otherDescriptor).c_str(), 1);
                break;
            case Named::notANumber:
                ::setenv(kHandedDescriptorVariable, (std::to_string(descriptor) + "x").c_str(), 1);
                break;
        }
        const bool takenOver = c.named == Named::itsDescriptor;
        {
            HandedFile handed(file);
            // Read once: nothing started later takes it for its own.
            EXPECT_EQ(std::getenv(kHandedDescriptorVariable), nullptr);
            EXPECT_EQ(handed.isHanded(), takenOver);
            if (c.replaced) {
                fs::remove(file);
                folder.write("LumiskRunRequest-X.json", "another");
            }
            EXPECT_TRUE(fs::exists(file));
        }
        EXPECT_EQ(fs::exists(file), !c.removed);
        EXPECT_TRUE(fs::exists(other));
        // The HandedFile closed the descriptor it took over; the others are the test's.
        if (c.open && !takenOver) ::close(descriptor);
        ::close(otherDescriptor);
    }
}

}  // namespace
}  // namespace lumisk
