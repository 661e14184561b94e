include(GoogleTest)

# What a suite that drives a browser costs the machine, as ctest's PROCESSORS:
# `ctest -j N` (scripts/test.sh passes the machine's cores) then runs no more
# browsers at once than N processors carry. The figures are the cores a suite
# keeps busy on average, measured alone on two quiet cores: a Chromium suite
# (browser, page renderer, lumarion-ipc, page server, the test) about one;
# a suite on the real app (X server, WebKitWebDriver, the app and its web
# and network processes) a little under one, in bursts of more at start-up,
# so it counts 2 and runs beside nothing on 2 cores.
set(LUMARION_CHROMIUM_PROCESSORS 1)
set(LUMARION_WEBKIT_PROCESSORS 2)

# lumarion_browser_suite(TEST... KIND chromium|webkit)
function(lumarion_browser_suite)
  cmake_parse_arguments(B "" "KIND" "" ${ARGN})
  if(B_KIND STREQUAL "chromium")
    set(cost ${LUMARION_CHROMIUM_PROCESSORS})
  elseif(B_KIND STREQUAL "webkit")
    set(cost ${LUMARION_WEBKIT_PROCESSORS})
  else()
    message(FATAL_ERROR "lumarion_browser_suite: KIND chromium or webkit")
  endif()
  set_tests_properties(${B_UNPARSED_ARGUMENTS} PROPERTIES PROCESSORS ${cost})
endfunction()

option(LUMARION_UNITY_TESTS "Compile each test executable's files together" ON)

# Every test unit parses GoogleTest, GoogleMock and the JSON library (through
# the app's headers) before a line of its own. They are precompiled once, with
# the options every test executable compiles with (below), and each executable
# reuses that header: GCC checks it against each unit (-Winvalid-pch) and
# parses the headers as before where it does not fit.
set(LUMARION_TEST_OPTIONS ${LUMARION_WARNINGS} $<$<CONFIG:RelWithDebInfo>:-Og>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/test_headers.cpp CONTENT "")
add_library(lumarion_test_headers OBJECT ${CMAKE_BINARY_DIR}/generated/test_headers.cpp)
# Compiled as the executables that reuse it are: position-independent for a
# program, not for a library (GCC refuses a header built with other settings).
set_target_properties(lumarion_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(lumarion_test_headers PRIVATE ${LUMARION_TEST_OPTIONS} ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
target_link_libraries(lumarion_test_headers PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
target_precompile_headers(lumarion_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)

# lumarion_add_gtest(NAME SOURCES... LIBS ... [LABELS ...] [SEPARATE file...] [BENCHMARK])
# One GoogleTest executable per behaviour group; each TEST becomes a ctest case.
# A BENCHMARK executable prints figures: it is built only for the benchmark
# run (lumarion_benchmark_program below) and is one ctest case, label
# benchmark, that runs all its TESTs, since its cases cannot be listed from
# a program the default build leaves out.
function(lumarion_add_gtest name)
  cmake_parse_arguments(T "BENCHMARK" "TIMEOUT" "SOURCES;LIBS;LABELS;SEPARATE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # One translation unit per few test files: each file alone would parse
  # GoogleTest, the JSON library and the app's headers again, which is most
  # of what a test file costs to compile.
  # SEPARATE files keep their own unit: they name helpers as another file does.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${LUMARION_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  if(T_SEPARATE)
    set_source_files_properties(${T_SEPARATE} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # The tests' own code is set-up and checks around the optimised library
  # they link: optimising it (GoogleTest's and the JSON library's templates
  # above all) was 40% of what a test unit cost to compile.
  target_compile_options(${name} PRIVATE ${LUMARION_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM lumarion_test_headers)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_BENCHMARK)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS benchmark TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "LUMARION_BUILD_DIR=${CMAKE_BINARY_DIR};LUMARION_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    lumarion_benchmark_program(${name} ${name})
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               # Two single-valued properties: a ';' list does not survive test discovery.
               ENVIRONMENT "LUMARION_BUILD_DIR=${CMAKE_BINARY_DIR}"
               ENVIRONMENT_MODIFICATION "LUMARION_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Programs that only benchmarks run stay out of the default build, which
# scripts/test.sh times on every machine. `ctest -L benchmark` builds them
# first through the benchmark_programs fixture; by hand:
# `cmake --build build --target benchmarks`.
add_custom_target(benchmarks)
add_test(NAME build_benchmark_programs
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target benchmarks)
set_tests_properties(build_benchmark_programs PROPERTIES
                     LABELS benchmark FIXTURES_SETUP benchmark_programs TIMEOUT 1800)

# lumarion_benchmark_program(TARGET TEST...): TARGET is built for TEST only.
function(lumarion_benchmark_program target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(benchmarks ${target})
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED benchmark_programs)
endfunction()
