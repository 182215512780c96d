# Parsers of board identity input. The parser sources are compiled into each target so
# libFuzzer's coverage reaches them.
set(TV_IDENTITY_PARSERS ${CMAKE_CURRENT_LIST_DIR}/../src/identity/eepromParsers.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/../src/identity/crc32.cpp)
tv_fuzz(NAME devlib_eepromBlock_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/eepromBlock_fuzz.cpp ${TV_IDENTITY_PARSERS}
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/eeprom)
tv_fuzz(NAME devlib_bootState_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/bootState_fuzz.cpp ${TV_IDENTITY_PARSERS}
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/bootState)
foreach(t devlib_eepromBlock_fuzz devlib_bootState_fuzz)
    if(TARGET ${t})
        target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
    endif()
endforeach()
