tv_test(NAME devlib_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
        LIBS TvSwitch tvFakes tvChipModel tvSandbox LABELS scenario threads TIMEOUT 120)
if(TARGET devlib_driver_test)
    add_dependencies(devlib_driver_test TvSwitchSim)
endif()
