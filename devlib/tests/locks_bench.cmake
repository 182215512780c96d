tv_bench(NAME devlib_locks_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_bench.cpp LIBS TvSwitch tvChipModel tvChipSim tvSimCore)
