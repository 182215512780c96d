# Tests, fuzz target and benchmarks of the MRP engine.
set(MRP_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

tv_test(NAME mrpEngine_test
    SOURCES ${MRP_TESTS}/MrpPdu_test.cpp ${MRP_TESTS}/MrpTransitions_test.cpp ${MRP_TESTS}/MrpScenario_test.cpp
            ${MRP_TESTS}/MrpApi_test.cpp ${MRP_TESTS}/MrpInterfaces_test.cpp
    LIBS mrpEngineTesting LABELS unit target)

tv_test(NAME mrpEngine_tshark_test SOURCES ${MRP_TESTS}/MrpTshark_test.cpp LIBS mrpEngineTesting LABELS scenario)

if(TV_TESTS)
    add_executable(mrp_analyse_pcap ${CMAKE_CURRENT_SOURCE_DIR}/testing/mrp_analyse_pcap.cpp)
    target_link_libraries(mrp_analyse_pcap PRIVATE mrpEngineTesting)
    tv_warnings(mrp_analyse_pcap)
    set_target_properties(mrp_analyse_pcap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
tv_script_test(NAME mrpEngine_bad_frames
    COMMAND /usr/bin/python3 ${MRP_TESTS}/mrp_bad_frames.py $<TARGET_FILE:mrp_analyse_pcap>)

tv_fuzz(NAME mrpEngine_receiveFrame_fuzz
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/receiveFrame_fuzz.cpp
    LIBS mrpEngineTesting
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)

tv_test(NAME mrpEngine_threads_test SOURCES ${MRP_TESTS}/MrpThreads_test.cpp LIBS mrpEngineTesting LABELS unit threads)

tv_bench(NAME mrpEngine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/MrpEngine_bench.cpp LIBS mrpEngineTesting)
tv_bench(NAME tv_bench_mrp_ring SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/MrpRing_bench.cpp LIBS mrpEngineTesting)
