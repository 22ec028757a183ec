#include "platform/window.h"

void platform_window_disable_close(void* /*native_handle*/) {}
