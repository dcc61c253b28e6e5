# Helpers that give every folder the same shape: sources are found by pattern, so adding a file to a
# module needs no build edit, and each top folder builds one library and its unit-test binaries.

set(TIVRO_WARNINGS -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# Headers that most translation units include, compiled once: the JSON, formatting and logging
# libraries and the standard headers that more than a tenth of the files name. (Boost.Asio, httplib,
# SQLCipher and toml++ each reach a handful of files only, so they would cost every other file more
# than they save.) Test binaries add GoogleTest and GoogleMock.
set(TIVRO_PCH_HEADERS
  <nlohmann/json.hpp>
  <fmt/format.h>
  <spdlog/spdlog.h>
  <algorithm>
  <atomic>
  <chrono>
  <condition_variable>
  <cstdint>
  <expected>
  <filesystem>
  <functional>
  <map>
  <memory>
  <mutex>
  <optional>
  <string>
  <string_view>
  <thread>
  <vector>)

# Files that cannot share a unity-build unit with their neighbours (a file-local name that another
# file of the same folder and namespace also defines), relative to the top folder. They compile alone.
include(TivroUnitySkips)

# Marks the files of `sources` that are listed in TIVRO_UNITY_SKIPS (call from the folder that adds the
# target: source properties belong to a folder).
function(tivro_apply_unity_skips)
  foreach(f IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    if(rel IN_LIST TIVRO_UNITY_SKIPS)
      set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One precompiled header serves every target of a kind: the first library (or test binary) builds it
# and the others reuse it, which holds because all of them compile with the same options.
function(tivro_precompile_headers target kind)
  get_property(donor GLOBAL PROPERTY TIVRO_PCH_DONOR_${kind})
  if(donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  else()
    set_property(GLOBAL PROPERTY TIVRO_PCH_DONOR_${kind} ${target})
    if(kind STREQUAL "TEST")
      target_precompile_headers(${target} PRIVATE ${TIVRO_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    else()
      target_precompile_headers(${target} PRIVATE ${TIVRO_PCH_HEADERS})
    endif()
  endif()
endfunction()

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

# tivro_module(<target> DIR <dir> [TYPE STATIC|SHARED] [LINK ...] [TEST_LINK ...] [LABEL unit]
#              [TESTS_PER_FOLDER])
# Builds the folder's library and, when it has *_test.cpp files, the test binary <target>_tests.
# With TESTS_PER_FOLDER the tests make one binary per top subfolder instead (<dir>/<sub>/**/*_test.cpp
# becomes <target>_<sub>_tests; the files directly in <dir> stay in <target>_tests), so a change relinks
# only its own folder's binary; a new subfolder gets its binary without a build edit.
function(tivro_module target)
  cmake_parse_arguments(M "TESTS_PER_FOLDER" "DIR;TYPE;LABEL" "LINK;TEST_LINK" ${ARGN})
  if(NOT M_TYPE)
    set(M_TYPE STATIC)
  endif()
  if(NOT M_LABEL)
    set(M_LABEL unit)
  endif()
  tivro_collect_sources(sources tests ${M_DIR})
  if(sources)
    add_library(${target} ${M_TYPE} ${sources})
    tivro_apply_unity_skips(${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${TIVRO_WARNINGS})
    target_link_libraries(${target} PUBLIC ${M_LINK})
    tivro_precompile_headers(${target} LIBRARY)
  else()
    # A folder whose code has not been written yet still gives dependents a target to name.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_LINK})
  endif()
  if(NOT tests)
    return()
  endif()
  if(NOT M_TESTS_PER_FOLDER)
    tivro_test_binary(${target}_tests LABEL ${M_LABEL} SOURCES ${tests} LINK ${target} ${M_TEST_LINK})
    return()
  endif()
  # Each test file goes to the binary named after its top subfolder; "/" stands for the folder itself.
  set(groups)
  foreach(f IN LISTS tests)
    file(RELATIVE_PATH rel ${M_DIR} ${f})
    if(rel MATCHES "^([^/]+)/")
      set(group ${CMAKE_MATCH_1})
    else()
      set(group /)
    endif()
    list(APPEND groups ${group})
    list(APPEND tests_in_${group} ${f})
  endforeach()
  list(REMOVE_DUPLICATES groups)
  foreach(group IN LISTS groups)
    if(group STREQUAL "/")
      set(name ${target}_tests)
    else()
      set(name ${target}_${group}_tests)
    endif()
    tivro_test_binary(${name} LABEL ${M_LABEL} SOURCES ${tests_in_${group}} LINK ${target} ${M_TEST_LINK})
  endforeach()
endfunction()

function(tivro_test_binary name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tivro_apply_unity_skips(${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TIVRO_WARNINGS})
  # tivro_test_main is the binaries' main (it replaces GoogleTest's).
  target_link_libraries(${name} PRIVATE ${T_LINK} tivro_test_support tivro_test_main GTest::gmock GTest::gtest)
  tivro_precompile_headers(${name} TEST)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
