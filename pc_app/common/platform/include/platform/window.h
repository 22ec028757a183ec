// Window helpers. There are no native windows on this platform.
#pragma once

// Disables the close command of a native window; a no-op here.
void platform_window_disable_close(void* native_handle);
