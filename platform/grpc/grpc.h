// vantrel's gRPC client runtime: unary calls over HTTP/2 in clear text.
//   dial_option.h  creation options (the plaintext transport credentials)
//   client_conn.h  Dial(), ClientConn (Invoke, Close), ClientConnInterface
//   call_option.h  CallOption, EmptyCallOption, CallSettings
// Status codes and the status form live in platform/base/status.h.
#ifndef VANTREL_PLATFORM_GRPC_GRPC_H_
#define VANTREL_PLATFORM_GRPC_GRPC_H_

#include "platform/grpc/call_option.h"
#include "platform/grpc/client_conn.h"
#include "platform/grpc/dial_option.h"

#endif  // VANTREL_PLATFORM_GRPC_GRPC_H_
