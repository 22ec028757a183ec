# Applies the sanitizer chosen by VESK_SANITIZE to every target of the build.
if(VESK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VESK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VESK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VESK_SANITIZE must be address, thread or empty")
endif()

# Helper for libFuzzer targets: vesk_add_fuzzer(name source... LIBS lib...)
function(vesk_add_fuzzer name)
    if(NOT VESK_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "LIBS;SEEDS" ${ARGN})
    add_executable(${name} ${F_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS} vesk_warnings)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=30 -timeout=10 '${corpus}' ${F_SEEDS}")
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
