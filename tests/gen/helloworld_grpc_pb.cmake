vantrel_unit_test(helloworld_grpc_pb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/helloworld_grpc_pb_test.cc
  LIBS vantrel_gen vantrel_failing_allocator)
