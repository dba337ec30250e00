# Unit tests of the gRPC runtime's core: the transport, the reply checks, the
# connection and the client connection's calls.
vantrel_unit_test(grpc_reply_test SOURCES reply_test.cc LIBS vantrel_grpc)
vantrel_unit_test(grpc_message_prefix_test SOURCES message_prefix_test.cc LIBS vantrel_grpc)
vantrel_unit_test(grpc_header_value_test SOURCES header_value_test.cc LIBS vantrel_grpc)
vantrel_unit_test(grpc_base64_test SOURCES base64_test.cc LIBS vantrel_grpc)
vantrel_unit_test(grpc_h2_test SOURCES h2_test.cc LIBS vantrel_grpc)
vantrel_unit_test(grpc_transport_test SOURCES transport_test.cc LIBS vantrel_grpc vantrel::nghttp2)
vantrel_unit_test(grpc_connection_core_test SOURCES connection_test.cc
                  LIBS vantrel_grpc vantrel::nghttp2 vantrel_failing_allocator)
vantrel_unit_test(grpc_client_conn_test SOURCES client_conn_test.cc
                  LIBS vantrel_grpc vantrel_gen vantrel_failing_allocator vantrel::nghttp2)
# Every allocation of a call's way through the transport made to fail in turn.
vantrel_unit_test(grpc_out_of_memory_test SOURCES out_of_memory_test.cc
                  LIBS vantrel_grpc vantrel::nghttp2 vantrel_failing_allocator)
