// File-system helpers.
#pragma once

// Creates one directory. 0 when it exists afterwards (an existing one is not
// an error), -1 otherwise.
int platform_create_directory(const char* path);
