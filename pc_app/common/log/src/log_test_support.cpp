#include "log/log_test_support.h"

#include "log_internal.h"

void log_release_for_tests() {
    log_state* s = log_instance;
    if (!s) return;
    log_instance = nullptr;
    if (s->file) std::fclose(s->file);
    delete s->config;
    delete s;
}
