# The script compiler (library packer_script, used by the tool and by tests)
# and the ffspack command line, shipped as <build>/bin/ffspack(.exe).
kestrel_library(packer_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script.cpp
          ${CMAKE_CURRENT_LIST_DIR}/script-codepage.cpp
  LIBS kestrel_script_format)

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

# The example product's pieces: its program (Windows) and the font renamer
# that makes its font a face no machine has yet (host). tools/pack-example.sh
# finds both in <tree>/examples.
if(WIN32)
  add_executable(hello WIN32 ${PROJECT_SOURCE_DIR}/examples/hello/hello.cpp)
  target_link_libraries(hello PRIVATE user32 gdi32)
  target_compile_options(hello PRIVATE ${KESTREL_SHIP_FLAGS})
  target_link_options(hello PRIVATE -s)
  set_target_properties(hello PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/examples)
else()
  add_executable(rename-font ${PROJECT_SOURCE_DIR}/examples/font/rename-font.cpp)
  set_target_properties(rename-font PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/examples)
endif()
