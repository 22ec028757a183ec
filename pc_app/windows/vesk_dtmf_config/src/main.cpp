// The configuration tool's entry point.
#include "log/log.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    log_config settings{2, 100000, "logs\\"};
    log_init(&settings);
    return 1;
}
