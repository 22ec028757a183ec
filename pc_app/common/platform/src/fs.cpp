#include "platform/fs.h"

#include <cerrno>
#include <sys/stat.h>

int platform_create_directory(const char* path) {
    if (mkdir(path, 0777) == 0) return 0;
    struct stat st{};
    if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return -1;
}
