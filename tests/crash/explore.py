#!/usr/bin/python3
"""Power-loss explorer for nimbrel-cli.

Runs each file-changing command of nimbrel-cli once under strace, then builds
every state of its folders that a power loss at any moment of that run could
leave on disk, and checks each.

Persistence model (what may be on disk after a power loss):
  * Names (create, link, rename, exchange, unlink, mkdir) reach the disk in
    the order they were made within each folder: what survives of a folder's
    names is some prefix of its changes. Folders are independent of each
    other, except that a rename or exchange across two folders is one step:
    on disk in both or in neither.
  * fsync of a folder makes every name change of that folder made before it
    durable (and with it each cross-folder rename among them); sync and
    syncfs make everything durable. Syncing a file never makes its names
    durable: a new name survives only once its folder was synced, or by luck.
  * Data written and not yet synced by fsync/fdatasync of its file may be
    lost, may land, or may land partly (a prefix of the write, cut at a 4 KiB
    block boundary of the file or at half the write). Writes land or not
    independently of each other, which covers any reordering among them, and
    independently of the names: a rename or link may reach the disk before
    data that was not synced. A file's size follows its data; a truncate is
    made durable by fsync or fdatasync of its file. A sync covers what was
    done before it began: the helper thread's fdatasync does not cover the
    writes made while it ran.
  * Owner, mode and extended attributes are made durable only by fsync of
    the file (or sync/syncfs), not by fdatasync, which flushes only what
    reading the data needs. Until then, some prefix of a file's attribute
    changes survives, whatever became of its names and data.
  * copy_file_range is a write of the bytes it copied. Bytes that never
    landed read as they were before (zeros past the old end).

A state is a crash point (after any recorded call, or before the first) with
one choice per folder of the name changes that survived and one of what each
unsynced write, truncate and attribute change left. Where a crash point has
more such choices than the cap, none landed and all landed are kept, then as
many of "each alone lost or partial" as the cap allows, and the rest is
sampled, all with a fixed seed.

Checks on every state:
  * each tracked file (the world save, the settings file, the backup) is
    wholly old or wholly new, byte for byte, mode and owner; a scenario
    names the mixed tuples it allows (the backup kept, the save still old);
  * while an in-place rewrite of a file is not yet synced, that file may be
    torn (the documented fallback), but only where the scenario says so, and
    its backup must then be wholly the old save;
  * where two names cannot change in one step (restore without an exchange),
    a scenario may name a tuple that is neither old nor new, allowed only
    where nothing is lost (every old content of the tracked names is still
    under some name, a hidden one) and the next run completes it: run again,
    the command ends where it ends when run again after the run itself;
  * every other file, link and folder is unchanged;
  * a new file is a hidden one (".NAME...") that the next run of the same
    command removes (the command is run again in the replayed folders);
  * once the command has printed its success, the state is the new one.
The run itself must take the path its scenario names (unnamed or named
temporary file, exchange or rename, link or copy backup, in place, a restart,
the background sync), and print what the scenario expects. A scenario is
one Scenario(...) entry in scenarios(); see its class for the fields.
Exit status 1 when any state fails a check, 2 on a failure of the tool.
"""
import argparse
import itertools
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile

TRACED = (
    "open,openat,creat,close,dup,dup2,dup3,lseek,write,writev,pwrite64,pwritev,pwritev2,copy_file_range,"
    "ftruncate,truncate,fsync,fdatasync,sync,syncfs,sync_file_range,fallocate,"
    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,"
    "fchown,fchownat,chown,lchown,fchmod,fchmodat,chmod,"
    "setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr"
)
BLOCK = 4096
UMASK = 0o022
NOBODY = (65534, 65534)
ROOT = (0, 0)
SERVER = (1500, 1500)  # the game server's account, and its group

# ---------------------------------------------------------------- fixtures


def world_save(extra=b"", items=16000):
    """A world save (about 600 KB by default, so that apply writes it in
    several pieces): the server's own sections around the sectors apply
    changes."""
    parts = [b"[WORLDITEM %06x]\nP=%d,%d,0\nCOLOR=0%x\n" % (i, i % 6000, i % 4000, i) for i in range(items)]
    for i in range(0, 96):
        x, y = (i % 12) * 64, (i // 12) * 64
        parts.append(b"[Sector %d,%d]\nRainchance=%d\nColdchance=%d\n" % (x, y, i % 100, (i * 7) % 100))
        parts.append(b"[WORLDCHAR c%03d]\nNAME=guard %d\nP=%d,%d,0\n" % (i, i, x + 3, y + 5))
    parts.append(extra)
    parts.append(b"[EOF]\n")
    return b"".join(parts)


def overriding_save():
    """A save whose server section for sector 0,0 comes more than one write
    piece (1 MiB) after Nimbrel's: apply has written its key into the first
    by then, and must start its output over to put it into the later one."""
    filler = b"".join(b"[WORLDITEM %06x]\nP=1,2,0\nCOLOR=0\n" % i for i in range(40000))
    return (b"[Sector 0,0]\nRainchance=1\n" + filler + b"[SECTOR 0,0,0,0]\nRAINCHANCE=2\n" + filler +
            b"[Sector 640,448]\nRainchance=3\n[EOF]\n")


def numbered_save():
    """A save as a faulty server build writes it, its sector headers named
    by number (column,row) among the items: what fix-sector-names rewrites."""
    parts = [b"[WORLDITEM %06x]\nP=%d,%d,0\nCOLOR=0%x\n" % (i, i % 6000, i % 4000, i) for i in range(16000)]
    for i in range(0, 96):
        parts.append(b"[SECTOR %d,%d,0,0]\nRainchance=%d\n" % (i % 12, i // 12, i % 100))
    parts.append(b"[EOF]\n")
    return b"".join(parts)


SETTINGS = b"[Sector 0,0]\nRainChance=50\nColdChance=30\n[Sector 640,448]\nRainChance=9\n[Sector 768,0]\nColdChance=4\n"
NOTES = b"server notes: not ours to change\n"


class AnyBytes:
    """In an allowed tuple: any content, but the mode and owner of ref."""

    def __init__(self, ref):
        self.ref = ref


class Scenario:
    """One run of nimbrel-cli and what every state it can leave must be.

    name     -- shown in the report; --only picks scenarios by it
    args     -- nimbrel-cli's arguments, run in the scenario's folder
    files    -- relative name -> bytes: the folders before the run
    tracked  -- names whose value (bytes, mode, owner) must be old or new
    between  -- functions (old, new) -> a further allowed tuple of values
    torn     -- functions (old, new) -> a tuple allowed while an in-place
                rewrite is not yet synced (AnyBytes for the file rewritten)
    recover  -- functions (old, new) -> a tuple allowed where nothing is
                lost and the next run completes it: every old content of the
                tracked names is still under some name (a hidden one), and
                running the command again leaves the tracked names as it
                leaves them run again after the run itself
    final    -- function (old, new) -> what is wrong with the run's result
    path     -- the set of path labels the run must show (see path_labels)
    says     -- text the command must print
    user     -- (uid, gid) the command runs as; None: the explorer's own
    groups   -- the user's supplementary groups (default none)
    owner    -- (uid, gid) of the files; default the user's
    owners   -- relative name -> (uid, gid) of that file, over owner
    folders  -- relative folder -> (mode, (uid, gid) or None for the user's)
    links    -- relative name -> symbolic link target
    inject   -- (syscall, errno, predicate on (call, args)): that call fails
                the first time the predicate holds, to force a path
    cap      -- most write choices per crash point (default --cap)
    held     -- why the scenario is left out of the default run (--held
                runs it): a path known to leave bad states
    """

    def __init__(self, name, args, files, tracked, path, between=(), torn=(), recover=(), final=None, says=None,
                 user=None, groups=(), owner=None, owners=None, folders=None, links=None, inject=None, cap=None,
                 modes=None, held=None):
        self.name, self.args, self.files, self.tracked = name, args, files, tracked
        self.path, self.between, self.torn, self.final, self.says = set(path), between, torn, final, says
        self.recover = recover
        self.user, self.groups, self.owner, self.owners = user, groups, owner, owners or {}
        self.folders = {"": (0o755, None)}
        self.folders.update(folders or {})
        self.links, self.inject, self.cap, self.modes = links or {}, inject, cap, modes or {}
        self.held = held


def backup_kept(old, new):
    """The backup (tracked second) holds the old save's bytes after the run."""
    if new[1] is None or old[0] is None or new[1][0] != old[0][0]:
        return "the backup is not the old save"
    return None


def restored(old, new):
    """Restore: each name holds the other's old bytes, and the world save
    (where there was one) keeps its own mode and owner."""
    want = (old[1][0] if old[1] else None, old[0][0] if old[0] else None)
    got = (new[0][0] if new[0] else None, new[1][0] if new[1] else None)
    if want != got:
        return "the two files were not swapped"
    if old[0] and new[0][1:] != old[0][1:]:
        return "the restored save has mode %o, owner %d:%d, not the save's" % ((new[0][1],) + new[0][2])
    return None


def changed(old, new):
    return None if old[0] != new[0] else "the run changed nothing"


# The backup may be kept before the new save is in place, never after; the
# run's own backup is the reference, so that a copy made by an account that
# cannot keep the owner is judged by its bytes and mode.
KEPT_FIRST = [lambda old, new: (old[0], new[1])]
TORN_KEPT = [lambda old, new: (AnyBytes(old[0]), new[1])]
TORN = [lambda old, new: (AnyBytes(old[0]),)]
# Restore with the backup given the save's owner and then its mode, each
# durable on its own, before the swap: the backup still whole, only taking on
# the save's attributes.
TAKING_ATTRIBUTES = [lambda old, new: (old[0], (old[1][0], old[1][1], old[0][2])),
                     lambda old, new: (old[0], (old[1][0],) + old[0][1:])]
# Restore without an exchange, between its two renames: the backup is the
# save, the old save only under its kept name, which the next run names.
BACKUP_NAME_PENDING = [lambda old, new: (new[0], None)]


def apply_args(*more):
    return ["apply", "--settings", "s.scp", "--world", "w.scp"] + list(more)


def tmpfile_open(call, args):
    return call == "openat" and "O_TMPFILE" in args[2]


def exchange(call, args):
    return call == "renameat2" and len(args) > 4 and "RENAME_EXCHANGE" in args[4]


def backup_link(call, args):
    return call == "linkat" and b".bak." in string_arg(args[3])


def scenarios():
    save = world_save()
    plain = {"s.scp": SETTINGS, "w.scp": save, "notes.txt": NOTES}
    other = {"folders": {"": (0o755, NOBODY)}, "owner": ROOT, "modes": {"w.scp": 0o666, "s.scp": 0o666,
                                                                       "w.scp.bak": 0o666}}
    member = {"user": NOBODY, "groups": (SERVER[1],), "folders": {"": (0o775, (0, SERVER[1]))},
              "owners": {"w.scp": (0, SERVER[1]), "s.scp": (0, SERVER[1])},
              "modes": {"w.scp": 0o664, "s.scp": 0o664, "w.scp.bak": 0o664}}
    restore = ["restore", "--world", "w.scp"]
    restoring = {"w.scp": world_save(b"[NEWER]\n"), "w.scp.bak": save, "notes.txt": NOTES}
    out = [
        Scenario("apply", apply_args(), plain, ["w.scp"], {"unnamed temp", "exchange", "second name"}, final=changed),
        Scenario("apply --backup", apply_args("--backup"), plain, ["w.scp", "w.scp.bak"],
                 {"unnamed temp", "exchange", "link backup"}, between=KEPT_FIRST, final=backup_kept,
                 says="Backup kept as w.scp.bak\n"),
        Scenario("apply --backup over an older backup", apply_args("--backup"),
                 dict(plain, **{"w.scp.bak": world_save(b"[OLDER]\n")}), ["w.scp", "w.scp.bak"],
                 {"unnamed temp", "exchange", "link backup"}, between=KEPT_FIRST, final=backup_kept),
        Scenario("apply, the save a link into another folder", apply_args(),
                 {"s.scp": SETTINGS, "saves/real.scp": save, "notes.txt": NOTES}, ["saves/real.scp"],
                 {"unnamed temp", "exchange", "second name"}, final=changed, folders={"saves": (0o755, None)},
                 links={"w.scp": "saves/real.scp"}),
        Scenario("apply --backup, the save a link into another folder", apply_args("--backup"),
                 {"s.scp": SETTINGS, "saves/real.scp": save, "notes.txt": NOTES},
                 ["saves/real.scp", "saves/real.scp.bak"],
                 {"unnamed temp", "exchange", "link backup"}, between=KEPT_FIRST, final=backup_kept,
                 folders={"saves": (0o755, None)}, links={"w.scp": "saves/real.scp"}),
        Scenario("apply, no O_TMPFILE", apply_args(), plain, ["w.scp"], {"named temp", "exchange", "second name"},
                 inject=("openat", "EOPNOTSUPP", tmpfile_open), final=changed),
        Scenario("apply --backup, no exchange", apply_args("--backup"), plain, ["w.scp", "w.scp.bak"],
                 {"unnamed temp", "rename", "link backup"}, between=KEPT_FIRST, final=backup_kept,
                 inject=("renameat2", "EINVAL", exchange)),
        Scenario("apply --backup, no hard link", apply_args("--backup"), plain, ["w.scp", "w.scp.bak"],
                 {"unnamed temp", "exchange", "copy backup", "second name"}, between=KEPT_FIRST, final=backup_kept,
                 inject=("linkat", "EPERM", backup_link), says="(a copy: no hard link could be made)"),
        Scenario("apply --create, no save", apply_args("--create"), {"s.scp": SETTINGS, "notes.txt": NOTES},
                 ["w.scp"], {"unnamed temp", "rename"}),
        Scenario("apply, output started over", apply_args(), {"s.scp": SETTINGS, "w.scp": overriding_save()},
                 ["w.scp"], {"unnamed temp", "exchange", "restart", "second name"}, final=changed),
        # More than two sync steps (8 MiB each) of new content, so the sync
        # thread runs at least twice while apply still writes.
        Scenario("apply, a large save", apply_args(), {"s.scp": SETTINGS, "w.scp": world_save(items=520000)},
                 ["w.scp"], {"unnamed temp", "exchange", "background sync", "second name"}, final=changed, cap=16),
        Scenario("restore", restore, restoring, ["w.scp", "w.scp.bak"], {"exchange"}, final=restored),
        Scenario("restore, no exchange", restore, restoring, ["w.scp", "w.scp.bak"], {"kept name", "rename"},
                 recover=BACKUP_NAME_PENDING, final=restored, inject=("renameat2", "EINVAL", exchange)),
        # The caller's own backup for the server's save (as root; otherwise
        # the mode alone differs): given the save's owner and mode first.
        Scenario("restore, the backup of another mode and owner", restore, restoring, ["w.scp", "w.scp.bak"],
                 {"exchange"}, between=TAKING_ATTRIBUTES, final=restored, modes={"w.scp": 0o640, "w.scp.bak": 0o600},
                 owners={"w.scp": SERVER} if os.geteuid() == 0 else {}),
        Scenario("restore, no save", restore, {"w.scp.bak": save, "notes.txt": NOTES},
                 ["w.scp", "w.scp.bak"], {"rename"}, final=restored),
        Scenario("restore, the save in another folder", ["restore", "--world", "saves/real.scp"],
                 {"saves/real.scp": world_save(b"[NEWER]\n"), "saves/real.scp.bak": save, "notes.txt": NOTES},
                 ["saves/real.scp", "saves/real.scp.bak"], {"exchange"}, final=restored,
                 folders={"saves": (0o755, None)}),
        Scenario("fix-sector-names", ["fix-sector-names", "--world", "w.scp"],
                 {"w.scp": numbered_save(), "notes.txt": NOTES}, ["w.scp"], {"unnamed temp", "exchange", "second name"},
                 final=changed),
        Scenario("fix-sector-names --backup", ["fix-sector-names", "--world", "w.scp", "--backup"],
                 {"w.scp": numbered_save(), "notes.txt": NOTES}, ["w.scp", "w.scp.bak"],
                 {"unnamed temp", "exchange", "link backup"}, between=KEPT_FIRST, final=backup_kept,
                 says="Backup kept as w.scp.bak\n"),
        Scenario("set", ["set", "--settings", "s.scp", "--rain", "40", "--cold", "20", "0,0", "64,0:128,64"],
                 plain, ["s.scp"], {"unnamed temp", "exchange", "second name"}, final=changed),
        Scenario("set, new settings file", ["set", "--settings", "s.scp", "--rain", "40", "0,0"],
                 {"w.scp": save, "notes.txt": NOTES}, ["s.scp"], {"unnamed temp", "rename"}),
        Scenario("import", ["import", "--world", "w.scp", "--settings", "s.scp"], plain, ["s.scp"],
                 {"unnamed temp", "exchange", "second name"}, final=changed),
        # An account that may write the server's files but cannot give a new
        # file their owner: everything it changes is rewritten in place.
        Scenario("apply, the save another account's", apply_args(), plain, ["w.scp"], {"in place"}, torn=TORN,
                 user=NOBODY, final=changed, **other),
        Scenario("apply --backup, the save another account's", apply_args("--backup"), plain, ["w.scp", "w.scp.bak"],
                 {"in place", "copy backup"}, between=KEPT_FIRST, torn=TORN_KEPT, final=backup_kept, user=NOBODY,
                 says="(a copy: no hard link could be made)", **other),
        Scenario("apply --backup over an older backup, the save another account's", apply_args("--backup"),
                 dict(plain, **{"w.scp.bak": world_save(b"[OLDER]\n")}), ["w.scp", "w.scp.bak"],
                 {"in place", "copy backup"}, between=KEPT_FIRST, torn=TORN_KEPT, final=backup_kept, user=NOBODY,
                 **other),
        Scenario("apply in a folder the user may not write", apply_args(), plain, ["w.scp"], {"in place"},
                 torn=TORN, user=NOBODY, final=changed, folders={"": (0o755, ROOT)}),
        Scenario("set, the file another account's",
                 ["set", "--settings", "s.scp", "--rain", "40", "--cold", "20", "0,0", "64,0:128,64"], plain,
                 ["s.scp"], {"in place"}, torn=TORN, user=NOBODY, final=changed, **other),
        Scenario("set, new settings file, as another user", ["set", "--settings", "s.scp", "--rain", "40", "0,0"],
                 {"w.scp": save, "notes.txt": NOTES}, ["s.scp"], {"unnamed temp", "rename"}, user=NOBODY, **other),
        Scenario("import, the file another account's", ["import", "--world", "w.scp", "--settings", "s.scp"],
                 plain, ["s.scp"], {"in place"}, torn=TORN, user=NOBODY, final=changed, **other),
        Scenario("restore, the files another account's", restore, restoring, ["w.scp", "w.scp.bak"],
                 {"exchange"}, final=restored, user=NOBODY, **other),
        # Root's files writable by a server group, changed by a member: apply
        # rewrites the save in place and keeps the member's copy as the
        # backup; restore puts its bytes back in place (the save keeps its
        # owner and mode) and keeps the replaced ones as the new copy. As
        # documented, the backup put back has no name of its own from the
        # new copy's rename until the rewrite is synced (KEPT_FIRST, TORN_KEPT).
        Scenario("apply --backup, a member of the save's group", apply_args("--backup"), plain,
                 ["w.scp", "w.scp.bak"], {"in place", "copy backup"}, between=KEPT_FIRST, torn=TORN_KEPT,
                 final=backup_kept, says="(a copy: no hard link could be made)", **member),
        Scenario("restore in place, a member of the save's group", restore,
                 restoring, ["w.scp", "w.scp.bak"], {"in place", "copy backup"}, between=KEPT_FIRST,
                 torn=TORN_KEPT, final=restored, **dict(member, owners={"w.scp": (0, SERVER[1]), "w.scp.bak": NOBODY})),
    ]
    return out


# ---------------------------------------------------------------- trace parsing

HEX = re.compile(rb"\\x([0-9a-f]{2})")


def unhex(text):
    """Bytes of a string that strace -xx printed: every byte as \\xNN."""
    try:
        return bytes.fromhex(text.replace("\\x", ""))
    except ValueError:
        return HEX.sub(lambda m: bytes([int(m.group(1), 16)]), text.encode())


TOKEN = re.compile(r'"[^"]*"|[()\[\]{}<>,]|[^"()\[\]{}<>,]+')


def split_args(text):
    """Top-level arguments of a call, as strings; `text` starts after "(".
    Returns (args, rest after the closing parenthesis)."""
    args, cur, depth = [], [], 0
    for m in TOKEN.finditer(text):
        tok = m.group(0)
        if tok in "([{<":
            depth += 1
        elif tok in ")]}>" and depth > 0:
            depth -= 1
        elif tok == ")":
            args.append("".join(cur).strip())
            return [x for x in args if x], text[m.end():]
        elif tok == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(tok)
    raise ValueError("unterminated call: " + text[:200])


def string_arg(arg):
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    if not m:
        raise ValueError("not a string: " + arg[:80])
    if m.group(2):
        raise ValueError("string cut short by strace: raise -s")
    return unhex(m.group(1))


def fd_arg(arg):
    """(number or 'AT_FDCWD', decorated path or None)."""
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*?)>)?", arg)
    if not m:
        raise ValueError("not a descriptor: " + arg)
    num = m.group(1)
    path = unhex(m.group(2)).decode(errors="replace") if m.group(2) is not None else None
    return (num if num == "AT_FDCWD" else int(num)), path


def trace_lines(path):
    """Every call of the trace, failed ones too: (index, start, pid, name,
    args, rest after the arguments). A call another thread interrupted is
    joined again and comes where it ended; start is the index of the first
    call that ended after it began (its own index when nothing came
    between)."""
    pending = {}
    index = 0
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(\d+) +(.*)$", line)
            pid, body = (int(m.group(1)), m.group(2)) if m else (0, line)
            if body.startswith("+++") or body.startswith("---"):
                continue
            if body.endswith("<unfinished ...>"):
                pending[pid] = (body[: -len("<unfinished ...>")], index)
                continue
            start = index
            r = re.match(r"^<\.\.\. \w+ resumed>(.*)$", body)
            if r:
                head, start = pending.pop(pid, ("", index))
                body = head + r.group(1)
            c = re.match(r"^(\w+)\((.*)$", body, re.S)
            if not c:
                continue
            args, rest = split_args(c.group(2))
            yield index, start, pid, c.group(1), args, rest
            index += 1


def read_calls(path):
    """Every call of the trace: (index, start, pid, name, [args], return
    value or None where it failed)."""
    calls = []
    for index, start, pid, name, args, rest in trace_lines(path):
        ret = re.match(r"^\s*=\s*(-?\d+|0x[0-9a-f]+)", rest)
        value = int(ret.group(1), 0) if ret and not ret.group(1).startswith("-") else None
        calls.append((index, start, pid, name, args, value))
    return calls


# ---------------------------------------------------------------- recorded operations


class Op:
    """One recorded call that matters. Kinds: 'name' (a folder's entries;
    folders: the ones it changes), 'size' and 'attr' (an inode's size, or
    owner, mode and extended attributes), 'data' (a write), 'new' (an unnamed
    file), 'sync', 'out' (the command's own output), 'note'."""

    def __init__(self, n, kind, text, pid=0, **fields):
        self.n, self.kind, self.text, self.pid = n, kind, text, pid
        self.__dict__.update(fields)


class Recorder:
    """Follows descriptors and names through the trace, in the watched
    folders under root (relative names; "" is root itself)."""

    def __init__(self, root, folders, initial, me=None):
        self.root = root
        self.folders = set(folders)
        self.names = {}  # relative name -> inode, "dir", or ("link", target)
        self.live = {}  # inode -> its bytes as the run left them so far
        for name, value in initial.items():
            if value[0] == "dir":
                self.names[name] = "dir"
            elif value[0] == "link":
                self.names[name] = ("link", value[1])
            else:
                self.names[name] = "i:" + name
                self.live["i:" + name] = bytearray(value[0])
        self.label = {"i:" + name: name for name in initial}  # inode -> what to call it
        self.fds = {}  # fd -> ['ino', inode, pos] | ['dir', folder] | ['ext']
        self.ops = []
        self.next_ino = 0
        self.notes = []
        self.me = me or (os.geteuid(), os.getegid())
        self.cwd = root
        self.pid = self.upto = 0

    def new_inode(self, label):
        self.next_ino += 1
        ino = "n%d" % self.next_ino
        self.label[ino] = "%s (inode %s)" % (label, ino)
        self.live[ino] = bytearray()
        return ino

    def follow(self, rel):
        """The name a path ends at after symbolic links, or None outside."""
        for _ in range(40):
            entry = self.names.get(rel)
            if not isinstance(entry, tuple):
                return rel
            target = os.path.normpath(os.path.join(os.path.dirname(rel), entry[1]))
            if target.startswith(".."):
                return None
            rel = target
        raise ValueError("symbolic link loop at " + rel)

    def where(self, dirfd, path, follow=False):
        """What (dirfd, path) names: ("dir", folder), ("name", relative
        name), ("fd", n) for /proc/self/fd/n, or None outside the folders."""
        p = path.decode(errors="surrogateescape")
        if not p.startswith("/"):
            if dirfd == "AT_FDCWD":
                base = self.cwd
            else:
                entry = self.fds.get(dirfd)
                if not entry or entry[0] != "dir":
                    return None
                base = os.path.join(self.root, entry[1])
            p = os.path.join(base, p)
        m = re.match(r"^/proc/(self|\d+)/fd/(\d+)$", p)
        if m:
            return ("fd", int(m.group(2)))
        rel = os.path.relpath(os.path.normpath(p), self.root)
        if rel == ".":
            rel = ""
        if rel.startswith(".."):
            return None
        if follow and rel:
            rel = self.follow(rel)
            if rel is None:
                return None
        if rel in self.folders:
            return ("dir", rel)
        if os.path.dirname(rel) in self.folders:
            return ("name", rel)
        return None

    def add(self, kind, text, **fields):
        self.ops.append(Op(len(self.ops) + 1, kind, text, pid=self.pid, **fields))

    def fd_ino(self, fd):
        e = self.fds.get(fd)
        return e[1] if e and e[0] == "ino" else None

    def show(self, ino):
        return self.label.get(ino, ino)

    def record(self, calls, cwd=None):
        self.cwd = cwd or self.root
        before = {}  # call index -> ops recorded before it
        for index, start, pid, name, a, ret in calls:
            before[index] = len(self.ops)
            if ret is None:
                continue  # failed: nothing changed
            self.pid = pid
            # A sync covers what was done before it began, not what another
            # thread did while it ran.
            self.upto = before.get(start, len(self.ops))
            try:
                self.one(name, a, ret)
            except (ValueError, IndexError, KeyError) as e:
                raise RuntimeError("cannot follow %s(%s): %s" % (name, ", ".join(x[:60] for x in a), e))

    def name_op(self, text, act, *names):
        self.add("name", text, act=act, folders={os.path.dirname(n) for n in names})

    def two_names(self, name, a):
        """The two names of a rename or link call, and its flags."""
        if name in ("rename", "link"):
            return (self.where("AT_FDCWD", string_arg(a[0])), self.where("AT_FDCWD", string_arg(a[1])), "")
        return (self.where(fd_arg(a[0])[0], string_arg(a[1])), self.where(fd_arg(a[2])[0], string_arg(a[3])),
                a[4] if len(a) > 4 else "")

    def write_data(self, ino, off, data, text):
        live = self.live[ino]
        if len(live) < off:
            live.extend(b"\0" * (off - len(live)))
        live[off:off + len(data)] = data
        self.add("data", text, ino=ino, off=off, data=bytes(data))

    def one(self, name, a, ret):
        if name in ("open", "openat", "creat"):
            if name == "openat":
                dirfd, _ = fd_arg(a[0])
                path, flags, mode = string_arg(a[1]), a[2], a[3] if len(a) > 3 else "0"
            elif name == "open":
                dirfd, path, flags, mode = "AT_FDCWD", string_arg(a[0]), a[1], a[2] if len(a) > 2 else "0"
            else:
                dirfd, path, flags, mode = "AT_FDCWD", string_arg(a[0]), "O_CREAT|O_WRONLY|O_TRUNC", a[1]
            where = self.where(dirfd, path, follow="O_NOFOLLOW" not in flags or "O_TMPFILE" in flags)
            if where is None:
                self.fds[ret] = ["ext"]
                return
            if where[0] == "fd":
                self.fds[ret] = list(self.fds.get(where[1], ["ext"]))
                if self.fds[ret][0] == "ino":
                    self.fds[ret][2] = 0
                return
            if "O_TMPFILE" in flags:
                if where[0] != "dir":
                    self.fds[ret] = ["ext"]
                    return
                ino = self.new_inode("unnamed new file in %s" % (where[1] or "the folder"))
                self.fds[ret] = ["ino", ino, 0]
                # No name, so nothing of it is seen after a crash until it is linked.
                self.add("new", "open(O_TMPFILE) -> %s" % self.show(ino),
                         act=("birth", ino, int(mode, 8) & ~UMASK, self.me))
                return
            if where[0] == "dir" or "O_DIRECTORY" in flags or self.names.get(where[1]) == "dir":
                self.fds[ret] = ["dir", where[1]]
                return
            rel = where[1]
            if rel not in self.names:
                if "O_CREAT" not in flags:
                    self.fds[ret] = ["ext"]
                    return
                ino = self.new_inode(rel)
                self.names[rel] = ino
                self.name_op("open(%s, O_CREAT) -> new %s" % (rel, self.show(ino)),
                             ("create", rel, ino, int(mode, 8) & ~UMASK, self.me), rel)
            ino = self.names[rel]
            if isinstance(ino, tuple):  # O_PATH|O_NOFOLLOW on a link: nothing to write through
                self.fds[ret] = ["ext"]
                return
            self.fds[ret] = ["ino", ino, 0]
            if "O_TRUNC" in flags:
                del self.live[ino][:]
                self.add("size", "open(%s, O_TRUNC)" % rel, act=("truncate", ino, 0), ino=ino)
        elif name == "close":
            self.fds.pop(fd_arg(a[0])[0], None)
        elif name in ("dup", "dup2", "dup3"):
            self.fds[ret] = self.fds.get(fd_arg(a[0])[0], ["ext"])  # shares the file position, as dup does
        elif name == "lseek":
            e = self.fds.get(fd_arg(a[0])[0])
            if e and e[0] == "ino":
                e[2] = ret
        elif name in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            fd = fd_arg(a[0])[0]
            if fd == 1 and name == "write":
                self.add("out", "write(stdout)")
                return
            e = self.fds.get(fd)
            if not e or e[0] != "ino":
                return
            if name in ("write", "pwrite64"):
                data = string_arg(a[1])
            else:
                data = b"".join(string_arg(s) for s in re.findall(r'iov_base=("[^"]*")', a[1]))
            data = data[:ret]
            if ret == 0:
                return
            if len(data) != ret:
                raise ValueError("written bytes not all in the trace")
            off = int(a[3]) if name in ("pwrite64", "pwritev", "pwritev2") else e[2]
            if name in ("write", "writev"):
                e[2] += ret
            self.write_data(e[1], off, data, "%s(%s, bytes %d..%d)" % (name, self.show(e[1]), off, off + ret))
        elif name == "copy_file_range":
            src, dst = self.fds.get(fd_arg(a[0])[0]), self.fds.get(fd_arg(a[2])[0])
            if not dst or dst[0] != "ino" or ret == 0:
                return
            if not src or src[0] != "ino" or a[1] != "NULL" or a[3] != "NULL":
                raise ValueError("copy_file_range from outside the folders or at given offsets is not modelled")
            data = bytes(self.live[src[1]][src[2]:src[2] + ret])
            off = dst[2]
            src[2] += ret
            dst[2] += ret
            self.write_data(dst[1], off, data, "copy_file_range(%s -> %s, bytes %d..%d)" % (
                self.show(src[1]), self.show(dst[1]), off, off + ret))
        elif name in ("ftruncate", "truncate"):
            if name == "ftruncate":
                ino = self.fd_ino(fd_arg(a[0])[0])
            else:
                where = self.where("AT_FDCWD", string_arg(a[0]), follow=True)
                ino = self.names.get(where[1]) if where and where[0] == "name" else None
            if ino and not isinstance(ino, tuple) and ino != "dir":
                size = int(a[1])
                live = self.live[ino]
                del live[size:]
                live.extend(b"\0" * (size - len(live)))
                self.add("size", "%s(%s, %d)" % (name, self.show(ino), size), act=("truncate", ino, size), ino=ino)
        elif name in ("fsync", "fdatasync"):
            e = self.fds.get(fd_arg(a[0])[0])
            if e and e[0] == "dir":
                self.add("sync", "%s(folder %s)" % (name, e[1] or "."), what=("dir", e[1]), upto=self.upto)
            elif e and e[0] == "ino":
                self.add("sync", "%s(%s)" % (name, self.show(e[1])), what=("file", e[1], name == "fsync"),
                         upto=self.upto)
        elif name in ("sync", "syncfs"):
            self.add("sync", name, what=("all",), upto=self.upto)
        elif name in ("sync_file_range", "fallocate"):
            e = self.fds.get(fd_arg(a[0])[0])
            if e and e[0] == "ino":
                if name == "fallocate" and "KEEP_SIZE" not in a[1]:
                    self.notes.append("fallocate without KEEP_SIZE is not modelled")
                self.add("note", "%s(%s): no durability" % (name, self.show(e[1])))
        elif name in ("rename", "renameat", "renameat2"):
            src, dst, flags = self.two_names(name, a)
            if src is None and dst is None:
                return
            if not (src and dst and src[0] == dst[0] == "name") or src[1] not in self.names:
                raise ValueError("rename into or out of the folders is not modelled")
            src, dst = src[1], dst[1]
            if "RENAME_EXCHANGE" in flags:
                self.names[src], self.names[dst] = self.names[dst], self.names[src]
                self.name_op("exchange(%s, %s)" % (src, dst), ("exchange", src, dst), src, dst)
            else:
                self.names[dst] = self.names.pop(src)
                self.name_op("rename(%s -> %s)" % (src, dst), ("rename", src, dst), src, dst)
        elif name in ("link", "linkat"):
            if name == "linkat" and "AT_EMPTY_PATH" in (a[4] if len(a) > 4 else "") and string_arg(a[1]) == b"":
                src, dst = ("fd", fd_arg(a[0])[0]), self.where(fd_arg(a[2])[0], string_arg(a[3]))
            else:
                src, dst, _ = self.two_names(name, a)
                if src and src[0] == "name" and name == "linkat" and "AT_SYMLINK_FOLLOW" in a[4]:
                    src = ("name", self.follow(src[1]))
            if dst is None:
                return
            ino = self.fd_ino(src[1]) if src and src[0] == "fd" else self.names.get(src[1]) if src else None
            if ino is None or isinstance(ino, tuple) or ino == "dir":
                raise ValueError("link of a file outside the folders is not modelled")
            self.names[dst[1]] = ino
            self.name_op("link(%s -> %s)" % (self.show(ino), dst[1]), ("link", ino, dst[1]), dst[1])
        elif name in ("unlink", "unlinkat"):
            where = (self.where("AT_FDCWD", string_arg(a[0])) if name == "unlink"
                     else self.where(fd_arg(a[0])[0], string_arg(a[1])))
            if where and where[0] == "name" and where[1] in self.names:
                del self.names[where[1]]
                self.name_op("unlink(%s)" % where[1], ("unlink", where[1]), where[1])
        elif name in ("mkdir", "mkdirat"):
            where = (self.where("AT_FDCWD", string_arg(a[0])) if name == "mkdir"
                     else self.where(fd_arg(a[0])[0], string_arg(a[1])))
            if where and where[0] == "name":
                self.names[where[1]] = "dir"
                self.name_op("mkdir(%s)" % where[1], ("mkdir", where[1]), where[1])
        elif name in ("fchown", "fchmod", "fsetxattr", "fremovexattr"):
            ino = self.fd_ino(fd_arg(a[0])[0])
            if ino:
                self.attr(name, ino, a[1:])
        elif name in ("chown", "lchown", "chmod", "setxattr", "lsetxattr", "removexattr", "lremovexattr",
                      "fchownat", "fchmodat"):
            if name.endswith("at"):
                where, rest = self.where(fd_arg(a[0])[0], string_arg(a[1]), follow=True), a[2:]
            else:
                where, rest = self.where("AT_FDCWD", string_arg(a[0]), follow=not name.startswith("l")), a[1:]
            ino = self.names.get(where[1]) if where and where[0] == "name" else None
            if ino and not isinstance(ino, tuple) and ino != "dir":
                self.attr(name, ino, rest)

    def attr(self, name, ino, rest):
        if "chown" in name:
            uid, gid = int(rest[0]), int(rest[1])
            self.add("attr", "%s(%s, %d, %d)" % (name, self.show(ino), uid, gid), act=("chown", ino, uid, gid),
                     ino=ino)
        elif "chmod" in name:
            self.add("attr", "%s(%s, %s)" % (name, self.show(ino), rest[0]), act=("chmod", ino, int(rest[0], 8)),
                     ino=ino)
        elif "setxattr" in name:
            key, value = string_arg(rest[0]), string_arg(rest[1])
            self.add("attr", "%s(%s, %s)" % (name, self.show(ino), key.decode(errors="replace")),
                     act=("xattr", ino, key, value), ino=ino)
        else:
            key = string_arg(rest[0])
            self.add("attr", "%s(%s, %s)" % (name, self.show(ino), key.decode(errors="replace")),
                     act=("xattr", ino, key, None), ino=ino)


def path_labels(ops, tracked):
    """What a run did, in words a scenario can name: "unnamed temp" (an
    O_TMPFILE file given a name), "named temp" (a hidden file made under its
    name that then takes a tracked name), "kept name" (a tracked file linked
    to a hidden name that keeps it while its names change), "exchange",
    "rename" (a new file
    renamed onto a tracked name without exchange), "link backup", "copy
    backup", "in place" (a tracked file's own bytes written), "restart" (new
    content cut back to nothing and written again), "background sync" (a
    sync from another thread)."""
    labels = set()
    main = ops[0].pid if ops else 0
    born = {op.act[1] for op in ops if op.kind == "new"}
    created = {op.act[1] for op in ops if op.kind == "name" and op.act[0] == "create"}
    # A name linked to a file the run made under a name (its swap name) is
    # that file too.
    created_inodes = {op.act[2] for op in ops if op.kind == "name" and op.act[0] == "create"}
    created |= {op.act[2] for op in ops if op.kind == "name" and op.act[0] == "link" and op.act[1] in created_inodes}
    renamed = {op.act[1]: op.act[2] for op in ops if op.kind == "name" and op.act[0] == "rename"}
    written = set()
    for op in ops:
        if op.kind == "data":
            written.add(op.ino)
            if op.ino.startswith("i:"):
                labels.add("in place")
        elif op.kind == "size" and op.ino in written and op.act[2] == 0 and not op.ino.startswith("i:"):
            labels.add("restart")
        elif op.kind == "sync" and op.pid != main:
            labels.add("background sync")
        elif op.kind == "name":
            verb, a, b = (op.act + (None,))[:3]
            if verb == "link" and a in born:
                labels.add("unnamed temp")
            elif verb == "link" and a.startswith("i:"):
                if b.endswith(".kept.tmp"):
                    labels.add("kept name")
                else:
                    labels.add("link backup" if renamed.get(b, "").endswith(".bak") else "second name")
            elif verb in ("rename", "exchange") and a in created:
                labels.add("copy backup" if b.endswith(".bak") else "named temp")
            if verb == "exchange" and b in tracked:
                labels.add("exchange")
            elif verb == "rename" and b in tracked and not b.endswith(".bak"):
                labels.add("rename")
    return labels


# ---------------------------------------------------------------- states


class Inode:
    """One file of a state. Its content is made only when asked for: most
    states differ only in files no name shows."""

    def __init__(self, origin, base=b"", mode=0o600, owner=ROOT):
        self.origin, self.base, self.mode, self.owner, self.xattrs = origin, base, mode, owner, {}
        self.steps = []  # (op, bytes of it landed) or (op, "size")

    def signature(self):
        return (self.origin, tuple((op.n, x) for op, x in self.steps), self.mode, self.owner,
                tuple(sorted(self.xattrs.items())))

    def content(self, cache):
        key = (self.origin, tuple((op.n, x) for op, x in self.steps))
        if key not in cache:
            if len(cache) > 8:
                cache.clear()
            data = bytearray(self.base)
            for op, x in self.steps:
                if x == "size":
                    del data[op.act[2]:]
                    data.extend(b"\0" * (op.act[2] - len(data)))
                else:
                    if len(data) < op.off:
                        data.extend(b"\0" * (op.off - len(data)))
                    data[op.off:op.off + x] = op.data[:x]
            cache[key] = bytes(data)
        return cache[key]

    def value(self, cache):
        return (self.content(cache), self.mode, self.owner)


def partial_cuts(op):
    """Where a write that lands partly may end: the first block boundary of
    the file inside it, and half of it."""
    cuts = set()
    first = (op.off // BLOCK + 1) * BLOCK
    if op.off < first < op.off + len(op.data):
        cuts.add(first - op.off)
    if len(op.data) > 1:
        cuts.add(len(op.data) // 2)
    return sorted(cuts)


def data_choices(options, cap, rng):
    """Every combination of one option per pending item (its first option
    is "none landed", its second "all landed"), or a fixed set and a sample
    of them where there are more than cap."""
    total = 1
    for o in options:
        total *= len(o)
    if total <= cap:
        return list(itertools.product(*options)), total, False
    keep = {tuple(o[0] for o in options), tuple(o[1] for o in options)}
    alone = [tuple(choice if j == i else p[1] for j, p in enumerate(options))
             for i, o in enumerate(options) for choice in o[:1] + o[2:]]
    rng.shuffle(alone)
    keep.update(alone[:max(0, cap - 2)])
    while len(keep) < cap:
        keep.add(tuple(rng.choice(o) for o in options))
    return sorted(keep, key=repr), total, True


def name_prefixes(issued, folders):
    """Every choice of surviving name changes: per folder a prefix of its
    changes, a cross-folder change in both or in neither, no less than the
    folder syncs made durable. Yields the set of op numbers on disk."""
    seqs = {f: [] for f in folders}
    lower = {f: 0 for f in folders}
    for op in issued:
        if op.kind == "name":
            for f in op.folders:
                seqs.setdefault(f, []).append(op)
                lower.setdefault(f, 0)
        elif op.kind == "sync" and op.what[0] in ("dir", "all"):
            for f in (seqs if op.what[0] == "all" else [op.what[1]]):
                if f in seqs:
                    lower[f] = max(lower[f], sum(1 for o in seqs[f] if o.n <= op.upto))
    order = sorted(seqs)
    ranges = [range(lower[f], len(seqs[f]) + 1) for f in order]
    for cut in itertools.product(*ranges):
        on = {}
        ok = True
        for f, m in zip(order, cut):
            for i, op in enumerate(seqs[f]):
                if on.setdefault(op.n, i < m) != (i < m):
                    ok = False
                    break
            if not ok:
                break
        if ok:
            yield {n for n, v in on.items() if v}


def explore(ops, cap):
    """Every (crash point, surviving names, pending choice), as the fate of
    each op: yields (crash point, {op n: fate}, in-place rewrite pending)."""
    rng = random.Random(19)
    seen = set()
    explore.sampled = 0
    folders = set()
    for op in ops:
        if op.kind == "name":
            folders |= op.folders
    for k in range(len(ops) + 1):
        issued = ops[:k]
        covered = {}  # (inode, full) -> ops before this position are durable; "*": every inode
        for op in issued:
            if op.kind == "sync" and op.what[0] != "dir":
                for key in ([(op.what[1], False)] + [(op.what[1], True)] * op.what[2] if op.what[0] == "file"
                            else [("*", False), ("*", True)]):
                    covered[key] = max(covered.get(key, 0), op.upto)

        def durable(pos, ino, full):
            return pos < max(covered.get((ino, full), 0), covered.get(("*", full), 0))

        synced, writes, groups = [], [], {}
        for pos, op in enumerate(issued):
            if op.kind == "data":
                (synced if durable(pos, op.ino, False) else writes).append(op)
            elif op.kind in ("size", "attr"):
                if durable(pos, op.ino, op.kind == "attr"):
                    synced.append(op)
                else:
                    groups.setdefault((op.kind, op.ino), []).append(op)
        group_list = sorted(groups.items())
        # A write: lost, landed, or cut; a group of size or attribute
        # changes of one file: how many of them, in order, landed.
        options = [[None, -1] + partial_cuts(op) for op in writes]
        options += [[0, len(g)] + list(range(1, len(g))) for _, g in group_list]
        choices, total, was_sampled = data_choices(options, cap, rng)
        explore.sampled += was_sampled
        rewriting = any(op.ino.startswith("i:") for op in writes) or any(
            key[0] == "size" and key[1].startswith("i:") for key, _ in group_list)
        names = [op for op in issued if op.kind == "name"]
        for on in name_prefixes(issued, folders):
            for choice in choices:
                fate = {op.n: ("on disk" if op.n in on else "not on disk") for op in names}
                fate.update({op.n: "synced" for op in synced})
                # Told the user it is done: from here on only the new state will do.
                fate.update({op.n: "printed" for op in issued if op.kind == "out"})
                for op, c in zip(writes, choice):
                    fate[op.n] = "lost" if c is None else "landed" if c == -1 else c
                for (_, g), c in zip(group_list, choice[len(writes):]):
                    for i, op in enumerate(g):
                        fate[op.n] = "on disk" if i < c else "not on disk"
                key = tuple(sorted(fate.items()))
                if key in seen:
                    continue
                seen.add(key)
                yield k, fate, rewriting


def build(initial, ops, fate):
    """The folders a state leaves: relative name -> Inode (shared for hard
    links), "dir", or ("link", target)."""
    inodes, names = {}, {}
    for n, value in initial.items():
        if value[0] in ("dir", "link"):
            names[n] = "dir" if value[0] == "dir" else value
        else:
            inodes["i:" + n] = Inode("i:" + n, value[0], value[1], value[2])
            names[n] = "i:" + n
    for op in ops:  # new inodes exist from the start; only their names need the folder
        if op.kind in ("name", "new") and op.act[0] in ("birth", "create"):
            ino, mode, owner = op.act[-3:]
            inodes[ino] = Inode(ino, b"", mode, owner)
    for op in ops:
        f = fate.get(op.n)
        if f is None or f in ("lost", "not on disk", "printed"):
            continue
        act = getattr(op, "act", None)
        if op.kind == "data":
            inodes[op.ino].steps.append((op, len(op.data) if f in ("landed", "synced") else f))
        elif op.kind == "size":
            inodes[op.ino].steps.append((op, "size"))
        elif op.kind == "attr":
            ino = inodes[act[1]]
            if act[0] == "chmod":
                ino.mode = act[2]
            elif act[0] == "chown":
                ino.owner = (ino.owner[0] if act[2] == -1 else act[2], ino.owner[1] if act[3] == -1 else act[3])
            elif act[3] is None:
                ino.xattrs.pop(act[2], None)
            else:
                ino.xattrs[act[2]] = act[3]
        elif op.kind == "name":
            if act[0] == "create":
                names[act[1]] = act[2]
            elif act[0] == "link":
                names[act[2]] = act[1]
            elif act[0] == "rename":
                if act[1] in names:
                    names[act[2]] = names.pop(act[1])
            elif act[0] == "exchange":
                names[act[1]], names[act[2]] = names.get(act[2]), names.get(act[1])
                for n in act[1:]:
                    if names[n] is None:
                        del names[n]
            elif act[0] == "unlink":
                names.pop(act[1], None)
            elif act[0] == "mkdir":
                names[act[1]] = "dir"
    return {n: (inodes[i] if isinstance(i, str) and i != "dir" else i) for n, i in names.items()}


# ---------------------------------------------------------------- folders


def snapshot(root):
    """Relative name -> (bytes, mode, owner) of every file under root,
    ("dir", mode, owner) of every folder below it, ("link", target) of every
    symbolic link."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode), (st.st_uid, st.st_gid))
            else:
                with open(path, "rb") as f:
                    out[rel] = (f.read(), stat.S_IMODE(st.st_mode), (st.st_uid, st.st_gid))
    return out


def materialize(root, state, initial, folder_modes, cache):
    """Writes a state into root, owners and modes as the state has them."""
    os.makedirs(root)
    first_name = {}
    later = []
    for name in sorted(state, key=lambda n: (n.count("/"), n)):
        entry = state[name]
        path = os.path.join(root, name)
        if entry == "dir":
            os.makedirs(path, exist_ok=True)
            mode, owner = initial.get(name, ("dir", 0o755, ROOT))[1:]
            later.append((path, mode, owner))
        elif isinstance(entry, tuple):
            os.symlink(entry[1], path)
        elif id(entry) in first_name:
            os.link(first_name[id(entry)], path)
        else:
            with open(path, "wb") as f:
                f.write(entry.content(cache))
            os.chown(path, *entry.owner)
            os.chmod(path, entry.mode)
            first_name[id(entry)] = path
    mode, owner = folder_modes
    later.append((root, mode, owner))
    for path, mode, owner in later:
        os.chown(path, *owner)
        os.chmod(path, mode)


def describe(value, old, new):
    """What a tracked name holds: as before the run, as after it, or neither."""
    if value == old:
        return "as before"
    if value == new:
        return "as after the run"
    if value is None:
        return "missing"
    data, mode, owner = value
    for label, ref in (("before", old), ("after the run", new)):
        if ref is not None and data == ref[0]:
            return "content as %s but mode %o, owner %d:%d" % (label, mode, owner[0], owner[1])
    return "torn: %d bytes (%s before, %s after the run)" % (
        len(data), "absent" if old is None else len(old[0]), "absent" if new is None else len(new[0]))


def matches(got, allowed):
    def one(g, a):
        if isinstance(a, AnyBytes):
            return g is not None and a.ref is not None and g[1:] == a.ref[1:]
        return g == a
    return any(all(one(g, a) for g, a in zip(got, t)) for t in allowed)


# ---------------------------------------------------------------- one scenario


class Runner:
    def __init__(self, cli, work, cap, keep):
        self.cli, self.work, self.cap, self.keep = cli, work, cap, keep
        tmp = os.path.join(work, "tmp")  # the in-place rewrite's source copy goes here
        os.makedirs(tmp, exist_ok=True)
        os.chmod(tmp, 0o1777)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C", TMPDIR=tmp)

    def command(self, sc):
        if sc.user:
            groups = "--groups=" + ",".join(str(g) for g in sc.groups) if sc.groups else "--clear-groups"
            return ["setpriv", "--reuid=%d" % sc.user[0], "--regid=%d" % sc.user[1], groups,
                    "--", self.cli] + sc.args
        return [self.cli] + sc.args

    def setup(self, root, sc):
        me = sc.user or (os.geteuid(), os.getegid())
        os.makedirs(root)
        for folder in sorted(sc.folders, key=len):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for name, data in sc.files.items():
            path = os.path.join(root, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chown(path, *sc.owners.get(name, sc.owner or me))
            os.chmod(path, sc.modes.get(name, 0o644))
        for name, target in sc.links.items():
            os.symlink(target, os.path.join(root, name))
            os.lchown(os.path.join(root, name), *me)
        for folder, (mode, owner) in sorted(sc.folders.items(), key=lambda kv: -len(kv[0])):
            os.chown(os.path.join(root, folder), *(owner or me))
            os.chmod(os.path.join(root, folder), mode)

    def strace(self, sc, root, log, trace, extra=()):
        return subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", str(1 << 26), "-e", "signal=none",
                               "-e", "trace=" + trace, "-o", log] + list(extra) + self.command(sc),
                              cwd=root, env=self.env, capture_output=True)

    def injection(self, sc, base):
        """The strace option that fails the scenario's chosen call: a first
        run finds which invocation of that call, in its thread, it is."""
        call, errno_name, chosen = sc.inject
        root = os.path.join(base, "probe")
        self.setup(root, sc)
        log = os.path.join(base, "probe.trace")
        self.strace(sc, root, log, call)
        counts = {}
        for _, _, pid, name, args, _ in trace_lines(log):
            counts[pid] = counts.get(pid, 0) + 1
            if name == call and chosen(name, args):
                shutil.rmtree(root)
                return ["-e", "inject=%s:error=%s:when=%d" % (call, errno_name, counts[pid])]
        raise RuntimeError("%s: no %s call to fail" % (sc.name, call))

    @staticmethod
    def injected_as_chosen(sc, log):
        """Whether the call strace failed is the one the scenario chose."""
        call, _, chosen = sc.inject
        return any(name == call and "(INJECTED)" in rest and chosen(name, args)
                   for _, _, _, name, args, rest in trace_lines(log))

    def run(self, sc, index):
        base = os.path.join(self.work, "op%d" % index)
        os.makedirs(base)
        root = os.path.join(base, "run")
        log = os.path.join(base, "trace")
        # The probe counts the calls before the one to fail, and so do the
        # walks of /proc the command makes; the machine's processes may come
        # and go between the probe and the run, so a run that failed another
        # call is made again.
        for attempt in range(8):
            extra = self.injection(sc, base) if sc.inject else []
            self.setup(root, sc)
            initial = snapshot(root)
            proc = self.strace(sc, root, log, TRACED, extra)
            if not extra or self.injected_as_chosen(sc, log) or attempt == 7:
                break
            shutil.rmtree(root, onerror=lambda *a: None)
        if proc.returncode != 0:
            raise RuntimeError("%s failed: exit %d\n%s%s" % (" ".join(sc.args), proc.returncode,
                                                              proc.stdout.decode(), proc.stderr.decode()))
        final = snapshot(root)
        reference = None
        if sc.recover:
            # Where the next run ends after the run itself: a state it must
            # complete must end there too.
            again = subprocess.run(self.command(sc), cwd=root, env=self.env, capture_output=True)
            after = snapshot(root)
            reference = (again.returncode, tuple(after.get(n) for n in sc.tracked))
        folders = [""] + [n for n, v in initial.items() if v[0] == "dir"]
        rec = Recorder(root, folders, initial, sc.user)
        rec.record(read_calls(log))
        ops = rec.ops
        success = next((i for i, op in enumerate(ops) if op.kind == "out"), len(ops))

        def value(snap, name):
            return snap[name] if name in snap and snap[name][0] not in ("dir", "link") else None

        old = tuple(value(initial, n) for n in sc.tracked)
        new = tuple(value(final, n) for n in sc.tracked)
        allowed = {old, new} | {f(old, new) for f in sc.between}
        torn = [f(old, new) for f in sc.torn]
        recover = {f(old, new) for f in sc.recover}
        result = {"states": 0, "distinct": 0, "bad": [], "ops": ops, "final_bad": [], "notes": rec.notes,
                  "torn": 0, "recovered": 0, "labels": path_labels(ops, sc.tracked)}
        # The real run itself must take its path, say so, and leave nothing behind.
        if result["labels"] != sc.path:
            result["final_bad"].append("took the path %s, not %s" % (sorted(result["labels"]), sorted(sc.path)))
        if extra and not self.injected_as_chosen(sc, log):
            result["final_bad"].append("the injected failure did not happen")
        if sc.says and sc.says not in proc.stdout.decode(errors="replace"):
            result["final_bad"].append("did not print %r: %s" % (sc.says, proc.stdout.decode(errors="replace")))
        stray = sorted(set(final) - set(initial) - set(sc.tracked))
        if stray:
            result["final_bad"].append("the run itself left " + ", ".join(stray))
        if sc.final and sc.final(old, new):
            result["final_bad"].append(sc.final(old, new))
        outcomes = {}
        cache = {}
        for k, fate, rewriting in explore(ops, sc.cap or self.cap):
            result["states"] += 1
            state = build(initial, ops, fate)
            must_be_new = k > success
            in_window = rewriting and not must_be_new and bool(torn)
            key = (tuple(sorted((n, e.signature() if isinstance(e, Inode) else e) for n, e in state.items())),
                   must_be_new, in_window)
            if key in outcomes:
                outcomes[key]["count"] += 1
                outcomes[key]["more"].append((k, fate))
                continue
            problems, was_torn, recovering = self.check(sc, base, len(outcomes), state, initial, allowed, torn,
                                                        (recover, reference), old, new, must_be_new, in_window, cache)
            outcomes[key] = {"count": 1, "k": k, "fate": fate, "problems": problems, "more": [], "torn": was_torn,
                             "recovered": recovering}
        result["distinct"] = len(outcomes)
        result["sampled"] = explore.sampled
        result["crash_points"] = len(ops) + 1
        result["bad"] = [o for o in outcomes.values() if o["problems"]]
        result["torn"] = sum(o["count"] for o in outcomes.values() if o["torn"] and not o["problems"])
        result["recovered"] = sum(o["count"] for o in outcomes.values() if o["recovered"] and not o["problems"])
        return result

    def check(self, sc, base, index, state, initial, allowed, torn, recover, old, new, must_be_new, in_window, cache):
        problems = []

        def value(name):
            e = state.get(name)
            return e.value(cache) if isinstance(e, Inode) else None

        got = tuple(value(n) for n in sc.tracked)
        was_torn = in_window and any(g not in (o, w) for g, o, w in zip(got, old, new))
        (recoverable, reference) = recover
        recovering = not in_window and got in recoverable and not matches(got, allowed)
        if recovering:
            # Nothing lost: each old content is still under some name.
            contents = {e.content(cache) for e in state.values() if isinstance(e, Inode)}
            for n, o in zip(sc.tracked, old):
                if o is not None and o[0] not in contents:
                    problems.append("the old content of %s is under no name" % n)
        elif not matches(got, torn if in_window else allowed):
            what = " while rewritten in place" if in_window else ""
            problems.append("; ".join("%s %s" % (n, describe(g, o, w))
                                      for n, g, o, w in zip(sc.tracked, got, old, new)) + what)
        if must_be_new and got != new and not problems:
            problems.append("success was printed but " + ", ".join(
                "%s is %s" % (n, describe(g, o, w)) for n, g, o, w in zip(sc.tracked, got, old, new) if g != w))
        for name in sorted(set(initial) - set(sc.tracked)):
            e = state.get(name)
            if e is None:
                problems.append("%s is gone" % name)
            elif initial[name][0] == "dir":
                if e != "dir":
                    problems.append("%s is no folder" % name)
            elif (e.value(cache) if isinstance(e, Inode) else e) != initial[name]:
                problems.append("%s changed" % name)
        extra = sorted(set(state) - set(initial) - set(sc.tracked))
        hidden = [n for n in extra if os.path.basename(n).startswith(".")]
        for name in extra:
            if name not in hidden:
                problems.append("new file %s" % name)
        if hidden or recovering:
            # The next run must sweep them (and complete what it must):
            # replay the state and run again.
            scratch = os.path.join(base, "state%04d" % index)
            materialize(scratch, state, initial, self.root_mode(sc), cache)
            proc = subprocess.run(self.command(sc), cwd=scratch, env=self.env, capture_output=True)
            if recovering:
                after = snapshot(scratch)
                ends = (proc.returncode, tuple(after.get(n) for n in sc.tracked))
                if ends != reference:
                    problems.append("the next run (exit %d) does not complete it: %s" % (proc.returncode, "; ".join(
                        "%s %s" % (n, describe(a, o, w)) for n, a, o, w in zip(sc.tracked, ends[1], old, new))))
            left = [n for n in hidden if os.path.lexists(os.path.join(scratch, n))]
            for name in left:
                data = state[name].content(cache) if isinstance(state[name], Inode) else b""
                what = "a copy of the old " if any(o and data == o[0] for o in old) else (
                    "a copy of the new " if any(w and data == w[0] for w in new) else "")
                problems.append("hidden %s (%s%d bytes) stays after the next run (exit %d)" % (
                    name, what, len(data), proc.returncode))
            if not problems:
                shutil.rmtree(scratch)
        elif problems and self.keep:
            materialize(os.path.join(base, "state%04d" % index), state, initial, self.root_mode(sc), cache)
        return problems, was_torn, recovering

    def root_mode(self, sc):
        mode, owner = sc.folders[""]
        return mode, owner or sc.user or (os.geteuid(), os.getegid())


# ---------------------------------------------------------------- report


def sequence(ops, k, fate):
    lines = []
    for op in ops[:k]:
        f = fate.get(op.n)
        if f is None:
            mark = ""
        elif isinstance(f, int):
            mark = "  [partly: first %d of %d bytes]" % (f, len(op.data))
        else:
            mark = "  [%s]" % f
        lines.append("    #%-3d %s%s" % (op.n, op.text, mark))
    lines.append("    -- power lost after #%d" % k if k else "    -- power lost before the first call")
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(root, "build", "ci", "bin", "nimbrel-cli"),
                        help="the nimbrel-cli to test (default: %(default)s)")
    parser.add_argument("--cap", type=int, default=256,
                        help="most write choices per crash point and choice of names (default: %(default)s)")
    parser.add_argument("--only", metavar="REGEX", help="run only the scenarios whose name this finds")
    parser.add_argument("--list", action="store_true", help="list the scenarios and stop")
    parser.add_argument("--held", action="store_true", help="run the held-back scenarios too")
    parser.add_argument("--every", action="store_true",
                        help="print the call sequence of every bad state, not one per distinct outcome")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders (bad states are in them)")
    parser.add_argument("--work", help="scratch folder (default: a new one under $TMPDIR)")
    args = parser.parse_args()

    chosen = [sc for sc in scenarios() if not args.only or re.search(args.only, sc.name)]
    if args.list:
        for sc in chosen:
            print(sc.name + ("  (held back: %s)" % sc.held if sc.held else ""))
        return 0
    held = [sc for sc in chosen if sc.held and not args.held]
    chosen = [sc for sc in chosen if sc not in held]
    if not shutil.which("strace"):
        print("explore: strace is not installed (scripts/install-deps.sh crash)", file=sys.stderr)
        return 2
    if not os.access(args.cli, os.X_OK):
        print("explore: no %s: build it first (make build)" % args.cli, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        skipped = [sc.name for sc in chosen
                   if sc.user or sc.owner or sc.owners or any(o for _, o in sc.folders.values())]
        chosen = [sc for sc in chosen if sc.name not in skipped]
        for name in skipped:
            print("explore: skipped (needs root): " + name)
    os.umask(UMASK)
    work = args.work or tempfile.mkdtemp(prefix="nimbrel-crash.")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    bad_states = bad_outcomes = bad_content = 0
    summary = []
    try:
        runner = Runner(os.path.abspath(args.cli), work, args.cap, args.keep or bool(args.work))
        for index, sc in enumerate(chosen, 1):
            r = runner.run(sc, index)
            counts = {}
            for op in r["ops"]:
                counts[op.kind] = counts.get(op.kind, 0) + 1
            bad = sum(o["count"] for o in r["bad"]) + len(r["final_bad"])
            bad_states += bad
            # Leftover hidden files aside: a file torn, lost or changed, or the wrong path.
            bad_content += len(r["final_bad"]) + sum(o["count"] for o in r["bad"]
                                                     if any(not p.startswith("hidden ") for p in o["problems"]))
            bad_outcomes += len(r["bad"]) + len(r["final_bad"])
            line = ("%s [%s]: %d calls (%d names, %d attributes, %d sizes, %d writes, %d syncs), %d crash points, "
                    "%d states%s, %d distinct, %d bad states%s" % (
                        sc.name, ", ".join(sorted(r["labels"])), len(r["ops"]), counts.get("name", 0),
                        counts.get("attr", 0), counts.get("size", 0), counts.get("data", 0),
                        counts.get("sync", 0), r["crash_points"], r["states"],
                        (" (%d torn while rewritten in place, as documented)" % r["torn"] if r["torn"] else "") +
                        (" (%d completed by the next run)" % r["recovered"] if r["recovered"] else ""),
                        r["distinct"], bad,
                        ", write choices sampled at %d crash points" % r["sampled"] if r["sampled"] else ""))
            print(line, flush=True)
            summary.append(line)
            for note in r["notes"]:
                print("  note: " + note)
            for problem in r["final_bad"]:
                print("  BAD: " + problem)
            for i, o in enumerate(r["bad"], 1):
                print("  BAD %d of %d (%d state%s like it): %s" % (i, len(r["bad"]), o["count"],
                                                                "" if o["count"] == 1 else "s",
                                                                "; ".join(o["problems"])))
                print(sequence(r["ops"], o["k"], o["fate"]))
                for j, (k, fate) in enumerate(o["more"] if args.every else [], 2):
                    print("   state %d of %d:" % (j, o["count"]))
                    print(sequence(r["ops"], k, fate))
            sys.stdout.flush()
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)
    if args.keep or args.work:
        print("\nScratch folders (bad states kept): " + work)
    print("\nStates per operation:")
    for line in summary:
        print("  " + line)
    for sc in held:
        print("  held back (--held runs it): %s: %s" % (sc.name, sc.held))
    if bad_states:
        print("explore: %d bad states (%d distinct outcomes), %d of them with a file torn, lost or changed, "
              "the rest only with a hidden file left" % (bad_states, bad_outcomes, bad_content))
        return 1
    print("explore: every state is wholly old or wholly new")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print("explore: " + str(e), file=sys.stderr)
        sys.exit(2)
