#!/usr/bin/python3
"""The bindings' serialized schema checked by readers that are not ours.

protoc (with libprotobuf-dev's descriptor.proto) decodes the 230 bytes, and
python3-protobuf writes the same descriptor independently; a second descriptor
with another package-path length shows the length rule.
"""
import os
import subprocess
import unittest

from google.protobuf import descriptor_pb2

DUMP = os.environ["HELLOWORLD_PB_DUMP"]
PACKAGE_PATH = "vantrel/gen;helloworld_greeter_schema"

# What protoc prints for the table of elements, and nothing else.
PROTOC_TEXT = """\
name: "helloworld.proto"
package: "helloworld"
message_type {
  name: "HelloRequest"
  field {
    name: "name"
    number: 1
    label: LABEL_OPTIONAL
    type: TYPE_STRING
    json_name: "name"
  }
}
message_type {
  name: "HelloReply"
  field {
    name: "message"
    number: 1
    label: LABEL_OPTIONAL
    type: TYPE_STRING
    json_name: "message"
  }
}
service {
  name: "Greeter"
  method {
    name: "SayHello"
    input_type: ".helloworld.HelloRequest"
    output_type: ".helloworld.HelloReply"
    options {
    }
  }
}
options {
  go_package: "vantrel/gen;helloworld_greeter_schema"
}
syntax: "proto3"
"""


def dump(what):
    return subprocess.run([DUMP, what], check=True, capture_output=True, timeout=30).stdout


def python_descriptor(package_path):
    """The same schema, written by python3-protobuf."""
    f = descriptor_pb2.FileDescriptorProto(name="helloworld.proto", package="helloworld", syntax="proto3")
    for message, field in (("HelloRequest", "name"), ("HelloReply", "message")):
        f.message_type.add(name=message).field.add(
            name=field, number=1, json_name=field,
            label=descriptor_pb2.FieldDescriptorProto.LABEL_OPTIONAL,
            type=descriptor_pb2.FieldDescriptorProto.TYPE_STRING)
    method = f.service.add(name="Greeter").method.add(
        name="SayHello", input_type=".helloworld.HelloRequest", output_type=".helloworld.HelloReply")
    method.options.SetInParent()  # present and empty
    f.options.go_package = package_path
    return f.SerializeToString()


class RawDescriptor(unittest.TestCase):
    def test_protoc_reads_exactly_the_table(self):
        raw = dump("raw")
        self.assertEqual(len(raw), 230)
        out = subprocess.run(
            ["protoc", "--decode=google.protobuf.FileDescriptorProto", "-I/usr/include",
             "google/protobuf/descriptor.proto"],
            input=raw, check=True, capture_output=True, timeout=30)
        self.assertEqual(out.stderr, b"")
        self.assertEqual(out.stdout.decode(), PROTOC_TEXT)

    def test_python_writes_the_same_bytes(self):
        self.assertEqual(dump("raw"), python_descriptor(PACKAGE_PATH))

    def test_nothing_unknown_to_the_descriptor_schema(self):
        parsed = descriptor_pb2.FileDescriptorProto.FromString(dump("raw"))
        self.assertEqual(parsed.SerializeToString(), dump("raw"))
        self.assertEqual(len(parsed.UnknownFields()) if hasattr(parsed, "UnknownFields") else 0, 0)

    def test_package_path_length_rule(self):
        raw = dump("raw")
        for length in (0, 1, 36, 37, 38, 100, 125):
            with self.subTest(length=length):
                other = python_descriptor("p" * length)
                self.assertEqual(len(other), 193 + length)
                self.assertEqual(other[:182], raw[:182])
                self.assertEqual(other[182], length + 2)
                self.assertEqual(other[184], length)
                self.assertEqual(other[185 + length:], b"\x62\x06proto3")
        # From 126 on the options length (L + 2) needs a two-byte varint.
        other = python_descriptor("p" * 126)
        self.assertEqual(len(other), 193 + 126 + 1)
        self.assertEqual(other[182:184], b"\x80\x01")

    def test_without_method_options_it_is_228_bytes(self):
        f = descriptor_pb2.FileDescriptorProto.FromString(dump("raw"))
        f.service[0].method[0].ClearField("options")
        shorter = f.SerializeToString()
        raw = dump("raw")
        self.assertEqual(len(shorter), 228)
        # Only the enclosing service and method lengths change before offset 179.
        self.assertEqual((raw[107], raw[118]), (0x49, 0x3e))
        self.assertEqual((shorter[107], shorter[118]), (0x47, 0x3c))
        self.assertEqual(shorter[:107] + shorter[108:118] + shorter[119:179],
                         raw[:107] + raw[108:118] + raw[119:179])
        self.assertEqual(raw[179:181], b"\x22\x00")
        self.assertEqual(shorter[179:], raw[181:])


if __name__ == "__main__":
    unittest.main()
