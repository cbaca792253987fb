#!/usr/bin/python3
"""The explorer's persistence model on hand-written traces: which contents of
the replaced file a power loss can leave, for a sound commit and for each way
of getting it wrong. Needs no strace and no build."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explore  # noqa: E402

DIR = "/srv/w"
OLD, NEW = b"old save\n" * 600, b"new save!\n" * 700  # several blocks each


def q(text):
    """A string as strace -xx prints it."""
    data = text if isinstance(text, bytes) else text.encode()
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def deco(path):
    return "<" + "".join("\\x%02x" % b for b in path.encode()) + ">"


CWD = "AT_FDCWD" + deco(DIR)
TMP = "3" + deco(DIR + "/#12 (deleted)")
OPEN_TMP = "1 openat(%s, %s, O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = %s" % (CWD, q("."), TMP)
WRITE_TMP = "1 write(%s, %s, %d) = %d" % (TMP, q(NEW), len(NEW), len(NEW))
SYNC_TMP = "1 fsync(%s) = 0" % TMP
LINK_TMP = "1 linkat(%s, %s, %s, %s, AT_SYMLINK_FOLLOW) = 0" % (CWD, q("/proc/self/fd/3"), CWD, q("./.w.scp.ab.tmp"))
RENAME = "1 rename(%s, %s) = 0" % (q("./.w.scp.ab.tmp"), q("w.scp"))
OPEN_DIR = "1 openat(%s, %s, O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4%s" % (CWD, q("."), deco(DIR))
SYNC_DIR = "1 fsync(4%s) = 0" % deco(DIR)
SUCCESS = '1 write(1<pipe:[9]>, %s, 4) = 4' % q("done")
OUT = "5" + deco(DIR + "/w.scp")
OPEN_OUT = "1 openat(%s, %s, O_WRONLY|O_NONBLOCK|O_CLOEXEC|O_NOFOLLOW) = %s" % (CWD, q("w.scp"), OUT)
WRITE_OUT = "1 write(%s, %s, %d) = %d" % (OUT, q(NEW), len(NEW), len(NEW))
SYNC_OUT = "1 fsync(%s) = 0" % OUT

SOUND = [OPEN_TMP, WRITE_TMP, SYNC_TMP, LINK_TMP, RENAME, OPEN_DIR, SYNC_DIR, SUCCESS]


def outcomes(lines):
    """{(content of w.scp, printed success)} over every state of the trace,
    and whether a hidden name was ever left."""
    with tempfile.NamedTemporaryFile("w", suffix=".trace") as f:
        f.write("\n".join(lines) + "\n")
        f.flush()
        calls = explore.read_calls(f.name)
    rec = explore.Recorder(DIR, {"w.scp": (OLD, 0o644, (0, 0))})
    rec.record(calls, DIR)
    ops = rec.ops
    success = next((i for i, op in enumerate(ops) if op.kind == "out"), len(ops))
    seen, hidden = set(), False
    for k, fate in explore.explore(ops, 256):
        state = explore.build({"w.scp": (OLD, 0o644, (0, 0))}, ops, fate)
        content = bytes(state["w.scp"].data) if "w.scp" in state else None
        label = "old" if content == OLD else "new" if content == NEW else "missing" if content is None else "torn"
        seen.add((label, k > success))
        hidden = hidden or any(n.startswith(".") for n in state)
    return seen, hidden


class Model(unittest.TestCase):
    def test_sound_commit_leaves_old_or_new_and_new_once_told(self):
        seen, hidden = outcomes(SOUND)
        self.assertEqual(seen, {("old", False), ("new", False), ("new", True)})
        self.assertTrue(hidden, "a crash between link and rename leaves the hidden name")

    def test_each_fault_shows(self):
        cases = [
            # (what is wrong, trace, an outcome that must be reachable)
            ("no sync before the rename", [l for l in SOUND if l != SYNC_TMP], ("torn", False)),
            ("no sync of the folder", [l for l in SOUND if l != SYNC_DIR], ("old", True)),
            ("sync only after the rename", [OPEN_TMP, WRITE_TMP, LINK_TMP, RENAME, SYNC_TMP, OPEN_DIR, SYNC_DIR,
                                            SUCCESS], ("torn", False)),
            ("rewritten in place", [OPEN_OUT, WRITE_OUT, SYNC_OUT, SUCCESS], ("torn", False)),
        ]
        for what, trace, bad in cases:
            with self.subTest(what):
                self.assertIn(bad, outcomes(trace)[0])

    def test_partial_write_is_cut_at_a_block_and_at_half(self):
        op = explore.Op(1, "data", "", ino="n1", off=1000, data=b"x" * 10000)
        self.assertEqual(explore.partial_cuts(op), [3096, 5000])

    def test_too_many_write_choices_are_sampled_to_the_cap(self):
        ops = [explore.Op(i, "data", "", ino="n1", off=i * 10, data=b"y" * 10) for i in range(12)]
        import random
        choices, total, sampled = explore.data_choices(ops, 64, random.Random(1))
        self.assertTrue(sampled)
        self.assertEqual(total, 3 ** 12)
        self.assertEqual(len(choices), 64)
        self.assertIn(tuple([None] * 12), choices)
        self.assertIn(tuple([-1] * 12), choices)


if __name__ == "__main__":
    unittest.main()
