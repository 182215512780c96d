tv_test(NAME devlib_identity_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/identity_test.cpp LIBS TvSwitch LABELS unit target)
if(TARGET devlib_identity_test)
    target_compile_definitions(devlib_identity_test PRIVATE TV_DEVLIB_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
endif()
tv_test(NAME devlib_services_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp LIBS TvSwitch LABELS unit target)
# Runs its own DISABLED_Inside* cases inside sandboxes (platform/sandbox).
tv_test(NAME devlib_identity_sandbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/identity_sandbox_test.cpp
    LIBS TvSwitch tvSandbox PkgConfig::JANSSON LABELS scenario TIMEOUT 240)
tv_test(NAME devlib_services_sandbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_sandbox_test.cpp
    LIBS TvSwitch tvSandbox PkgConfig::JANSSON PkgConfig::LIBSYSTEMD LABELS scenario threads TIMEOUT 240)
