# tv-layout: a shared record's offsets as this build lays it out, for the Python tests that read
# and write segments (tests/lib/segments.py).
if(TV_TESTS)
    add_executable(tv-layout ${CMAKE_CURRENT_LIST_DIR}/tvLayout.cpp)
    target_link_libraries(tv-layout PRIVATE TvSwitch)
    tv_warnings(tv-layout)
endif()
