# Tests of gen/helloworld.pb: the records, the schema's registration, the runtime binding.
vantrel_unit_test(helloworld_pb_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_records_test.cc
  LIBS vantrel_gen)
