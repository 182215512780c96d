# GPIO lines, legacy GPIO numbers, i2c and SFP routines, run on a private simulated board.
tv_test(NAME devlib_gpio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpio_test.cpp LIBS TvSwitch tvBoardModel)
tv_test(NAME devlib_sfp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfp_test.cpp LIBS TvSwitch tvBoardModel)
