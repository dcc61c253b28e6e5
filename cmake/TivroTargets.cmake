# Helpers that give every folder the same shape: sources are found by pattern, so adding a file to a
# module needs no build edit, and each top folder builds one library and one unit-test binary.

set(TIVRO_WARNINGS -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# Heavy third-party headers compiled once per target.
set(TIVRO_PCH_HEADERS
  <nlohmann/json.hpp>
  <fmt/format.h>
  <spdlog/spdlog.h>
  <expected>
  <functional>
  <memory>
  <mutex>
  <string>
  <vector>)

function(tivro_collect_sources out_sources out_tests dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(sources)
  set(tests)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(NOT f MATCHES "/main\\.cpp$")
      list(APPEND sources ${f})
    endif()
  endforeach()
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# tivro_module(<target> DIR <dir> [TYPE STATIC|SHARED] [LINK ...] [TEST_LINK ...] [LABEL unit])
# Builds the folder's library and, when it has *_test.cpp files, the test binary <target>_tests.
function(tivro_module target)
  cmake_parse_arguments(M "" "DIR;TYPE;LABEL" "LINK;TEST_LINK" ${ARGN})
  if(NOT M_TYPE)
    set(M_TYPE STATIC)
  endif()
  if(NOT M_LABEL)
    set(M_LABEL unit)
  endif()
  tivro_collect_sources(sources tests ${M_DIR})
  if(sources)
    add_library(${target} ${M_TYPE} ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${TIVRO_WARNINGS})
    target_link_libraries(${target} PUBLIC ${M_LINK})
    target_precompile_headers(${target} PRIVATE ${TIVRO_PCH_HEADERS})
  else()
    # A folder whose code has not been written yet still gives dependents a target to name.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_LINK})
  endif()
  if(tests)
    tivro_test_binary(${target}_tests LABEL ${M_LABEL} SOURCES ${tests} LINK ${target} ${M_TEST_LINK})
  endif()
endfunction()

function(tivro_test_binary name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TIVRO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LINK} tivro_test_support GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} PRIVATE ${TIVRO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
