tv_test(NAME devlib_filters_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp LIBS TvSwitch tvChipModel tvChipSim tvSimCore
        LABELS unit target)
