tv_bench(NAME devlib_locks_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_bench.cpp LIBS TvSwitch tvChipModel tvSandbox GTest::gtest)
if(TARGET devlib_locks_bench)
    add_dependencies(devlib_locks_bench TvSwitchSim)
endif()
