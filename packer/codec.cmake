# Encoders for both compressed entry types and the archive writer: used by
# the packaging tool and by tests, never linked into the setup program.
kestrel_library(packer_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encode-type1.cpp
          ${CMAKE_CURRENT_LIST_DIR}/encode-type2.cpp
          ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
  LIBS kestrel_cmp3_encode kestrel_ffs kestrel_core)
