# Unit tests of the connection pieces: target parsing, the TCP dialer, the
# HTTPS proxy rules and tunnel, and the connection back-off.

# While platform/grpc is still a header-only placeholder, the tests compile the
# four sources themselves; once vantrel_grpc is a real library they link it.
get_target_property(vantrel_grpc_type vantrel_grpc TYPE)
if(vantrel_grpc_type STREQUAL "INTERFACE_LIBRARY")
  set(vantrel_connection_sources)
  foreach(source target dialer proxy backoff)
    list(APPEND vantrel_connection_sources ${PROJECT_SOURCE_DIR}/platform/grpc/${source}.cc)
  endforeach()
  set(vantrel_connection_libs vantrel_base)
else()
  set(vantrel_connection_sources)
  set(vantrel_connection_libs vantrel_grpc)
endif()

foreach(test target dialer proxy backoff)
  vantrel_unit_test(grpc_${test}_test
    SOURCES ${test}_test.cc ${vantrel_connection_sources}
    LIBS ${vantrel_connection_libs} Threads::Threads)
endforeach()
