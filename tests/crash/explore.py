#!/usr/bin/python3
"""Power-loss explorer for nimbrel-cli.

Runs each file-changing command of nimbrel-cli once under strace, then builds
every state of its folder that a power loss at any moment of that run could
leave on disk, writes each into a scratch folder and checks it.

Persistence model (what may be on disk after a power loss):
  * Metadata changes (names: create, link, rename, exchange, unlink, mkdir;
    inode attributes: truncate, chmod, chown, extended attributes) reach the
    disk in the order they were made, like ext4's journal with data=ordered:
    what survives is some prefix of them.
  * A sync forces part of that prefix: fsync of a folder every change made
    before it; fsync/fdatasync of a file every change made before its own
    last attribute change; sync/syncfs everything. A new directory entry
    therefore survives only once its folder was synced, or by luck (any
    longer prefix is possible too).
  * Data written and not yet synced by fsync/fdatasync of its file may be
    lost, may land, or may land partly (a prefix of the write, cut at a 4 KiB
    block boundary of the file or at half the write). Writes land or not
    independently of each other, which covers any reordering among them, and
    independently of the metadata: a rename or link may reach the disk
    before data that was not synced. A file's size follows its data.
  * Bytes that never landed read as they were before (zeros past the old end).

A state is a crash point (after any recorded call, or before the first) with
one choice of metadata prefix and of what each unsynced write left. Where a
crash point has more write choices than --cap, a fixed set is kept (none
landed, all landed, each write alone lost or partial) and the rest sampled
with a fixed seed.

Checks on every state:
  * the world save (or settings file) is wholly old or wholly new, byte for
    byte and mode;
  * with apply --backup, NAME.bak is the earlier backup (or absent) while the
    old save is still in place, and wholly the old save once the new one is;
    restore leaves both names old or both swapped;
  * every other file of the folder is unchanged;
  * a new file is a hidden one (".NAME...") that the next run of the same
    command removes (the command is run again in the replayed folder);
  * once the command has printed its success, the state is the new one.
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
    "open,openat,creat,close,dup,dup2,dup3,lseek,write,writev,pwrite64,pwritev,pwritev2,"
    "ftruncate,truncate,fsync,fdatasync,sync,syncfs,sync_file_range,fallocate,"
    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,"
    "fchown,fchownat,chown,lchown,fchmod,fchmodat,chmod,"
    "setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr"
)
BLOCK = 4096

# ---------------------------------------------------------------- scenarios


def world_save(extra=b""):
    """A world save of about 600 KB, so that apply writes it in several
    pieces: the server's own sections around the sectors apply changes."""
    parts = [b"[WORLDITEM %06x]\nP=%d,%d,0\nCOLOR=0%x\n" % (i, i % 6000, i % 4000, i) for i in range(16000)]
    for i in range(0, 96):
        x, y = (i % 12) * 64, (i // 12) * 64
        parts.append(b"[Sector %d,%d]\nRainchance=%d\nColdchance=%d\n" % (x, y, i % 100, (i * 7) % 100))
        parts.append(b"[WORLDCHAR c%03d]\nNAME=guard %d\nP=%d,%d,0\n" % (i, i, x + 3, y + 5))
    parts.append(extra)
    parts.append(b"[EOF]\n")
    return b"".join(parts)


SETTINGS = b"[Sector 0,0]\nRainChance=50\nColdChance=30\n[Sector 640,448]\nRainChance=9\n[Sector 768,0]\nColdChance=4\n"
NOTES = b"server notes: not ours to change\n"


class Scenario:
    def __init__(self, name, args, files, tracked, between=()):
        self.name = name
        self.args = args
        self.files = files  # name -> bytes, the folder before the run
        self.tracked = tracked  # names whose content must be old or new
        self.between = between  # extra allowed tuples, as functions of (old, new)


SCENARIOS = [
    Scenario("apply", ["apply", "--settings", "s.scp", "--world", "w.scp"],
             {"s.scp": SETTINGS, "w.scp": world_save(), "notes.txt": NOTES}, ["w.scp"]),
    # The backup may be kept before the new save is in place, never after.
    Scenario("apply --backup", ["apply", "--settings", "s.scp", "--world", "w.scp", "--backup"],
             {"s.scp": SETTINGS, "w.scp": world_save(), "notes.txt": NOTES}, ["w.scp", "w.scp.bak"],
             between=[lambda old, new: (old[0], old[0])]),
    Scenario("apply --backup over an older backup",
             ["apply", "--settings", "s.scp", "--world", "w.scp", "--backup"],
             {"s.scp": SETTINGS, "w.scp": world_save(), "w.scp.bak": world_save(b"[OLDER]\n"), "notes.txt": NOTES},
             ["w.scp", "w.scp.bak"], between=[lambda old, new: (old[0], old[0])]),
    Scenario("restore", ["restore", "--world", "w.scp"],
             {"w.scp": world_save(b"[NEWER]\n"), "w.scp.bak": world_save(), "notes.txt": NOTES},
             ["w.scp", "w.scp.bak"]),
    Scenario("set", ["set", "--settings", "s.scp", "--rain", "40", "--cold", "20", "0,0", "64,0:128,64"],
             {"s.scp": SETTINGS, "w.scp": world_save(), "notes.txt": NOTES}, ["s.scp"]),
    Scenario("set, new settings file", ["set", "--settings", "s.scp", "--rain", "40", "0,0"],
             {"w.scp": world_save(), "notes.txt": NOTES}, ["s.scp"]),
    Scenario("import", ["import", "--world", "w.scp", "--settings", "s.scp"],
             {"s.scp": SETTINGS, "w.scp": world_save(), "notes.txt": NOTES}, ["s.scp"]),
]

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


def read_calls(path):
    """Successful calls of the trace: (name, [args], return value, return decoration)."""
    pending = {}
    calls = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(\d+) +(.*)$", line)
            pid, body = (m.group(1), m.group(2)) if m else ("0", line)
            if body.startswith("+++") or body.startswith("---"):
                continue
            if body.endswith("<unfinished ...>"):
                pending[pid] = body[: -len("<unfinished ...>")]
                continue
            r = re.match(r"^<\.\.\. \w+ resumed>(.*)$", body)
            if r:
                body = pending.pop(pid, "") + r.group(1)
            c = re.match(r"^(\w+)\((.*)$", body, re.S)
            if not c:
                continue
            args, rest = split_args(c.group(2))
            ret = re.match(r"^\s*=\s*(-?\d+|0x[0-9a-f]+)(?:<(.*?)>)?", rest)
            if not ret or ret.group(1).startswith("-"):
                continue  # failed: nothing changed
            value = int(ret.group(1), 0)
            calls.append((c.group(1), args, value, ret.group(2)))
    return calls


# ---------------------------------------------------------------- recorded operations


class Op:
    """One recorded call that matters: kind 'meta' (journaled), 'data'
    (a write), 'sync', or 'out' (the command's own output)."""

    def __init__(self, n, kind, text, **fields):
        self.n, self.kind, self.text = n, kind, text
        self.__dict__.update(fields)


class Recorder:
    """Follows descriptors and names through the trace, for the one folder."""

    def __init__(self, folder, initial):
        self.folder = folder
        self.names = {name: "i:" + name for name in initial}  # name -> inode
        self.label = {"i:" + name: name for name in initial}  # inode -> what to call it
        self.fds = {}  # fd -> ['ino', inode, pos] | ['dir'] | ['ext']
        self.ops = []
        self.next_ino = 0
        self.notes = []

    def new_inode(self, label):
        self.next_ino += 1
        ino = "n%d" % self.next_ino
        self.label[ino] = "%s (inode %s)" % (label, ino)
        return ino

    def where(self, dirfd, path):
        """The name in the folder that (dirfd, path) means; "" for the folder
        itself; None outside it."""
        p = path.decode(errors="surrogateescape")
        if not p.startswith("/"):
            if dirfd == "AT_FDCWD":
                base = self.cwd
            else:
                entry = self.fds.get(dirfd)
                base = self.folder if entry and entry[0] == "dir" else None
                if base is None:
                    return None
            p = os.path.join(base, p)
        m = re.match(r"^/proc/(self|\d+)/fd/(\d+)$", p)
        if m:
            return ("fd", int(m.group(2)))
        p = os.path.normpath(p)
        if p == self.folder:
            return ""
        if os.path.dirname(p) == self.folder:
            return os.path.basename(p)
        return None

    def add(self, kind, text, **fields):
        self.ops.append(Op(len(self.ops) + 1, kind, text, **fields))

    def fd_ino(self, fd):
        e = self.fds.get(fd)
        return e[1] if e and e[0] == "ino" else None

    def show(self, ino):
        return self.label.get(ino, ino)

    def record(self, calls, cwd):
        self.cwd = cwd
        for name, a, ret, deco in calls:
            try:
                self.one(name, a, ret, deco)
            except (ValueError, IndexError, KeyError) as e:
                raise RuntimeError("cannot follow %s(%s): %s" % (name, ", ".join(x[:60] for x in a), e))

    def one(self, name, a, ret, deco):
        if name in ("open", "openat", "creat"):
            if name == "openat":
                dirfd, _ = fd_arg(a[0])
                path, flags, mode = string_arg(a[1]), a[2], a[3] if len(a) > 3 else "0"
            elif name == "open":
                dirfd, path, flags, mode = "AT_FDCWD", string_arg(a[0]), a[1], a[2] if len(a) > 2 else "0"
            else:
                dirfd, path, flags, mode = "AT_FDCWD", string_arg(a[0]), "O_CREAT|O_WRONLY|O_TRUNC", a[1]
            where = self.where(dirfd, path)
            if where is None or isinstance(where, tuple):
                self.fds[ret] = ["ext"]
                return
            if "O_TMPFILE" in flags:
                if where != "":
                    self.fds[ret] = ["ext"]
                    return
                ino = self.new_inode("unnamed new file")
                self.fds[ret] = ["ino", ino, 0]
                # No name, so nothing of it is seen after a crash until it is linked.
                self.add("new", "open(O_TMPFILE) -> %s" % self.show(ino), act=("birth", ino, int(mode, 8) & ~UMASK))
                return
            if where == "" or "O_DIRECTORY" in flags:
                self.fds[ret] = ["dir"]
                return
            if where not in self.names:
                if "O_CREAT" not in flags:
                    self.fds[ret] = ["ext"]
                    return
                ino = self.new_inode(where)
                self.names[where] = ino
                self.add("meta", "open(%s, O_CREAT) -> new %s" % (where, self.show(ino)),
                         act=("create", where, ino, int(mode, 8) & ~UMASK))
            ino = self.names[where]
            self.fds[ret] = ["ino", ino, 0]
            if "O_TRUNC" in flags:
                self.add("meta", "open(%s, O_TRUNC)" % where, act=("truncate", ino, 0))
        elif name == "close":
            self.fds.pop(fd_arg(a[0])[0], None)
        elif name in ("dup", "dup2", "dup3"):
            src = self.fds.get(fd_arg(a[0])[0], ["ext"])
            self.fds[ret] = src  # shares the file position, as dup does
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
            if len(data) != ret:
                raise ValueError("written bytes not all in the trace")
            off = int(a[3]) if name in ("pwrite64", "pwritev", "pwritev2") else e[2]
            if name in ("write", "writev"):
                e[2] += ret
            self.add("data", "%s(%s, bytes %d..%d)" % (name, self.show(e[1]), off, off + ret), ino=e[1], off=off,
                     data=data)
        elif name == "ftruncate":
            ino = self.fd_ino(fd_arg(a[0])[0])
            if ino:
                self.add("meta", "ftruncate(%s, %s)" % (self.show(ino), a[1]), act=("truncate", ino, int(a[1])))
        elif name == "truncate":
            where = self.where("AT_FDCWD", string_arg(a[0]))
            if isinstance(where, str) and where in self.names:
                ino = self.names[where]
                self.add("meta", "truncate(%s, %s)" % (where, a[1]), act=("truncate", ino, int(a[1])))
        elif name in ("fsync", "fdatasync"):
            e = self.fds.get(fd_arg(a[0])[0])
            if e and e[0] == "dir":
                self.add("sync", "%s(folder)" % name, what="dir")
            elif e and e[0] == "ino":
                self.add("sync", "%s(%s)" % (name, self.show(e[1])), what=e[1])
        elif name in ("sync", "syncfs"):
            self.add("sync", name, what="all")
        elif name in ("sync_file_range", "fallocate"):
            e = self.fds.get(fd_arg(a[0])[0])
            if e and e[0] == "ino":
                if name == "fallocate" and "KEEP_SIZE" not in a[1]:
                    self.notes.append("fallocate without KEEP_SIZE is not modelled")
                self.add("note", "%s(%s): no durability" % (name, self.show(e[1])))
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                src, dst, flags = self.where("AT_FDCWD", string_arg(a[0])), self.where("AT_FDCWD", string_arg(a[1])), ""
            else:
                src = self.where(fd_arg(a[0])[0], string_arg(a[1]))
                dst = self.where(fd_arg(a[2])[0], string_arg(a[3]))
                flags = a[4] if len(a) > 4 else ""
            if src is None and dst is None:
                return
            if not isinstance(src, str) or not isinstance(dst, str) or src not in self.names:
                raise ValueError("rename into or out of the folder is not modelled")
            if "RENAME_EXCHANGE" in flags:
                self.names[src], self.names[dst] = self.names[dst], self.names[src]
                self.add("meta", "exchange(%s, %s)" % (src, dst), act=("exchange", src, dst))
            else:
                self.names[dst] = self.names.pop(src)
                self.add("meta", "rename(%s -> %s)" % (src, dst), act=("rename", src, dst))
        elif name in ("link", "linkat"):
            if name == "link":
                src, dst, flags = self.where("AT_FDCWD", string_arg(a[0])), self.where("AT_FDCWD", string_arg(a[1])), ""
            else:
                flags = a[4] if len(a) > 4 else ""
                dst = self.where(fd_arg(a[2])[0], string_arg(a[3]))
                if "AT_EMPTY_PATH" in flags and string_arg(a[1]) == b"":
                    src = ("fd", fd_arg(a[0])[0])
                else:
                    src = self.where(fd_arg(a[0])[0], string_arg(a[1]))
            if dst is None:
                return
            ino = self.fd_ino(src[1]) if isinstance(src, tuple) else self.names.get(src)
            if ino is None:
                raise ValueError("link of a file outside the folder is not modelled")
            self.names[dst] = ino
            self.add("meta", "link(%s -> %s)" % (self.show(ino), dst), act=("link", ino, dst))
        elif name in ("unlink", "unlinkat"):
            where = (self.where("AT_FDCWD", string_arg(a[0])) if name == "unlink"
                     else self.where(fd_arg(a[0])[0], string_arg(a[1])))
            if isinstance(where, str) and where in self.names:
                del self.names[where]
                self.add("meta", "unlink(%s)" % where, act=("unlink", where))
        elif name in ("mkdir", "mkdirat"):
            where = (self.where("AT_FDCWD", string_arg(a[0])) if name == "mkdir"
                     else self.where(fd_arg(a[0])[0], string_arg(a[1])))
            if isinstance(where, str) and where:
                self.names[where] = "dir"
                self.add("meta", "mkdir(%s)" % where, act=("mkdir", where))
        elif name in ("fchown", "fchmod", "fsetxattr", "fremovexattr"):
            ino = self.fd_ino(fd_arg(a[0])[0])
            if ino:
                self.attr(name, ino, a[1:])
        elif name in ("chown", "lchown", "chmod", "setxattr", "lsetxattr", "removexattr", "lremovexattr",
                      "fchownat", "fchmodat"):
            if name.endswith("at"):
                where, rest = self.where(fd_arg(a[0])[0], string_arg(a[1])), a[2:]
            else:
                where, rest = self.where("AT_FDCWD", string_arg(a[0])), a[1:]
            if isinstance(where, str) and where in self.names:
                self.attr(name, self.names[where], rest)

    def attr(self, name, ino, rest):
        if "chown" in name:
            uid, gid = int(rest[0]), int(rest[1])
            self.add("meta", "%s(%s, %d, %d)" % (name, self.show(ino), uid, gid), act=("chown", ino, uid, gid))
        elif "chmod" in name:
            self.add("meta", "%s(%s, %s)" % (name, self.show(ino), rest[0]), act=("chmod", ino, int(rest[0], 8)))
        elif "setxattr" in name:
            key, value = string_arg(rest[0]), string_arg(rest[1])
            self.add("meta", "%s(%s, %s)" % (name, self.show(ino), key.decode(errors="replace")),
                     act=("xattr", ino, key, value))
        else:
            key = string_arg(rest[0])
            self.add("meta", "%s(%s, %s)" % (name, self.show(ino), key.decode(errors="replace")),
                     act=("xattr", ino, key, None))


UMASK = 0o022

# ---------------------------------------------------------------- states


class Inode:
    def __init__(self, origin, data=b"", mode=0o600, owner=(0, 0)):
        self.data, self.mode, self.owner, self.xattrs = bytearray(data), mode, owner, {}
        self.history = [origin]  # what made the content: names it without hashing it


def write_into(ino, off, data):
    if len(ino.data) < off:
        ino.data.extend(b"\0" * (off - len(ino.data)))
    ino.data[off:off + len(data)] = data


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


def data_choices(pending, cap, rng):
    """Per pending write: None lost, -1 landed, n first n bytes landed."""
    options = [[None, -1] + partial_cuts(op) for op in pending]
    total = 1
    for o in options:
        total *= len(o)
    if total <= cap:
        return list(itertools.product(*options)), total, False
    keep = {tuple([None] * len(pending)), tuple([-1] * len(pending))}
    for i, o in enumerate(options):
        for choice in o[:1] + o[2:]:
            keep.add(tuple(choice if j == i else -1 for j in range(len(pending))))
    while len(keep) < cap:
        keep.add(tuple(rng.choice(o) for o in options))
    return sorted(keep, key=repr), total, True


def inode_of(act):
    """The inode whose own attributes a metadata change sets, if any."""
    if act[0] in ("birth", "truncate", "chmod", "chown", "xattr"):
        return act[1]
    return act[2] if act[0] == "create" else None


def explore(ops, cap):
    """Every (crash point, metadata prefix, data choice), as the list of ops
    with what became of each: yields (crash point, {op n: fate})."""
    rng = random.Random(19)
    seen = set()
    sampled = 0
    for k in range(len(ops) + 1):
        issued = ops[:k]
        meta = [op for op in issued if op.kind == "meta"]
        lower = 0
        last_meta_of = {}
        synced_at = {}  # inode -> position of its last sync
        for pos, op in enumerate(issued):
            if op.kind == "meta":
                ino = inode_of(op.act)
                if ino:
                    last_meta_of[ino] = meta.index(op) + 1
            elif op.kind == "sync":
                done = sum(1 for o in issued[:pos] if o.kind == "meta")
                if op.what in ("dir", "all"):
                    lower = max(lower, done)
                else:
                    lower = max(lower, last_meta_of.get(op.what, 0))
                if op.what == "all":
                    synced_at["*"] = pos
                else:
                    synced_at[op.what] = pos
        durable, pending = [], []
        for pos, op in enumerate(issued):
            if op.kind != "data":
                continue
            last = max(synced_at.get(op.ino, -1), synced_at.get("*", -1))
            (durable if last > pos else pending).append(op)
        choices, total, was_sampled = data_choices(pending, cap, rng)
        sampled += was_sampled
        for m in range(lower, len(meta) + 1):
            for choice in choices:
                fate = {op.n: "on disk" for op in meta[:m]}
                fate.update({op.n: "not on disk" for op in meta[m:]})
                fate.update({op.n: "synced" for op in durable})
                # Told the user it is done: from here on only the new state will do.
                fate.update({op.n: "printed" for op in issued if op.kind == "out"})
                for op, c in zip(pending, choice):
                    fate[op.n] = "lost" if c is None else "landed" if c == -1 else c
                key = tuple(sorted(fate.items(), key=lambda kv: kv[0]))
                if key in seen:
                    continue
                seen.add(key)
                yield k, fate
    explore.sampled = sampled


def build(initial, ops, fate):
    """The folder a state leaves: name -> Inode (shared for hard links)."""
    inodes = {"i:" + n: Inode("i:" + n, data, mode, owner) for n, (data, mode, owner) in initial.items()}
    names = {n: "i:" + n for n in initial}
    me = (os.geteuid(), os.getegid())
    for op in ops:  # new inodes exist from the start; only their names need the journal
        if op.kind in ("meta", "new") and op.act[0] in ("birth", "create"):
            ino = op.act[-2 if op.act[0] == "create" else 1]
            inodes[ino] = Inode(ino, b"", op.act[-1], me)
    for op in ops:
        f = fate.get(op.n)
        if f is None:
            continue
        if op.kind == "data":
            if f == "lost":
                continue
            data = op.data if f in ("landed", "synced") else op.data[:f]
            write_into(inodes[op.ino], op.off, data)
            inodes[op.ino].history.append((op.n, len(data)))
        elif op.kind == "meta":
            if f != "on disk":
                continue
            act = op.act
            if act[0] == "create":
                names[act[1]] = act[2]
            elif act[0] == "truncate":
                ino = inodes[act[1]]
                ino.history.append((op.n, "truncate"))
                del ino.data[act[2]:]
                ino.data.extend(b"\0" * (act[2] - len(ino.data)))
            elif act[0] == "chmod":
                inodes[act[1]].mode = act[2]
            elif act[0] == "chown":
                inodes[act[1]].owner = (act[2], act[3])
            elif act[0] == "xattr":
                if act[3] is None:
                    inodes[act[1]].xattrs.pop(act[2], None)
                else:
                    inodes[act[1]].xattrs[act[2]] = act[3]
            elif act[0] == "link":
                names[act[2]] = act[1]
            elif act[0] == "rename":
                names[act[2]] = names.pop(act[1])
            elif act[0] == "exchange":
                names[act[1]], names[act[2]] = names[act[2]], names[act[1]]
            elif act[0] == "unlink":
                names.pop(act[1], None)
            elif act[0] == "mkdir":
                names[act[1]] = "dir"
    return {n: (inodes[i] if i != "dir" else "dir") for n, i in names.items()}


# ---------------------------------------------------------------- folders


def snapshot(folder):
    """name -> (bytes, mode, owner) of every file in the folder."""
    out = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            out[name] = ("dir", 0, (0, 0))
            continue
        with open(path, "rb") as f:
            out[name] = (f.read(), stat.S_IMODE(st.st_mode), (st.st_uid, st.st_gid))
    return out


def materialize(folder, state, owner):
    os.makedirs(folder)
    first_name = {}
    for name in sorted(state):
        ino = state[name]
        path = os.path.join(folder, name)
        if ino == "dir":
            os.mkdir(path)
            continue
        if id(ino) in first_name:
            os.link(first_name[id(ino)], path)
            continue
        with open(path, "wb") as f:
            f.write(ino.data)
        os.chmod(path, ino.mode)
        first_name[id(ino)] = path
    if owner:
        for name in os.listdir(folder) + [""]:
            os.lchown(os.path.join(folder, name), *owner)


def describe(value, old, new):
    """What a tracked name holds: as before the run, as after it, or neither."""
    if value == old:
        return "as before"
    if value == new:
        return "as after the run"
    if value[0] is None:
        return "missing"
    data, mode = value
    for label, ref in (("before", old), ("after the run", new)):
        if ref[0] is not None and data == ref[0]:
            return "content as %s but mode %o" % (label, mode)
    return "torn: %d bytes (%s before, %s after the run)" % (
        len(data), "absent" if old[0] is None else len(old[0]), "absent" if new[0] is None else len(new[0]))


# ---------------------------------------------------------------- one scenario


class Runner:
    def __init__(self, cli, work, cap, user):
        self.cli, self.work, self.cap, self.user = cli, work, cap, user
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C")

    def command(self, args):
        if self.user:
            return ["setpriv", "--reuid=%d" % self.user[0], "--regid=%d" % self.user[1], "--clear-groups",
                    "--", self.cli] + args
        return [self.cli] + args

    def setup(self, folder, files):
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(folder, name), 0o644)
        if self.user:
            for name in os.listdir(folder) + [""]:
                os.lchown(os.path.join(folder, name), *self.user)

    def run(self, sc, index):
        base = os.path.join(self.work, "op%d" % index)
        folder = os.path.realpath(os.path.join(base, "run"))
        self.setup(folder, sc.files)
        initial = snapshot(folder)
        log = os.path.join(base, "trace")
        proc = subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", str(1 << 26), "-e", "signal=none",
                               "-e", "trace=" + TRACED, "-o", log] + self.command(sc.args),
                              cwd=folder, env=self.env, capture_output=True)
        if proc.returncode != 0:
            raise RuntimeError("%s failed: exit %d\n%s%s" % (" ".join(sc.args), proc.returncode,
                                                              proc.stdout.decode(), proc.stderr.decode()))
        final = snapshot(folder)
        rec = Recorder(folder, initial)
        rec.record(read_calls(log), folder)
        ops = rec.ops
        success = next((i for i, op in enumerate(ops) if op.kind == "out"), len(ops))

        def value(snap, name):
            return (snap[name][0], snap[name][1]) if name in snap else (None, None)

        old = tuple(value(initial, n) for n in sc.tracked)
        new = tuple(value(final, n) for n in sc.tracked)
        allowed = {old, new} | {f(old, new) for f in sc.between}

        result = {"states": 0, "distinct": 0, "bad": [], "ops": ops, "final_bad": None, "notes": rec.notes}
        # The real run itself must leave nothing behind.
        stray = sorted(set(final) - set(initial) - set(sc.tracked))
        if stray:
            result["final_bad"] = "the run itself left " + ", ".join(stray)
        outcomes = {}
        explore.sampled = 0
        for k, fate in explore(ops, self.cap):
            result["states"] += 1
            state = build(initial, ops, fate)
            key = tuple(sorted((n, tuple(i.history), i.mode) if i != "dir" else (n, "dir")
                               for n, i in state.items()))
            must_be_new = k > success
            if (key, must_be_new) in outcomes:
                outcomes[(key, must_be_new)]["count"] += 1
                outcomes[(key, must_be_new)]["more"].append((k, fate))
                continue
            scratch = os.path.join(base, "state%04d" % len(outcomes))
            materialize(scratch, state, self.user)
            problems = self.check(sc, scratch, initial, allowed, old, new, must_be_new)
            outcomes[(key, must_be_new)] = {"count": 1, "k": k, "fate": fate, "problems": problems, "more": []}
            if not problems:
                shutil.rmtree(scratch)
        result["distinct"] = len(outcomes)
        result["sampled"] = explore.sampled
        result["crash_points"] = len(ops) + 1
        result["bad"] = [o for o in outcomes.values() if o["problems"]]
        return result

    def check(self, sc, folder, initial, allowed, old, new, must_be_new):
        snap = snapshot(folder)
        problems = []
        got = tuple((snap[n][0], snap[n][1]) if n in snap else (None, None) for n in sc.tracked)
        if got not in allowed:
            problems.append("; ".join("%s %s" % (n, describe(g, o, w))
                                      for n, g, o, w in zip(sc.tracked, got, old, new)))
        elif must_be_new and got != new:
            problems.append("success was printed but " + ", ".join(
                "%s is %s" % (n, describe(g, o, w)) for n, g, o, w in zip(sc.tracked, got, old, new) if g != w))
        for name in sorted(set(initial) - set(sc.tracked)):
            if name not in snap:
                problems.append("%s is gone" % name)
            elif snap[name][:2] != initial[name][:2]:
                problems.append("%s changed" % name)
        extra = sorted(set(snap) - set(initial) - set(sc.tracked))
        hidden = [n for n in extra if n.startswith(".")]
        for name in extra:
            if not name.startswith("."):
                problems.append("new file %s" % name)
        if hidden:
            proc = subprocess.run(self.command(sc.args), cwd=folder, env=self.env, capture_output=True)
            left = [n for n in hidden if os.path.lexists(os.path.join(folder, n))]
            for name in left:
                what = "a copy of the old " if any(snap[name][0] == o[0] for o in old) else (
                    "a copy of the new " if any(snap[name][0] == w[0] for w in new) else "")
                problems.append("hidden %s (%s%d bytes) stays after the next run (exit %d)" % (
                    name, what, len(snap[name][0]) if snap[name][0] != "dir" else 0, proc.returncode))
        return problems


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
                        help="most write choices per crash point and metadata prefix (default: %(default)s)")
    parser.add_argument("--only", help="run only the scenarios whose name starts with this")
    parser.add_argument("--every", action="store_true",
                        help="print the call sequence of every bad state, not one per distinct outcome")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders (bad states are in them)")
    parser.add_argument("--work", help="scratch folder (default: a new one under $TMPDIR)")
    parser.add_argument("--as-user", metavar="UID:GID",
                        help="run the commands as this user (needs root); as root the default is to run every "
                             "scenario both as root and as 65534:65534")
    args = parser.parse_args()

    if not shutil.which("strace"):
        print("explore: strace is not installed (scripts/install-deps.sh crash)", file=sys.stderr)
        return 2
    if not os.access(args.cli, os.X_OK):
        print("explore: no %s: build it first (make build)" % args.cli, file=sys.stderr)
        return 2
    os.umask(UMASK)
    users = [None]
    if args.as_user:
        users = [tuple(int(x) for x in args.as_user.split(":"))]
    elif os.geteuid() == 0:
        users = [None, (65534, 65534)]
    work = args.work or tempfile.mkdtemp(prefix="nimbrel-crash.")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    index = 0
    bad_states = bad_outcomes = bad_content = 0
    summary = []
    try:
        for user in users:
            runner = Runner(os.path.abspath(args.cli), work, args.cap, user)
            who = "" if user is None else " (as %d:%d)" % user
            for sc in SCENARIOS:
                if args.only and not sc.name.startswith(args.only):
                    continue
                index += 1
                r = runner.run(sc, index)
                counts = {}
                for op in r["ops"]:
                    counts[op.kind] = counts.get(op.kind, 0) + 1
                bad = sum(o["count"] for o in r["bad"]) + (1 if r["final_bad"] else 0)
                bad_states += bad
                # Leftover hidden files aside: a save torn, lost or changed.
                bad_content += sum(o["count"] for o in r["bad"]
                                   if any(not p.startswith("hidden ") for p in o["problems"]))
                bad_outcomes += len(r["bad"]) + (1 if r["final_bad"] else 0)
                line = ("%s: %d calls (%d metadata, %d writes, %d syncs), %d crash points, %d states, "
                        "%d folders replayed, %d bad states%s" % (
                            sc.name + who, len(r["ops"]), counts.get("meta", 0), counts.get("data", 0),
                            counts.get("sync", 0), r["crash_points"], r["states"], r["distinct"], bad,
                            ", write choices sampled at %d crash points" % r["sampled"] if r["sampled"] else ""))
                print(line, flush=True)
                summary.append(line)
                for note in r["notes"]:
                    print("  note: " + note)
                if r["final_bad"]:
                    print("  BAD: " + r["final_bad"])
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
