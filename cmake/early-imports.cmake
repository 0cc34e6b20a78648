# cmake -DMAP=FILE -DOUT=FILE -P early-imports.cmake: from the link map of a
# program's probe link (kestrel_ship), the library functions that the
# whole-program step's code (.ltrans.o) took from archives, written to OUT
# as linker options that name each as undefined (-u). OUT is rewritten only
# when the list changes, so that an unchanged list relinks nothing.
file(STRINGS "${MAP}" lines REGEX "\\.ltrans\\.o \\([^)]+\\)$")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*\\.ltrans\\.o \\(([^)]+)\\)$" "\\1" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "")
foreach(name IN LISTS names)
  string(APPEND text "-Wl,-u,_${name}\n")
endforeach()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
