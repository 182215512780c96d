tv_test(NAME devlib_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
        LIBS TvSwitch tvFakes tvChipModel tvChipSim tvSimCore LABELS scenario TIMEOUT 120)
