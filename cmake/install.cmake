# What `make install` puts under the prefix (cmake --install of both trees):
#   bin/ffspack                      the packaging tool (host tree)
#   share/kestrel/                   the stubs install.exe and uninst.exe and
#                                    the UI driver (win32 tree), the script
#                                    ffspack try makes its prefix with (host tree)
#   share/doc/kestrel/               README.md and doc/*.md
#   share/man/man1/ffspack.1         made from ffspack's help at build time
# ffspack looks for the share folder relative to its own file
# (../share/kestrel), so an installed tree may be moved; in the build tree
# the same files stand beside it in KESTREL_BIN_DIR.
set(KESTREL_SHARE_DIR share/${PROJECT_NAME})
set(kestrel_helpers ${PROJECT_SOURCE_DIR}/tools/try.sh ${PROJECT_SOURCE_DIR}/tools/wine-prefix.sh
                    ${PROJECT_SOURCE_DIR}/tools/wine.env)
if(WIN32)
  install(TARGETS install_stub uninst_program uidriver RUNTIME DESTINATION ${KESTREL_SHARE_DIR})
  return()
endif()

install(TARGETS ffspack RUNTIME DESTINATION bin)
install(PROGRAMS ${kestrel_helpers} DESTINATION ${KESTREL_SHARE_DIR})
file(GLOB kestrel_docs ${PROJECT_SOURCE_DIR}/doc/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${kestrel_docs} DESTINATION share/doc/${PROJECT_NAME})

set(kestrel_man ${CMAKE_BINARY_DIR}/ffspack.1)
add_custom_command(OUTPUT ${kestrel_man}
  COMMAND ${PROJECT_SOURCE_DIR}/tools/make-man.sh $<TARGET_FILE:ffspack> ${kestrel_man}
  DEPENDS ffspack ${PROJECT_SOURCE_DIR}/tools/make-man.sh
  COMMENT "Making the man page ffspack.1 from ffspack's help")
add_custom_target(ffspack_man ALL DEPENDS ${kestrel_man})
install(FILES ${kestrel_man} DESTINATION share/man/man1)

if(KESTREL_BIN_DIR)
  foreach(helper ${kestrel_helpers})
    get_filename_component(name ${helper} NAME)
    configure_file(${helper} ${KESTREL_BIN_DIR}/${name} COPYONLY)
  endforeach()
endif()
