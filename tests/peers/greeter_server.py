#!/usr/bin/python3
"""A Greeter server on Debian's python3-grpcio, an independent gRPC implementation.

It declares helloworld.proto itself (through python3-protobuf's descriptor
records), listens on a free loopback port and prints that port on its first
line of standard output. How it answers is set by options, so that tests can
ask for an ordinary greeting, an odd reply message or a failure status.
"""
import argparse
import sys
import time
from concurrent import futures

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory


def _message_classes():
    proto = descriptor_pb2.FileDescriptorProto(
        name="helloworld.proto", package="helloworld", syntax="proto3")
    for message, field in (("HelloRequest", "name"), ("HelloReply", "message")):
        record = proto.message_type.add(name=message)
        record.field.add(name=field, number=1, json_name=field,
                         label=descriptor_pb2.FieldDescriptorProto.LABEL_OPTIONAL,
                         type=descriptor_pb2.FieldDescriptorProto.TYPE_STRING)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(proto)
    get = getattr(message_factory, "GetMessageClass", None)
    if get is None:  # python3-protobuf before 4.x
        factory = message_factory.MessageFactory(pool)
        get = lambda d: factory.GetPrototype(d)
    return (get(pool.FindMessageTypeByName("helloworld.HelloRequest")),
            get(pool.FindMessageTypeByName("helloworld.HelloReply")))


HelloRequest, HelloReply = _message_classes()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--greeting", default="Hello ",
                        help="the reply is this prefix followed by the request's name")
    parser.add_argument("--reply", help="reply with exactly this message text instead")
    parser.add_argument("--reply-hex", help="reply with exactly these message bytes (hex), unchecked")
    parser.add_argument("--status", type=int, default=0, help="end every call with this status code")
    parser.add_argument("--details", default="", help="the status message that goes with --status")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds to wait before answering")
    parser.add_argument("--log", help="append each request's name, in hex, to this file")
    args = parser.parse_args()

    def say_hello(request_bytes, context):
        request = HelloRequest.FromString(request_bytes)
        if args.log:
            with open(args.log, "a") as log:
                log.write(request.name.encode().hex() + "\n")
        if args.delay:
            time.sleep(args.delay)
        if args.status:
            context.abort(grpc.StatusCode(_code(args.status)), args.details)
        if args.reply_hex is not None:
            return bytes.fromhex(args.reply_hex)
        text = args.reply if args.reply is not None else args.greeting + request.name
        return HelloReply(message=text).SerializeToString()

    handler = grpc.method_handlers_generic_handler("helloworld.Greeter", {
        "SayHello": grpc.unary_unary_rpc_method_handler(
            say_hello, request_deserializer=None, response_serializer=None),
    })
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:%d" % args.port)
    server.start()
    print(port, flush=True)
    # Serve until standard input closes or the process is told to stop.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    server.stop(grace=None)


def _code(number):
    for code in grpc.StatusCode:
        if code.value[0] == number:
            return code.value
    raise SystemExit("greeter_server: no gRPC status code %d" % number)


if __name__ == "__main__":
    main()
