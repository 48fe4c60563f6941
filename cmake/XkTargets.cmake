# Helpers that give every deliverable the same shape:
#  - sources are the *.c/*.cpp files of the folders named (one file pair per concern);
#  - exports are the names listed in the *.sym files of those folders, one per line,
#    '#' starting a comment; everything else stays out of the dynamic symbol table (the
#    source carries no export marks: the .sym files alone decide);
#  - calls inside a library bind inside it (-Bsymbolic-functions), and the exports carry a
#    version node named after the library, which binds its callers to it;
#  - shared libraries carry a soname with the project's major version and the run path
#    $ORIGIN, so that a program linked against the installed tree finds the libraries they
#    need beside them; modules loaded by name keep their bare names;
#  - what the platform stand-ins install is in an install component of its own (COMPONENT),
#    left out of a plain "cmake --install".

set(XK_TEST_ENV "${PROJECT_SOURCE_DIR}/tools/test-env")

function(_xk_collect out_srcs out_syms)
  set(srcs)
  set(syms)
  foreach(d ${ARGN})
    file(GLOB s CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.c")
    file(GLOB e CONFIGURE_DEPENDS "${d}/*.sym")
    list(APPEND srcs ${s})
    list(APPEND syms ${e})
  endforeach()
  set(${out_srcs} ${srcs} PARENT_SCOPE)
  set(${out_syms} ${syms} PARENT_SCOPE)
endfunction()

# The names listed in .sym files, one "    name;" line each ('#' starts a comment).
function(_xk_sym_names out)
  set(names)
  foreach(f ${ARGN})
    file(STRINGS "${f}" lines)
    foreach(l ${lines})
      string(REGEX REPLACE "#.*$" "" l "${l}")
      string(STRIP "${l}" l)
      if(NOT l STREQUAL "")
        string(APPEND names "    ${l};\n")
      endif()
    endforeach()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Writes the dynamic list <name>.dynlist of the names of .sym files: what an executable that
# carries a library's objects exports.
function(_xk_dynamic_list name out)
  _xk_sym_names(names ${ARGN})
  set(dynlist "${CMAKE_BINARY_DIR}/exports/${name}.dynlist")
  file(WRITE "${dynlist}" "{\n${names}};\n")
  set(${out} "${dynlist}" PARENT_SCOPE)
endfunction()

# Writes the linker version script of a library from its .sym files: their names are global,
# everything else is local.
function(_xk_version_script target out)
  _xk_sym_names(names ${ARGN})
  set(script "${CMAKE_BINARY_DIR}/exports/${target}.map")
  if(names STREQUAL "")
    file(WRITE "${script}" "{\n  local: *;\n};\n")
  else()
    # A version node of the library's own: a caller built against this library asks for
    # name@NODE, so a library loaded earlier that exports the same name (the gateway's and the
    # common services' conversion calls) cannot capture its calls.
    string(TOUPPER "XK_${target}_1" node)
    file(WRITE "${script}" "${node} {\n  global:\n${names}  local: *;\n};\n")
  endif()
  set(${out} "${script}" PARENT_SCOPE)
endfunction()

# Installs targets: into the product, or only into the install component given.
function(_xk_install component)
  if(component)
    install(TARGETS ${ARGN} COMPONENT ${component} EXCLUDE_FROM_ALL)
  else()
    install(TARGETS ${ARGN})
  endif()
endfunction()

# xk_library(<target> [MODULE] [OUTPUT_NAME name] DIRS dir... [SOURCES f...]
#            [LINK lib...] [INCLUDE dir...] [COMPONENT name])
# Builds <target>_obj (objects), <target> (the shared library or loadable module, with its
# export list) and <target>_internal (a static library of the same objects, so that unit
# tests can reach internal helpers).
function(xk_library target)
  cmake_parse_arguments(A "MODULE" "OUTPUT_NAME;COMPONENT" "DIRS;SOURCES;LINK;INCLUDE" ${ARGN})
  _xk_collect(srcs syms ${A_DIRS})
  list(APPEND srcs ${A_SOURCES})
  add_library(${target}_obj OBJECT ${srcs})
  target_include_directories(${target}_obj PUBLIC
    "${PROJECT_SOURCE_DIR}/include" "${CMAKE_BINARY_DIR}/generated" ${A_DIRS} ${A_INCLUDE})
  target_link_libraries(${target}_obj PUBLIC ${A_LINK})
  if(A_MODULE)
    add_library(${target} MODULE $<TARGET_OBJECTS:${target}_obj>)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    add_library(${target} SHARED $<TARGET_OBJECTS:${target}_obj>)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  _xk_version_script(${target} script ${syms})
  set_property(GLOBAL APPEND PROPERTY XK_EXPORT_CHECKED_LIBRARIES ${target})
  _xk_dynamic_list(${target} dynlist ${syms})
  set_property(TARGET ${target} PROPERTY XK_DYNAMIC_LIST "${dynlist}")
  target_link_libraries(${target} PUBLIC ${A_LINK})
  target_include_directories(${target} PUBLIC
    "${PROJECT_SOURCE_DIR}/include" "${CMAKE_BINARY_DIR}/generated" ${A_DIRS} ${A_INCLUDE})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${script}" "LINKER:-Bsymbolic-functions")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  add_library(${target}_internal STATIC $<TARGET_OBJECTS:${target}_obj>)
  target_link_libraries(${target}_internal PUBLIC ${A_LINK})
  target_include_directories(${target}_internal PUBLIC
    "${PROJECT_SOURCE_DIR}/include" "${CMAKE_BINARY_DIR}/generated" ${A_DIRS} ${A_INCLUDE})
  _xk_install("${A_COMPONENT}" ${target} LIBRARY DESTINATION lib)
endfunction()

# xk_carry_library(<executable> <library> [SYMS file...])
# Links the whole of <library>'s objects into <executable> and exports from it the names of
# the library's .sym files and of the further .sym files given, so that the modules it loads
# bind to its copy of the library, so that they and the executable share one process state.
function(xk_carry_library exe library)
  cmake_parse_arguments(A "" "" "SYMS" ${ARGN})
  get_property(dynlist TARGET ${library} PROPERTY XK_DYNAMIC_LIST)
  if(A_SYMS)
    _xk_dynamic_list(${exe}_extra extra ${A_SYMS})
    target_link_options(${exe} PRIVATE "LINKER:--dynamic-list=${extra}")
    set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS "${extra}")
  endif()
  target_link_options(${exe} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:${library}_internal>"
                      "LINKER:--no-whole-archive" "LINKER:--dynamic-list=${dynlist}")
  set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS "${dynlist}"
                                                          "$<TARGET_FILE:${library}_internal>")
  add_dependencies(${exe} ${library}_internal)
endfunction()

# xk_program(<target> SOURCES f... [LINK lib...] [COMPONENT name])
function(xk_program target)
  cmake_parse_arguments(A "" "COMPONENT" "SOURCES;LINK" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LINK})
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${XK_INSTALL_ROOT}/lib"
                                             INSTALL_RPATH "${XK_INSTALL_ROOT}/lib")
  _xk_install("${A_COMPONENT}" ${target} RUNTIME DESTINATION bin)
endfunction()

# xk_test(<target> SOURCES f... [LINK lib...] [DEPENDS target...] [PREFIX text])
# One GoogleTest binary; every case runs through the test launcher (private IPC and mount
# namespaces, fresh roots, the staged build bound at the installation root). PREFIX starts the
# names of its cases, for a second binary of the same cases.
function(xk_test target)
  cmake_parse_arguments(A "" "PREFIX" "SOURCES;LINK;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    CROSSCOMPILING_EMULATOR "${XK_TEST_ENV};${XK_STAGE_DIR};${XK_INSTALL_ROOT};${XK_DATA_ROOT}")
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${A_PREFIX}" PROPERTIES TIMEOUT 300)
endfunction()

# xk_message_catalogue(<target> SOURCE file.msg OUTPUT file.cat)
# Compiles an X/Open message catalogue source with gencat into OUTPUT.
find_program(XK_GENCAT gencat REQUIRED)
function(xk_message_catalogue target)
  cmake_parse_arguments(A "" "SOURCE;OUTPUT" "" ${ARGN})
  get_filename_component(dir "${A_OUTPUT}" DIRECTORY)
  add_custom_command(OUTPUT "${A_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${A_OUTPUT}"
    COMMAND "${XK_GENCAT}" "${A_OUTPUT}" "${A_SOURCE}"
    DEPENDS "${A_SOURCE}"
    COMMENT "Compiling the message catalogue ${A_OUTPUT}")
  add_custom_target(${target} ALL DEPENDS "${A_OUTPUT}")
endfunction()
