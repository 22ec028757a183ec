#include "log_path.h"

#include <cstdlib>
#include <cstring>

std::string log_dir_path(const char* dir) {
    std::string p(dir);
    if (!p.empty() && p.back() == '\\') p.pop_back();
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

char* log_join_path(const char* dir, const char* name) {
    std::string folder = log_dir_path(dir);
    size_t len = folder.size() + 1 + std::strlen(name);
    char* out = static_cast<char*>(std::malloc(len + 1));
    if (!out) return nullptr;
    std::memcpy(out, folder.data(), folder.size());
    out[folder.size()] = '/';
    std::memcpy(out + folder.size() + 1, name, std::strlen(name) + 1);
    return out;
}
