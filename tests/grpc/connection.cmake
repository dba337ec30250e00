# Unit tests of the connection pieces: target parsing, the TCP dialer, the
# waits and error texts around system calls, the HTTPS proxy rules and tunnel,
# and the connection back-off.
foreach(test target dialer syscall proxy tunnel backoff)
  vantrel_unit_test(grpc_${test}_test SOURCES ${test}_test.cc LIBS vantrel_grpc Threads::Threads)
endforeach()
