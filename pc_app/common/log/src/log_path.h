// Maps the folder text of the settings to a path of this platform.
#pragma once

#include <string>

// "logs\" names the folder logs under the current directory: a trailing
// backslash is dropped and any other backslash becomes "/".
std::string log_dir_path(const char* dir);

// The folder's path, "/" and the file name, as new heap text (free()), or
// nullptr when the heap cannot supply it.
char* log_join_path(const char* dir, const char* name);
