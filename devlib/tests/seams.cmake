tv_test(NAME devlib_seams_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/seams_test.cpp LIBS TvSwitch tvFakes)
