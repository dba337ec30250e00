# Tests of gen/helloworld.pb: the records, the schema's registration, the runtime binding.
vantrel_unit_test(helloworld_pb_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_records_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_registration_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_binding_test.cc
  LIBS vantrel_gen vantrel::zlib Threads::Threads)

# Helper programs for the tests below, run as subprocesses.
add_executable(helloworld_pb_dump ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_dump.cc)
target_link_libraries(helloworld_pb_dump PRIVATE vantrel_gen)
add_executable(helloworld_pb_conflict ${CMAKE_CURRENT_LIST_DIR}/helloworld_pb_conflict_main.cc)
target_link_libraries(helloworld_pb_conflict PRIVATE vantrel_gen)

# The schema bytes against independent readers (protoc, python3-protobuf, gzip),
# and registration conflicts under each policy.
foreach(script helloworld_pb_descriptor_test helloworld_pb_text_test helloworld_pb_conflict_test)
  add_test(NAME gen.${script} COMMAND ${VANTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${script}.py -v)
  set_tests_properties(gen.${script} PROPERTIES
    TIMEOUT 120
    LABELS gen
    ENVIRONMENT "HELLOWORLD_PB_DUMP=$<TARGET_FILE:helloworld_pb_dump>;HELLOWORLD_PB_CONFLICT=$<TARGET_FILE:helloworld_pb_conflict>;PYTHONDONTWRITEBYTECODE=1")
endforeach()
