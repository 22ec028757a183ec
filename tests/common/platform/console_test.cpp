#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/console.h"

// The tests run with standard input redirected (CTest gives no terminal);
// make sure of it so that the case holds wherever it runs.
TEST(Console, NoKeysWhenStdinIsNotATerminal) {
    int saved = dup(STDIN_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    dup2(devnull, STDIN_FILENO);
    EXPECT_EQ(platform_console_kbhit(), 0);
    EXPECT_EQ(platform_console_getch(), -1);
    platform_console_restore();
    dup2(saved, STDIN_FILENO);
    close(devnull);
    close(saved);
}

TEST(Console, NoKeysWhenStdinIsClosed) {
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    EXPECT_EQ(platform_console_kbhit(), 0);
    EXPECT_EQ(platform_console_getch(), -1);
    dup2(saved, STDIN_FILENO);
    close(saved);
}
