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
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-prepare.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-solid.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-try.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ffspack-verify.cpp
          ${ffspack_platform}
  LIBS try_harness kestrel_script_compiler kestrel_cmp1_encode kestrel_cmp2_encode kestrel_cmp3_encode kestrel_ffs_writer
       kestrel_ffs kestrel_brand kestrel_core)
add_executable(ffspack ${CMAKE_CURRENT_LIST_DIR}/ffspack.cpp)
target_link_libraries(ffspack PRIVATE packer_ffspack)
kestrel_ship(ffspack)
