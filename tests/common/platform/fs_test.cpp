#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "support/temp_dir.h"

TEST(Fs, CreateDirectory) {
    TempCwd cwd;
    EXPECT_EQ(platform_create_directory("logs"), 0);
    EXPECT_TRUE(std::filesystem::is_directory("logs"));
    EXPECT_EQ(platform_create_directory("logs"), 0) << "an existing folder is not an error";
    write_file("plain", "x");
    EXPECT_EQ(platform_create_directory("plain"), -1) << "a file is not a folder";
    EXPECT_EQ(platform_create_directory("missing/inner"), -1);
}

namespace {

// A umask of 0 for the life of the object: modes come from the code alone.
struct NoUmask {
    mode_t old = umask(0);
    ~NoUmask() { umask(old); }
};

unsigned mode_of(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

}  // namespace

TEST(Fs, NewDirectoryIsTheUsersOnly) {
    TempCwd cwd;
    NoUmask no_umask;
    ASSERT_EQ(platform_create_directory("logs"), 0);
    EXPECT_EQ(mode_of("logs"), 0700u);
}

// Each mode on a missing file and on one an earlier run left 0666.
TEST(Fs, PrivateFileIsTheUsersOnly) {
    TempCwd cwd;
    NoUmask no_umask;
    struct Case {
        const char* mode;
        bool exists;
        std::string want;  // the contents after writing "new"
    } cases[] = {
        {"w", false, "new"}, {"w", true, "new"},     {"wb", true, "new"},
        {"a", false, "new"}, {"a", true, "old new"}, {"ab", true, "old new"},
    };
    for (const Case& c : cases) {
        std::string name = std::string("f_") + c.mode + (c.exists ? "_old" : "_new");
        if (c.exists) {
            write_file(name, "old ");
            ASSERT_EQ(chmod(name.c_str(), 0666), 0);
        }
        FILE* f = platform_fopen_private(name.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << name;
        std::fputs("new", f);
        std::fclose(f);
        EXPECT_EQ(mode_of(name.c_str()), 0600u) << name;
        EXPECT_EQ(read_file(name), c.want) << name;
    }
    EXPECT_EQ(platform_fopen_private("f_r", "r"), nullptr) << "only writing modes";
    EXPECT_EQ(platform_fopen_private("missing/f", "w"), nullptr);
}
