tv_test(NAME devlib_shm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shm_test.cpp LIBS TvSwitch tvSandbox LABELS scenario TIMEOUT 120)
