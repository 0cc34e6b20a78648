# The ffspack command line, shipped as <build>/bin/ffspack(.exe). The
# encoders, the archive writer and the script compiler it drives are
# libraries of kestrel/.

if(WIN32)
  set(ffspack_platform ${CMAKE_CURRENT_LIST_DIR}/ffspack-platform-win32.cpp)
else()
  set(ffspack_platform ${CMAKE_CURRENT_LIST_DIR}/ffspack-platform-posix.cpp)
endif()
kestrel_library(packer_ffspack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffspack-args.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-brand.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-build.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-entries.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-files.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-io.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-locate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-new.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-pack.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-prepare.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-solid.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-try.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-verify.cpp
          ${ffspack_platform}
  LIBS try_harness kestrel_script_compiler kestrel_cmp1_encode kestrel_cmp2_encode kestrel_cmp3_encode kestrel_ffs_writer
       kestrel_ffs kestrel_brand kestrel_core)
# The command lines' parser (CLI11, header only). It reports with exceptions,
# so the one file that includes it is built with them (and their unwind
# tables, and RTTI) in the win32 tree too; every exception it throws is
# caught in that file, in frames of that file's code.
kestrel_system_headers(packer_ffspack CLI libcli11-dev)
if(WIN32)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ffspack-args.cpp PROPERTIES
    COMPILE_OPTIONS "-fexceptions;-frtti;-funwind-tables;-fasynchronous-unwind-tables")
endif()
add_executable(ffspack ${CMAKE_CURRENT_LIST_DIR}/ffspack.cpp)
target_link_libraries(ffspack PRIVATE packer_ffspack)
kestrel_ship(ffspack)
# The packages ffspack try names when Wine is missing: the "wine" group of
# tools/deps.list, the list tools/deps.sh installs.
set(deps_list ${PROJECT_SOURCE_DIR}/tools/deps.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_list})
file(STRINGS ${deps_list} wine_group REGEX "^wine: ")
if(NOT wine_group)
  message(FATAL_ERROR "tools/deps.list has no \"wine:\" line")
endif()
string(REGEX REPLACE "^wine: *" "" KESTREL_WINE_PACKAGES "${wine_group}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/deps-packages.h.in ${CMAKE_BINARY_DIR}/generated/packer/deps-packages.h @ONLY)
target_include_directories(packer_ffspack PRIVATE ${CMAKE_BINARY_DIR}/generated)
