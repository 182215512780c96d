# GPIO lines, legacy GPIO numbers, i2c and SFP routines, run on a private simulated board.
tv_test(NAME devlib_gpio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpio_test.cpp LIBS TvSwitch tvBoardModel)
if(TARGET devlib_gpio_test)
    add_dependencies(devlib_gpio_test tvBoardCtl)   # it drives a line from another process with the tool
endif()
tv_test(NAME devlib_sfp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfp_test.cpp LIBS TvSwitch tvBoardModel LABELS unit target)
# The i2c layer and its seam are compiled into the target, not taken from libTvSwitch, so
# libFuzzer's coverage reaches them and no global exists twice; the journal is a sink there.
set(TV_SFP_FUZZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../src/i2c/i2cDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/seams/I2c.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/seams/Platform.cpp)
tv_fuzz(NAME devlib_sfp_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfp_fuzz.cpp ${TV_SFP_FUZZ_SOURCES}
    LIBS ${CMAKE_DL_LIBS}
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/sfp_corpus)
if(TARGET devlib_sfp_fuzz)
    target_include_directories(devlib_sfp_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
endif()
