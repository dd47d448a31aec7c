# Helpers that keep each folder's CMakeLists short.

# Warnings for our own code only.
function(kestrilon_warnings target)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# kestrilon_library(<target> DIR <dir> [EXCLUDE <regex>...] [DEPS <targets>...])
# A static library from every .cpp below <dir> (an interface library while the folder has none).
# Headers are included by their path from the repository root, for example "sheet/modal_bank/ModalBank.h".
function(kestrilon_library target)
    cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
        kestrilon_warnings(${target})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# kestrilon_test(<name> DIR <dir> [JUCE] [DEPS <targets>...])
# One GoogleTest executable from the .cpp files directly in <dir>; nothing while there are none.
# JUCE tests get a main that starts JUCE's message manager on the test thread, and a temporary HOME, so
# editors, stores and standalone programs they start never touch the user's settings or presets.
function(kestrilon_test name)
    cmake_parse_arguments(ARG "JUCE" "DIR" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} kestrilon_test_support GTest::gtest GTest::gmock)
    if(ARG_JUCE)
        target_link_libraries(${name} PRIVATE kestrilon_juce_test_support)
        target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/TemporaryHome.cpp")
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    kestrilon_warnings(${name})
    if(ARG_JUCE)
        set(label juce)
    else()
        set(label plain)
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS ${label})
endfunction()
