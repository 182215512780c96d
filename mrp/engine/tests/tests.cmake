# Tests, fuzz target and benchmarks of the MRP engine.
set(MRP_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

tv_test(NAME mrpEngine_test
    SOURCES ${MRP_TESTS}/MrpPdu_test.cpp ${MRP_TESTS}/MrpTransitions_test.cpp ${MRP_TESTS}/MrpScenario_test.cpp
            ${MRP_TESTS}/MrpApi_test.cpp ${MRP_TESTS}/MrpInterfaces_test.cpp
    LIBS mrpEngineTesting)

tv_test(NAME mrpEngine_tshark_test SOURCES ${MRP_TESTS}/MrpTshark_test.cpp LIBS mrpEngineTesting LABELS scenario)
