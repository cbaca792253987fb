#!/usr/bin/python3
"""The explorer's persistence model on hand-written traces: which contents of
the replaced file a power loss can leave, for a sound commit and for each way
of getting it wrong. Needs no strace and no build."""
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explore  # noqa: E402

DIR = "/srv/w"
OLD, NEW = b"old save\n" * 600, b"new save!\n" * 700  # several blocks each
ME = (os.geteuid(), os.getegid())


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
CHMOD_TMP = "1 fchmod(%s, 0644) = 0" % TMP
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

SOUND = [OPEN_TMP, WRITE_TMP, CHMOD_TMP, SYNC_TMP, LINK_TMP, RENAME, OPEN_DIR, SYNC_DIR, SUCCESS]


def states(lines, initial, folders=("",)):
    """(crash point after the success message, state) for every state of
    the trace."""
    with tempfile.NamedTemporaryFile("w", suffix=".trace") as f:
        f.write("\n".join(lines) + "\n")
        f.flush()
        calls = explore.read_calls(f.name)
    rec = explore.Recorder(DIR, folders, initial, ME)
    rec.record(calls)
    ops = rec.ops
    success = next((i for i, op in enumerate(ops) if op.kind == "out"), len(ops))
    for k, fate, _ in explore.explore(ops, 256):
        yield k > success, explore.build(initial, ops, fate)


def outcomes(lines):
    """{(what w.scp holds, printed success)} over every state of the trace,
    and whether a hidden name was ever left."""
    initial = {"w.scp": (OLD, 0o644, ME)}
    seen, hidden, cache = set(), False, {}
    for told, state in states(lines, initial):
        ino = state.get("w.scp")
        content = ino.content(cache) if ino else None
        label = "old" if content == OLD else "new" if content == NEW else "missing" if content is None else "torn"
        if ino and ino.mode != 0o644:
            label += ", mode %o" % ino.mode
        seen.add((label, told))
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
            ("sync only after the rename", [OPEN_TMP, WRITE_TMP, CHMOD_TMP, LINK_TMP, RENAME, SYNC_TMP, OPEN_DIR,
                                            SYNC_DIR, SUCCESS], ("torn", False)),
            # Flushes the bytes, not the mode set before it.
            ("fdatasync instead of fsync", [l.replace("fsync(3", "fdatasync(3") for l in SOUND],
             ("new, mode 600", True)),
            ("mode set after the sync", [OPEN_TMP, WRITE_TMP, SYNC_TMP, CHMOD_TMP, LINK_TMP, RENAME, OPEN_DIR,
                                         SYNC_DIR, SUCCESS], ("new, mode 600", True)),
            ("rewritten in place", [OPEN_OUT, WRITE_OUT, SYNC_OUT, SUCCESS], ("torn", False)),
        ]
        for what, trace, bad in cases:
            with self.subTest(what):
                self.assertIn(bad, outcomes(trace)[0])

    def test_sync_from_another_thread_covers_only_what_came_before_it_began(self):
        second = "1 write(%s, %s, %d) = %d" % (TMP, q(b"tail"), 4, 4)
        began = "2 fdatasync(%s <unfinished ...>" % TMP
        ended = "2 <... fdatasync resumed>) = 0"
        tail = [LINK_TMP, RENAME, OPEN_DIR, SYNC_DIR, SUCCESS]
        initial = {"w.scp": (OLD, 0o644, ME)}
        cases = [
            # (trace, whether the second write can be missing once told)
            ([OPEN_TMP, WRITE_TMP, second, began, ended] + tail, False),
            ([OPEN_TMP, WRITE_TMP, began, second, ended] + tail, True),
        ]
        for trace, lost in cases:
            with self.subTest(lost=lost):
                cache = {}
                short = {told and state["w.scp"].content(cache) == NEW for told, state in states(trace, initial)}
                self.assertEqual(True in short, lost)

    def test_each_folder_is_durable_by_its_own_sync(self):
        # The save in saves/, its backup beside a link in the folder above.
        sub = DIR + "/saves"
        cwd = "AT_FDCWD" + deco(DIR)
        held = "6" + deco(sub + "/w.scp")
        link = "1 linkat(%s, %s, %s, %s, AT_SYMLINK_FOLLOW) = 0" % (cwd, q("/proc/self/fd/6"), cwd,
                                                                   q("./.w.scp.bak.ab.tmp"))
        trace = [
            "1 openat(%s, %s, O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH) = %s" % (cwd, q("saves/w.scp"), held),
            "1 openat(%s, %s, O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 3%s" % (cwd, q("saves"), deco(sub + "/#1")),
            "1 write(3, %s, %d) = %d" % (q(NEW), len(NEW), len(NEW)),
            "1 fsync(3) = 0",
            "1 linkat(%s, %s, %s, %s, AT_SYMLINK_FOLLOW) = 0" % (cwd, q("/proc/self/fd/3"), cwd,
                                                                 q("saves/.w.scp.ab.tmp")),
            link,
            "1 rename(%s, %s) = 0" % (q("./.w.scp.bak.ab.tmp"), q("w.scp.bak")),
            "1 renameat2(%s, %s, %s, %s, RENAME_EXCHANGE) = 0" % (cwd, q("saves/.w.scp.ab.tmp"), cwd,
                                                                  q("saves/w.scp")),
            "1 unlink(%s) = 0" % q("saves/.w.scp.ab.tmp"),
            "1 openat(%s, %s, O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4%s" % (cwd, q("saves"), deco(sub)),
            "1 fsync(4) = 0",
            SUCCESS,
        ]
        sync_top = ["1 openat(%s, %s, O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5%s" % (cwd, q("."), deco(DIR)),
                    "1 fsync(5) = 0"]
        initial = {"saves": ("dir", 0o755, ME), "saves/w.scp": (OLD, 0o644, ME), "w.scp": ("link", "saves/w.scp")}
        cases = [("the backup's folder never synced", trace, True),
                 ("synced before the exchange", trace[:7] + sync_top + trace[7:], False)]
        for what, lines, lost in cases:
            with self.subTest(what):
                no_backup = {told and "w.scp.bak" not in state for told, state in states(lines, initial, ["", "saves"])}
                self.assertEqual(True in no_backup, lost)

    def test_rename_across_folders_is_one_step_in_each_folders_order(self):
        # a/z is made before x leaves a: wherever y is durable, so is z.
        initial = {"a": ("dir", 0o755, ME), "b": ("dir", 0o755, ME), "a/x": (OLD, 0o644, ME)}
        create = "1 openat(%s, %s, O_WRONLY|O_CREAT|O_EXCL, 0600) = 3%s" % (CWD, q("a/z"), deco(DIR + "/a/z"))
        rename = "1 rename(%s, %s) = 0" % (q("a/x"), q("b/y"))
        for folder in ("a", "b"):
            with self.subTest(synced=folder):
                trace = [create, rename,
                         "1 openat(%s, %s, O_RDONLY|O_DIRECTORY) = 4%s" % (CWD, q(folder), deco(DIR + "/" + folder)),
                         "1 fsync(4) = 0", SUCCESS]
                seen = {(told, "a/x" in state, "b/y" in state, "a/z" in state)
                        for told, state in states(trace, initial, ["", "a", "b"])}
                self.assertEqual({s[1:3] for s in seen}, {(True, False), (False, True)}, "one step")
                self.assertEqual({s[1:] for s in seen if s[0]}, {(False, True, True)}, "durable, in order")

    def test_attributes_of_a_file_renamed_need_its_own_fsync(self):
        # Restore: the backup given the save's mode, then swapped in. The
        # folder's sync makes the swap durable, not the mode.
        bak = "6" + deco(DIR + "/w.scp.bak")
        trace = [
            "1 openat(%s, %s, O_RDONLY|O_NOFOLLOW|O_CLOEXEC) = %s" % (CWD, q("w.scp.bak"), bak),
            "1 fchmod(%s, 0640) = 0" % bak,
            "1 fsync(%s) = 0" % bak,
            "1 renameat2(%s, %s, %s, %s, RENAME_EXCHANGE) = 0" % (CWD, q("w.scp"), CWD, q("w.scp.bak")),
            OPEN_DIR, SYNC_DIR, SUCCESS,
        ]
        initial = {"w.scp": (OLD, 0o640, ME), "w.scp.bak": (NEW, 0o600, ME)}
        for synced in (True, False):
            with self.subTest(synced=synced):
                lines = trace if synced else trace[:2] + trace[3:]
                modes = {state["w.scp"].mode for told, state in states(lines, initial) if told}
                self.assertEqual(modes, {0o640} if synced else {0o640, 0o600})

    def test_partial_write_is_cut_at_a_block_and_at_half(self):
        op = explore.Op(1, "data", "", ino="n1", off=1000, data=b"x" * 10000)
        self.assertEqual(explore.partial_cuts(op), [3096, 5000])

    def test_too_many_write_choices_are_sampled_to_the_cap(self):
        options = [[None, -1, 5] for _ in range(12)]
        choices, total, sampled = explore.data_choices(options, 64, random.Random(1))
        self.assertTrue(sampled)
        self.assertEqual(total, 3 ** 12)
        self.assertEqual(len(choices), 64)
        self.assertIn(tuple([None] * 12), choices)
        self.assertIn(tuple([-1] * 12), choices)


if __name__ == "__main__":
    unittest.main()
