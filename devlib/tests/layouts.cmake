tv_test(NAME devlib_layouts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layouts_test.cpp LIBS TvSwitch LABELS unit target)
