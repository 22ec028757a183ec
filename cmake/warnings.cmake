# Warnings as errors for the project's own targets: link to vesk_warnings.
add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE -Wall -Wextra -Werror)
