#!/usr/bin/python3
"""String() and the compressed schema, read back by readers that are not ours.

python3-protobuf's text_format parses each String() result into message types
built from the bindings' own 230-byte descriptor; Python's gzip module and the
gzip program inflate the compressed schema.
"""
import gzip
import os
import struct
import subprocess
import unittest
import zlib

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory, text_format

DUMP = os.environ["HELLOWORLD_PB_DUMP"]


def dump(what, stdin=b""):
    return subprocess.run([DUMP, what], input=stdin, check=True, capture_output=True, timeout=30).stdout


def message_classes():
    pool = descriptor_pool.DescriptorPool()
    pool.Add(descriptor_pb2.FileDescriptorProto.FromString(dump("raw")))
    get = getattr(message_factory, "GetMessageClass", None)
    if get is None:  # python3-protobuf before 4.x
        factory = message_factory.MessageFactory(pool)
        get = factory.GetPrototype
    return (get(pool.FindMessageTypeByName("helloworld.HelloRequest")),
            get(pool.FindMessageTypeByName("helloworld.HelloReply")))


HelloRequest, HelloReply = message_classes()

TEXTS = [
    "World",
    "",
    'a "quoted" word',
    "back\\slash",
    "line\nbreak\rreturn\ttab",
    "\x00\x01\x07\x08\x0b\x0c\x1b\x1f\x7f",
    "h\u00e9llo \u20ac \U0001F600",
    "C1 controls \u0080\u0085\u009f",
    "'single' and ?? and \\x41",
    "x" * 300,
]


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def tag(number, wire_type):
    return varint(number << 3 | wire_type)


class TextFormat(unittest.TestCase):
    def test_text_format_reads_back_every_valid_text(self):
        for text in TEXTS:
            with self.subTest(text=text):
                out = dump("string-request", text.encode("utf-8")).decode("utf-8")
                self.assertNotIn("\n", out)
                parsed = text_format.Parse(out, HelloRequest())
                self.assertEqual(parsed.name, text)

    def test_greeting_is_twelve_characters(self):
        self.assertEqual(dump("string-request", b"World"), b'name:"World"')

    def test_unknown_fields_render_as_readers_accept(self):
        wire = b"".join([
            tag(1, 2) + varint(2) + b"Hi",
            tag(2, 0) + varint(7),
            tag(3, 5) + struct.pack("<I", 9),
            tag(4, 1) + struct.pack("<Q", 2**64 - 1),
            tag(5, 2) + varint(3) + b'a"\xff',
            tag(6, 3) + tag(1, 0) + varint(1) + tag(7, 3) + tag(7, 4) + tag(6, 4),
        ])
        out = dump("string-reply", wire).decode("utf-8")
        self.assertEqual(out, 'message:"Hi" 2:7 3:0x00000009 4:0xffffffffffffffff 5:"a\\"\\xff" 6:{1:1 7:{}}')
        parsed = text_format.Parse(out, HelloReply(), allow_unknown_field=True)
        self.assertEqual(parsed.message, "Hi")


class CompressedSchema(unittest.TestCase):
    def test_253_bytes_that_inflate_to_the_raw_descriptor(self):
        raw, gz = dump("raw"), dump("gzip")
        self.assertEqual(len(gz), 253)
        self.assertEqual(gz[:10], bytes.fromhex("1f8b08000000000000ff"))
        self.assertEqual(gz[10:15], bytes.fromhex("01e60019ff"))
        self.assertEqual(gz[245:249], struct.pack("<I", zlib.crc32(raw)))
        self.assertEqual(gz[249:], bytes.fromhex("e6000000"))
        self.assertEqual(gzip.decompress(gz), raw)
        program = subprocess.run(["gzip", "-d", "-c"], input=gz, check=True, capture_output=True, timeout=30)
        self.assertEqual(program.stdout, raw)

    def test_length_rule_for_another_package_path(self):
        base = descriptor_pb2.FileDescriptorProto.FromString(dump("raw"))
        for length in (0, 1, 100, 125):
            with self.subTest(length=length):
                base.options.go_package = "q" * length
                raw = base.SerializeToString()
                gz = dump("gzip-stdin", raw)
                self.assertEqual(len(raw), 193 + length)
                self.assertEqual(len(gz), 216 + length)
                self.assertEqual(gz[10:15], b"\x01" + struct.pack("<HH", len(raw), len(raw) ^ 0xFFFF))
                self.assertEqual(gz[-8:], struct.pack("<II", zlib.crc32(raw), len(raw)))
                self.assertEqual(gzip.decompress(gz), raw)


if __name__ == "__main__":
    unittest.main()
