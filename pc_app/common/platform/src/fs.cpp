#include "platform/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int platform_create_directory(const char* path) {
    if (mkdir(path, 0700) == 0) return 0;
    struct stat st{};
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return -1;
}

FILE* platform_fopen_private(const char* path, const char* mode) {
    int flags = O_WRONLY | O_CREAT;
    if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0)
        flags |= O_TRUNC;
    else if (std::strcmp(mode, "a") == 0 || std::strcmp(mode, "ab") == 0)
        flags |= O_APPEND;
    else
        return nullptr;
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // The mode given to open() applies to a new file only (and the umask may
    // narrow it further); an existing file is tightened here.
    (void)fchmod(fd, 0600);
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}
