# Warnings as errors for the project's own targets: link to vesk_warnings.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Werror
    # GCC 12 reports -Wrestrict falsely for std::string concatenation at -O3
    # (GCC bug 105329); later versions do not.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
