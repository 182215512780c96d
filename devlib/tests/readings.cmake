# Bit tests and sensor value files.
tv_test(NAME devlib_readings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/readings_test.cpp LIBS TvSwitch LABELS unit target)
