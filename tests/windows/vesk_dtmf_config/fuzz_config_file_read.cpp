// Writes the input to a temporary file and reads it as a configuration file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vesk_dtmf_config/config_file.h"

namespace {

std::string temp_path() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/vesk-fuzz-cfg-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        path = tmpl;
        std::atexit([] { std::remove(path.c_str()); });
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = temp_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::vector<config_param> items(CONFIG_MAX_PARAMS);
    int32_t err_line = 0, model = -1;
    int32_t n = config_file_read(path.c_str(), items.data(), &err_line, &model);
    if (n > CONFIG_MAX_PARAMS || n < CONFIG_READ_CANNOT_OPEN) __builtin_trap();
    for (int32_t i = 0; i < n; ++i) {
        if (std::strlen(items[i].value) > CONFIG_VALUE_MAX) __builtin_trap();
    }
    return 0;
}
