tv_test(NAME devlib_byteCursor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/byteCursor_test.cpp LIBS TvSwitch LABELS unit target)
