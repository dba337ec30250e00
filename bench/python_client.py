#!/usr/bin/python3
"""The greeting on Debian's python3-grpcio, for comparison: one call of
/helloworld.Greeter/SayHello with name "World" and a one-second deadline."""
import sys

import grpc


def main():
    port = sys.argv[1] if len(sys.argv) > 1 else "50051"
    with grpc.insecure_channel("localhost:" + port) as channel:
        say_hello = channel.unary_unary("/helloworld.Greeter/SayHello")
        try:
            reply = say_hello(b"\x0a\x05World", timeout=1)
        except grpc.RpcError as e:
            sys.stderr.write("could not greet: %s\n" % e.code())
            return 1
    # The reply is one string field; good enough to show it arrived.
    sys.stderr.write("Greeting: %s\n" % reply[2:].decode(errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
