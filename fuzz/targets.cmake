# The fuzz targets: each *_fuzz.cpp is one, with what it links. Shared by the libFuzzer build
# (fuzz/CMakeLists.txt, clang) and the replay of the checked-in corpora in the normal suite
# (fuzz/replay/CMakeLists.txt), so both build every target the same way.
file(GLOB xk_fuzz_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp")

# xk_fuzz_target(<executable> <source> [more sources...])
function(xk_fuzz_target exe src)
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${exe} "${src}" ${ARGN})
  if(name MATCHES "^wzn_")
    # The gateway's services carry names of the common services' own: they link alone, with
    # the gateway's objects that make no queuing call.
    target_link_libraries(${exe} PRIVATE wzncnf_classes)
    if(name STREQUAL "wzn_block_text_fuzz")
      # The NSAPI plug-in's reader of parameter-block text.
      set(nsapi "${PROJECT_SOURCE_DIR}/halyard/lib/halyard/nsapi")
      target_sources(${exe} PRIVATE "${nsapi}/block_text.cpp")
      target_include_directories(${exe} PRIVATE "${nsapi}")
    endif()
    return()
  endif()
  if(name MATCHES "^trace_(template|format)_fuzz$")
    # The trace template reader and the formatter need only their own sources.
    target_link_libraries(${exe} PRIVATE xktrace_format)
    return()
  endif()
  if(name MATCHES "^dlq_")
    # The dead-letter handler's readers need only their own sources.
    target_link_libraries(${exe} PRIVATE xkdlq_rules)
    if(name STREQUAL "dlq_messages_fuzz")
      target_sources(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/cmd/servers/dlq/zaz_messages.cpp")
    endif()
    return()
  endif()
  if(name MATCHES "^xkcmdsv_")
    # The stand-in command server's codec needs only its own source.
    set(cmdserver "${PROJECT_SOURCE_DIR}/platform/qmgr/cmdserver")
    target_sources(${exe} PRIVATE "${cmdserver}/pcf_codec.cpp")
    target_include_directories(${exe} PRIVATE "${cmdserver}")
    return()
  endif()
  if(name MATCHES "^cache_")
    # The cluster cache: its own room with the channel error block and stand-ins for the command
    # put and the channel delete it calls, the workload room's relocation of requests, and the
    # sources of the queue manager's server library whose queuing calls its hardening names
    # (its static form would bring the shared common services along).
    set(remote "${PROJECT_SOURCE_DIR}/lib/remote")
    set(conversation "${PROJECT_SOURCE_DIR}/lib/client/conversation")
    set(qm "${PROJECT_SOURCE_DIR}/platform/qmgr")
    file(GLOB cache_sources CONFIGURE_DEPENDS "${remote}/cluster/*.cpp")
    file(GLOB qm_sources CONFIGURE_DEPENDS "${qm}/common/*.cpp" "${qm}/lib/*.cpp")
    target_sources(${exe} PRIVATE ${cache_sources} ${qm_sources}
                   "${PROJECT_SOURCE_DIR}/fuzz/cache_command_stub.cpp"
                   "${remote}/workload/request_fixup.cpp" "${conversation}/shared/error_block.cpp")
    target_include_directories(${exe} PRIVATE "${remote}/cluster" "${remote}/workload"
                               "${conversation}" "${conversation}/shared" "${qm}/include"
                               "${qm}/common" "${qm}/lib")
    target_link_libraries(${exe} PRIVATE xkmcs_internal pthread)
    return()
  endif()
  if(name MATCHES "^remote_")
    # The queue manager's side of the channel code (libxkmr's objects) with the stand-in's
    # libxkm sources that it calls, over the common services' static form: no shared library.
    set(qm "${PROJECT_SOURCE_DIR}/platform/qmgr")
    file(GLOB qm_sources CONFIGURE_DEPENDS "${qm}/common/*.cpp" "${qm}/lib/*.cpp")
    target_sources(${exe} PRIVATE $<TARGET_OBJECTS:xkmr_obj> ${qm_sources})
    target_include_directories(${exe} PRIVATE $<TARGET_PROPERTY:xkmr_obj,INCLUDE_DIRECTORIES>
                               "${qm}/common" "${qm}/include" "${qm}/lib")
    target_link_libraries(${exe} PRIVATE xkmcs_internal pthread)
    # Conversion starts with the services: the CCSID table and conversion tables are staged.
    add_dependencies(${exe} conversion_tables)
    return()
  endif()
  target_link_libraries(${exe} PRIVATE xkchan_client_internal xkmcs_internal)
  if(name MATCHES "^bag_")
    # The data bags: their own sources, over the command-format codec of the channel code.
    set(bags "${PROJECT_SOURCE_DIR}/lib/xkai/bags")
    file(GLOB bag_sources CONFIGURE_DEPENDS "${bags}/*.cpp")
    target_sources(${exe} PRIVATE ${bag_sources})
    target_include_directories(${exe} PRIVATE "${bags}")
  elseif(name STREQUAL "class_headers_fuzz")
    # The class library's readers: its own objects.
    target_sources(${exe} PRIVATE $<TARGET_OBJECTS:fjob23as_obj>)
    target_include_directories(${exe} PRIVATE
                               $<TARGET_PROPERTY:fjob23as_obj,INCLUDE_DIRECTORIES>)
  elseif(name STREQUAL "client_request_fuzz")
    # The client-call server's request reader, over the record codecs of the channel code.
    set(server "${PROJECT_SOURCE_DIR}/lib/remote/server")
    target_sources(${exe} PRIVATE "${server}/client_request.cpp")
    target_include_directories(${exe} PRIVATE "${server}")
  elseif(name MATCHES "^(tcp_receive|environment_settings)_fuzz$")
    # The TCP conversation module's own sources, over the conversation layer of the channel
    # code (which the loaded module takes from its process too).
    file(GLOB tcp_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/lib/comms/cctca/*.cpp")
    target_sources(${exe} PRIVATE ${tcp_sources} "${PROJECT_SOURCE_DIR}/lib/comms/tcp_common.cpp")
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/lib/comms/cctca"
                               "${PROJECT_SOURCE_DIR}/lib/comms")
  elseif(name MATCHES "^(qmgr|xkm)_")
    # The queue-manager stand-in: its own sources (its static libraries would bring the shared
    # common services along), the daemon's for qmgr_ targets and the server library's for xkm_.
    set(qm "${PROJECT_SOURCE_DIR}/platform/qmgr")
    string(REGEX REPLACE "^(qmgr|xkm)_.*" "\\1" kind "${name}")
    if(kind STREQUAL "qmgr")
      file(GLOB qm_sources CONFIGURE_DEPENDS "${qm}/common/*.cpp" "${qm}/daemon/*.cpp")
      list(FILTER qm_sources EXCLUDE REGEX "/main\\.cpp$")
      target_include_directories(${exe} PRIVATE "${qm}/daemon" "${PROJECT_SOURCE_DIR}/lib/remote/put")
    else()
      file(GLOB qm_sources CONFIGURE_DEPENDS "${qm}/common/*.cpp" "${qm}/lib/*.cpp")
      target_include_directories(${exe} PRIVATE "${qm}/lib")
    endif()
    target_sources(${exe} PRIVATE ${qm_sources})
    target_include_directories(${exe} PRIVATE "${qm}/common" "${qm}/include")
    target_link_libraries(${exe} PRIVATE pthread)
  endif()
endfunction()
