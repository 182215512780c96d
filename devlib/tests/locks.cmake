tv_test(NAME devlib_locks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_test.cpp LIBS TvSwitch tvSandbox LABELS scenario TIMEOUT 120)
