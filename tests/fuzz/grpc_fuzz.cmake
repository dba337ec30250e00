# The gRPC runtime's libFuzzer target, included by CMakeLists.txt when
# VANTREL_FUZZ is on (clang only):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANTREL_FUZZ=ON
#   cmake --build build-fuzz --target grpc_reply_fuzz grpc_reply_fuzz_seeds
#   build-fuzz/tests/fuzz/grpc_reply_fuzz -max_total_time=60 build-fuzz/tests/fuzz/grpc_reply_seeds
foreach(lib vantrel_grpc vantrel_context)
  target_compile_options(${lib} PRIVATE ${VANTREL_FUZZ_FLAGS})
  target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
endforeach()

vantrel_fuzz_target(grpc_reply_fuzz LIBS vantrel_grpc)

# Seeds: replies that work and replies that break each rule, written by the
# test peers' frame helpers.
set(seeds ${CMAKE_CURRENT_BINARY_DIR}/grpc_reply_seeds)
add_custom_command(
  OUTPUT ${seeds}.stamp
  COMMAND ${VANTREL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/grpc_reply_seeds.py ${seeds}
  COMMAND ${CMAKE_COMMAND} -E touch ${seeds}.stamp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/grpc_reply_seeds.py ${PROJECT_SOURCE_DIR}/tests/peers/frames.py
  COMMENT "Writing the reply fuzzer's seeds")
add_custom_target(grpc_reply_fuzz_seeds ALL DEPENDS ${seeds}.stamp)
add_test(NAME fuzz.grpc_reply_fuzz_seeded COMMAND grpc_reply_fuzz -runs=100000 -max_len=4096 -seed=1 ${seeds})
set_tests_properties(fuzz.grpc_reply_fuzz_seeded PROPERTIES TIMEOUT 300 LABELS fuzz)
