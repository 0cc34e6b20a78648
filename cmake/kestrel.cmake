# Helpers shared by every folder's CMakeLists.txt.
#
# kestrel_require_package(what package): stops the configuration, naming the
# Debian package that provides what is missing (tools/deps.sh installs them
# all). A tree never drops a target or a test because something is missing.
function(kestrel_require_package what package)
  message(FATAL_ERROR "Missing ${what}: install the Debian package ${package} (make deps)")
endfunction()

# Include folders: code names a header by its module folder ("core/core.h",
# "ffs-cmp2/ffs-cmp2-encode.h", "installer/winmain.h"), and a library puts only its own
# folder on the path of what links it. The kestrel libraries expose kestrel/
# (never the project root), so a library there that reaches up to a program
# ("installer/...", "packer/...") fails to compile. A program's folder is
# exposed through a folder of the build tree that holds one link to it, so
# that "packer/ffspack.h" is found and its neighbours are not.

# kestrel_expose(target folder...): the project folders `folder` (relative to
# the source root) on the public include path of `target`, each by its name.
function(kestrel_expose target)
  foreach(folder ${ARGN})
    set(stage ${CMAKE_BINARY_DIR}/include/${folder})
    get_filename_component(name ${folder} NAME)
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${stage}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${stage})
  endforeach()
endfunction()

# kestrel_system_headers(target folder package): a header-only library of
# the system (KESTREL_SYSTEM_INCLUDE/folder, from the Debian package
# `package`) on target's include path, in the host tree and the cross
# trees alike: through a folder of the build tree that holds one link to
# it, so that a cross compiler sees that library and none of the host's
# other headers.
set(KESTREL_SYSTEM_INCLUDE /usr/include CACHE PATH "Where the system's header-only libraries are")
function(kestrel_system_headers target folder package)
  if(NOT EXISTS ${KESTREL_SYSTEM_INCLUDE}/${folder})
    kestrel_require_package("${folder} headers" ${package})
  endif()
  set(stage ${CMAKE_BINARY_DIR}/system-include)
  file(MAKE_DIRECTORY ${stage})
  file(CREATE_LINK ${KESTREL_SYSTEM_INCLUDE}/${folder} ${stage}/${folder} SYMBOLIC)
  target_include_directories(${target} SYSTEM PUBLIC ${stage})
endfunction()

# kestrel_library(name SOURCES ... LIBS ...): a static library of the project.
# Defined under kestrel/ it exposes kestrel/; anywhere else it exposes the
# top folder it is defined in (packer/ for the packer's libraries). Code
# that ships for Windows gets the size flags.
function(kestrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  if(folder STREQUAL "kestrel")
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/kestrel)
  else()
    kestrel_expose(${name} ${folder})
  endif()
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(WIN32)
    target_compile_options(${name} PRIVATE ${KESTREL_SHIP_FLAGS})
  endif()
endfunction()

# kestrel_ship(target [OWN_START]): a shipped program; lands in
# KESTREL_BIN_DIR, and in the win32 tree is linked small and stripped.
# OWN_START (the GUI programs install.exe and uninst.exe): the project's own
# entry point instead of the runtime's start-up (kestrel/core/start-win32.cpp).
# --disable-auto-import then makes the link fail should the program ever
# read a DLL's data without a dllimport declaration: such a read needs the
# runtime's relocator, which that start-up does not run. Formatting goes to
# the system C library (--wrap=__mingw_vsnprintf, core-win32.cpp).
#
# These programs are also optimised as a whole at the link (-flto, with the
# size flags, which come after the build type's -O3 and so win). The
# library functions that the optimised code calls but that the compiler
# leaves out of its objects' symbol lists (functions it knows, such as
# strlen or malloc, and the stack probe __chkstk_ms) are named to the
# linker as undefined (-u) beforehand, so that its first search of the
# libraries finds them: found only when it searches them again after the
# whole-program step, ld 2.40 crashes writing the relocation section
# (.reloc) of a program linked without the runtime's start files. The names
# come from a probe link of the same program without that section
# (TARGET_import_probe, with a map): the archive members its whole-program
# objects (.ltrans.o) took in (cmake/early-imports.cmake).
function(kestrel_ship target)
  cmake_parse_arguments(A "OWN_START" "" "" ${ARGN})
  if(KESTREL_BIN_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTREL_BIN_DIR})
  endif()
  if(WIN32)
    target_compile_options(${target} PRIVATE ${KESTREL_SHIP_FLAGS})
    target_link_options(${target} PRIVATE -s -Wl,--gc-sections)
    if(A_OWN_START)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:kestrel_start>)
      target_link_options(${target} PRIVATE -Wl,--wrap=__mingw_vsnprintf -nostartfiles -Wl,-e,_kestrelStart
                          -Wl,--disable-auto-import ${KESTREL_SHIP_FLAGS})
      kestrel_early_imports(${target})
    endif()
  endif()
endfunction()

# The probe link of kestrel_ship and the list of early imports it gives,
# passed to the program's own link as a response file.
function(kestrel_early_imports target)
  set(probe ${target}_import_probe)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${probe}.map)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}-early-imports.rsp)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(options ${target} LINK_OPTIONS)
  get_target_property(compile ${target} COMPILE_OPTIONS)
  get_target_property(gui ${target} WIN32_EXECUTABLE)
  add_executable(${probe} ${sources})
  set_target_properties(${probe} PROPERTIES WIN32_EXECUTABLE ${gui})
  target_link_libraries(${probe} PRIVATE ${libs})
  target_compile_options(${probe} PRIVATE ${compile})
  target_link_options(${probe} PRIVATE ${options} -Wl,--disable-reloc-section -Wl,-Map,${map})
  add_custom_command(OUTPUT ${list}
    COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DOUT=${list} -P ${PROJECT_SOURCE_DIR}/cmake/early-imports.cmake
    DEPENDS ${probe} ${PROJECT_SOURCE_DIR}/cmake/early-imports.cmake
    COMMENT "Early imports of ${target} from its probe link")
  add_custom_target(${target}_early_imports DEPENDS ${list})
  add_dependencies(${target} ${target}_early_imports)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
  target_link_options(${target} PRIVATE @${list})
endfunction()

# kestrel_test(name SOURCES ... LIBS ... [TIMEOUT s] [COST s] [EACH_TEST]
#              [LABELS ...] [LOCKS resource...]): a GoogleTest program and
# its CTest entries, with tests/ on its include path besides what its
# libraries expose. COST (about the seconds of its longest entry under the
# sanitizers) lets CTest start the longest first; EACH_TEST makes one entry
# of each test rather than of each suite (for suites of long tests).
# In the win32 tree CTest runs it under Wine through tools/wine-run, in the
# prefix every such test shares; LOCKS names what it cannot share with a
# test running at the same time (see tests/CMakeLists.txt).
function(kestrel_test name)
  cmake_parse_arguments(A "EACH_TEST" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Natively, one CTest entry per test suite, so that a long program spreads
  # over the processors, and a last entry for whatever the suites' filters
  # leave out (every test of the program runs in exactly one entry). Under
  # Wine a program stays one entry: each start of a program there costs
  # more than its suites would gain, beside the longer whole-program tests.
  set(suites "")
  if(NOT WIN32)
    set(each "")
    if(A_EACH_TEST)
      set(each EACH_TEST)
    endif()
    kestrel_test_suites(suites ${each} ${A_SOURCES})
  endif()
  list(LENGTH suites count)
  if(count LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set(entries ${name})
  else()
    set(entries "")
    set(all "")
    foreach(suite IN LISTS suites)
      # Plain and fixture suites, typed ones (Suite/N) and instantiated
      # value-parameterized ones (Prefix/Suite, Prefix/Suite.Test/N).
      if(suite MATCHES "^([^.]+)[.](.+)$")
        set(s ${CMAKE_MATCH_1})
        set(t ${CMAKE_MATCH_2})
        set(filter "${s}.${t}:${s}/*.${t}:*/${s}.${t}/*:*/${s}/*.${t}")
      else()
        set(filter "${suite}.*:${suite}/*:*/${suite}.*:*/${suite}/*")
      endif()
      add_test(NAME ${name}.${suite} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND entries ${name}.${suite})
      string(APPEND all ":${filter}")
    endforeach()
    string(SUBSTRING "${all}" 1 -1 all)
    add_test(NAME ${name}.others COMMAND ${name} --gtest_filter=-${all})
    list(APPEND entries ${name}.others)
  endif()
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_COST)
    set_tests_properties(${entries} PROPERTIES COST ${A_COST})
  endif()
  if(A_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_LOCKS AND WIN32)
    set_tests_properties(${entries} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
  endif()
endfunction()

# kestrel_test_suites(out [EACH_TEST] source...): the GoogleTest suites the
# sources define (TEST, TEST_F, TEST_P, TYPED_TEST, TYPED_TEST_P), in order;
# with EACH_TEST their tests (Suite.Test).
function(kestrel_test_suites out)
  cmake_parse_arguments(A "EACH_TEST" "" "" ${ARGN})
  set(suites "")
  foreach(source IN LISTS A_UNPARSED_ARGUMENTS)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} lines REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
    foreach(line IN LISTS lines)
      if(A_EACH_TEST AND line MATCHES "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,[ \t]*([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND suites ${CMAKE_MATCH_3}.${CMAKE_MATCH_4})
      elseif(line MATCHES "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND suites ${CMAKE_MATCH_3})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()
