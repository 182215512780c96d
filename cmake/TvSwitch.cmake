# Build helpers shared by every folder: warnings, sanitizers, tests, fuzz targets, benchmarks.

set(TV_WARNINGS -Wall -Wextra)
# A warning in our own code fails the build; third-party headers come in as system headers.
option(TV_WERROR "Warnings in the project's own targets are errors" ON)
if(TV_WERROR)
    list(APPEND TV_WARNINGS -Werror)
endif()

if(TV_SANITIZE)
    add_compile_options(-fsanitize=${TV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${TV_SANITIZE})
endif()

# Coverage counters in every library, so a fuzz target is guided inside the code it links.
if(TV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tv_subdirectories(dir ...): adds the folders in the order given. A folder without its
# CMakeLists.txt fails the configure, unless the root CMakeLists.txt names it in
# TV_LATER_FOLDERS (a folder a later issue adds); a folder here with a CMakeLists.txt that is
# not listed fails it too, so no folder and none of its tests is left out silently.
function(tv_subdirectories)
    foreach(dir ${ARGN})
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
        if(path IN_LIST TV_LATER_FOLDERS AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
            continue()
        endif()
        add_subdirectory(${dir})
    endforeach()
    file(GLOB found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(list ${found})
        get_filename_component(dir ${list} DIRECTORY)
        if(NOT dir IN_LIST ARGN)
            message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir} has a CMakeLists.txt but is not listed here")
        endif()
    endforeach()
endfunction()

# Our own code gets the warnings; imported targets and generated code do not.
function(tv_warnings target)
    target_compile_options(${target} PRIVATE ${TV_WARNINGS})
endfunction()

# tv_test(NAME n SOURCES a.cpp ... [LIBS l ...] [LABELS unit|scenario [threads] [target]] [TIMEOUT s] [ARGS ...])
# One GoogleTest executable, one CTest entry. Scenario tests start sandboxes themselves.
# Labels choose the suites: threads (run again under ThreadSanitizer), target (pure code: no
# namespaces or sandbox, run under qemu-arm). Each label has a build target tests_<label>.
function(tv_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
    if(NOT TV_TESTS)
        return()
    endif()
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    tv_warnings(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "TV_BUILD_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tv_script_test(NAME n COMMAND cmd ... [LABELS scenario] [TIMEOUT s])
# A test driven by a script (Python with scapy, shell with tshark, ...).
function(tv_script_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
    if(NOT TV_TESTS)
        return()
    endif()
    if(NOT T_LABELS)
        set(T_LABELS scenario)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "TV_BUILD_DIR=${CMAKE_BINARY_DIR};TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tv_fuzz(NAME n SOURCES a.cpp ... [LIBS ...] CORPUS dir [SECONDS s])
# With TV_FUZZ (clang) a libFuzzer target run for a smoke time over its seed corpus;
# otherwise the same entry point is linked to a replay driver that runs every seed once.
function(tv_fuzz)
    cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
    if(NOT TV_TESTS)
        return()
    endif()
    if(NOT F_SECONDS)
        set(F_SECONDS 10)
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    tv_warnings(${F_NAME})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.corpus)
    if(TV_FUZZ)
        target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
        target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
        add_test(NAME ${F_NAME} COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=${F_SECONDS} -timeout=10 -artifact_prefix='${CMAKE_BINARY_DIR}/fuzz/${F_NAME}-' '${work}' '${F_CORPUS}'")
    else()
        target_sources(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
        add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
    endif()
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# tv_bench(NAME n SOURCES a.cpp ... [LIBS ...]): a Google Benchmark program, label bench.
function(tv_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT TV_BENCH)
        return()
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    tv_warnings(${B_NAME})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
    set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(TV_TESTS)
        add_test(NAME ${B_NAME} COMMAND ${B_NAME} --benchmark_min_time=0.01)
        set_tests_properties(${B_NAME} PROPERTIES LABELS bench TIMEOUT 600)
    endif()
endfunction()
