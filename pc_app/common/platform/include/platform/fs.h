// File-system helpers.
#pragma once

#include <cstdio>

// Creates one directory, open to its user only (mode 0700). 0 when it exists
// afterwards (an existing one is not an error and keeps its mode), -1
// otherwise.
int platform_create_directory(const char* path);

// Opens a file that only its user may read and write: mode "w" (emptied),
// "a" (appended) or either with "b". A new file is created 0600 and an
// existing one is set to 0600, whatever mode an earlier run left it with.
// nullptr when it cannot be opened or the mode is another.
FILE* platform_fopen_private(const char* path, const char* mode);
