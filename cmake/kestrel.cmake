# Helpers shared by every folder's CMakeLists.txt.

# kestrel_library(name SOURCES ... LIBS ...): a static library of the project,
# with kestrel/ on its include path. Code that ships for Windows gets the
# size flags.
function(kestrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/kestrel ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(WIN32)
    target_compile_options(${name} PRIVATE ${KESTREL_SHIP_FLAGS})
  endif()
endfunction()

# kestrel_ship(target): a shipped program; lands in KESTREL_BIN_DIR, and in
# the win32 tree is linked small and stripped.
function(kestrel_ship target)
  if(KESTREL_BIN_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTREL_BIN_DIR})
  endif()
  if(WIN32)
    target_compile_options(${target} PRIVATE ${KESTREL_SHIP_FLAGS})
    target_link_options(${target} PRIVATE -s -Wl,--gc-sections)
  endif()
endfunction()

# kestrel_test(name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...]): a
# GoogleTest program and its one CTest entry. In the win32 tree CTest runs
# it under Wine through tools/wine-run.
function(kestrel_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET GTest::gtest_main AND NOT TARGET gtest_main)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/kestrel ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
