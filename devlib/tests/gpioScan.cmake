# The chip scan for named GPIO lines, on a private simulated board.
tv_test(NAME devlib_gpioScan_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpioScan_test.cpp LIBS TvSwitch tvBoardModel)
