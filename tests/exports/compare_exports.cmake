# Compares the dynamic symbol table of one library with its export list.
#   cmake -DLIBRARY=<file> -DMAP=<version script> -P compare_exports.cmake
# The version script is written from the library's .sym files; every name in its global
# section, and no other, must be defined in the library's dynamic symbol table.
file(STRINGS "${MAP}" map_lines REGEX "^    [A-Za-z_][A-Za-z_0-9]*;$")
set(listed)
foreach(line ${map_lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE ";$" "" line "${line}")
  list(APPEND listed "${line}")
endforeach()
list(REMOVE_DUPLICATES listed)
list(SORT listed)

execute_process(COMMAND nm -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE nm_out
                RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" nm_lines "${nm_out}")
set(defined)
foreach(line ${nm_lines})
  # The version node itself is an absolute symbol; the exports carry it as "@@node".
  if(line MATCHES " A [A-Za-z_0-9]+$")
    continue()
  endif()
  string(REGEX REPLACE "^.* " "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(APPEND defined "${name}")
endforeach()
list(REMOVE_DUPLICATES defined)
list(SORT defined)

set(missing ${listed})
list(REMOVE_ITEM missing ${defined})
set(extra ${defined})
list(REMOVE_ITEM extra ${listed})
if(missing OR extra)
  message(FATAL_ERROR "${LIBRARY}: listed but not exported: ${missing}; exported but not listed: ${extra}")
endif()
list(LENGTH listed count)
message(STATUS "${LIBRARY}: ${count} exports, as listed")
