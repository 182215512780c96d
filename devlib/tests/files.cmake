# Whole-file replacement of stored files.
tv_test(NAME devlib_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp LIBS TvSwitch LABELS unit target)
