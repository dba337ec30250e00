#!/usr/bin/python3
"""Registration conflicts at start-up under each setting of the runtime's policy.

A helper program registers, before the bindings' start-up, a schema that clashes
with "helloworld.proto"; its main prints "main ran" and who holds the clashing
keys. Each clash runs under each setting as a subprocess.
"""
import os
import subprocess
import unittest

PROGRAM = os.environ["HELLOWORLD_PB_CONFLICT"]
SETTING = "VANTREL_PROTOBUF_REGISTRATION_CONFLICT"
HELP = "See docs/name-conflicts.md in the vantrel repository."
PATHS = '\n\tpreviously from: "vantrel/tests/clash"\n\tcurrently from:  "vantrel/gen"'

CLASHES = {
    "path": ['proto: file "helloworld.proto" is already registered' + PATHS],
    "package": ['proto: file "helloworld.proto" has a package name conflict over helloworld' + PATHS],
    "name": ['proto: file "helloworld.proto" has a name conflict over helloworld.Greeter' + PATHS],
    "type": ['proto: message "helloworld.HelloRequest" is already registered' + PATHS],
    "several": ['proto: file "helloworld.proto" is already registered' + PATHS,
                'proto: file "helloworld.proto" has a name conflict over helloworld.HelloReply' + PATHS,
                'proto: message "helloworld.HelloReply" is already registered' + PATHS],
}


def run(clash, setting):
    env = {k: v for k, v in os.environ.items() if k != SETTING}
    if clash is not None:
        env["HELLOWORLD_PB_CLASH"] = clash
    if setting is not None:
        env[SETTING] = setting
    p = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=30)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Conflicts(unittest.TestCase):
    def test_default_policy_stops_before_main(self):
        for clash, texts in CLASHES.items():
            for setting in (None, "", "panic"):
                with self.subTest(clash=clash, setting=setting):
                    status, out, err = run(clash, setting)
                    self.assertEqual(status, 2)
                    self.assertEqual(out, "")  # main never ran
                    self.assertEqual(err, "FATAL: %s\n%s\n" % (texts[0], HELP))

    def test_warn_writes_each_conflict_and_goes_on(self):
        for clash, texts in CLASHES.items():
            with self.subTest(clash=clash):
                status, out, err = run(clash, "warn")
                self.assertEqual(status, 0)
                self.assertIn("main ran; File_helloworld_proto set\n", out)
                self.assertEqual(err, "".join("WARNING: %s\n%s\n\n" % (t, HELP) for t in texts))

    def test_ignore_goes_on_silently(self):
        for clash in CLASHES:
            with self.subTest(clash=clash):
                status, out, err = run(clash, "ignore")
                self.assertEqual(status, 0)
                self.assertIn("main ran; File_helloworld_proto set\n", out)
                self.assertEqual(err, "")

    def test_invalid_setting_stops_at_the_first_conflict(self):
        for clash in CLASHES:
            with self.subTest(clash=clash):
                status, out, err = run(clash, "Panic")
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertEqual(err, 'FATAL: invalid %s value: "Panic"\n' % SETTING)

    def test_setting_is_read_only_at_a_conflict(self):
        status, out, err = run(None, "nonsense")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("main ran; File_helloworld_proto set\n", out)
        self.assertIn("helloworld.proto: vantrel/gen\n", out)

    def test_earlier_registration_keeps_the_clashing_key(self):
        _, out, _ = run("several", "ignore")
        self.assertIn("helloworld.proto: vantrel/tests/clash\n", out)
        self.assertIn("helloworld.HelloReply: vantrel/tests/clash\n", out)
        self.assertIn("helloworld.Greeter: vantrel/gen\n", out)  # no clash: registered
        self.assertIn("type helloworld.HelloRequest: vantrel/gen\n", out)
        _, out, _ = run("package", "ignore")
        self.assertIn("helloworld: vantrel/tests/clash\n", out)  # still the message


if __name__ == "__main__":
    unittest.main()
