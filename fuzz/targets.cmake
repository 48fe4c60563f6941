# The fuzz targets: each *_fuzz.cpp is one, with what it links. Shared by the libFuzzer build
# (fuzz/CMakeLists.txt, clang) and the replay of the checked-in corpora in the normal suite
# (fuzz/replay/CMakeLists.txt), so both build every target the same way.
file(GLOB xk_fuzz_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp")

# xk_fuzz_target(<executable> <source> [more sources...])
function(xk_fuzz_target exe src)
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${exe} "${src}" ${ARGN})
  target_link_libraries(${exe} PRIVATE xkchan_client_internal xkmcs_internal)
  if(name MATCHES "^(tcp_receive|environment_settings)_fuzz$")
    # The TCP conversation module's own sources, over the conversation layer of the channel
    # code (which the loaded module takes from its process too).
    file(GLOB tcp_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/lib/comms/cctca/*.cpp")
    target_sources(${exe} PRIVATE ${tcp_sources} "${PROJECT_SOURCE_DIR}/lib/comms/tcp_common.cpp")
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/lib/comms/cctca"
                               "${PROJECT_SOURCE_DIR}/lib/comms")
  elseif(name MATCHES "^qmgr_")
    # The queue-manager stand-in's daemon.
    target_link_libraries(${exe} PRIVATE xkqm_daemon)
  elseif(name MATCHES "^xkm_")
    # The stand-in's server library.
    target_link_libraries(${exe} PRIVATE xkm_internal)
  endif()
endfunction()
