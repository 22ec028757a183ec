#include <gtest/gtest.h>

#include <filesystem>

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
