# The script compiler (library packer_script, used by the tool and by tests)
# and the ffspack command line, shipped as <build>/bin/ffspack(.exe).
kestrel_library(packer_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script.cpp
          ${CMAKE_CURRENT_LIST_DIR}/script-codepage.cpp)

if(TARGET packer_codec AND TARGET kestrel_ffs)
  kestrel_library(packer_ffspack
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffspack-build.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ffspack-verify.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ffspack-main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ffspack-util.cpp
    LIBS packer_script packer_codec kestrel_ffs kestrel_core)
  add_executable(ffspack ${CMAKE_CURRENT_LIST_DIR}/ffspack.cpp)
  target_link_libraries(ffspack PRIVATE packer_ffspack)
  kestrel_ship(ffspack)
endif()
