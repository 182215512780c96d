tv_test(NAME devlib_cpuTrailer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpuTrailer_test.cpp LIBS TvSwitch LABELS unit target)
