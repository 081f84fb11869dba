#!/usr/bin/env python3
"""A control hub for one client, written from the README's "Writing a hub for Linux" alone.

It offers CHANNEL_1..N int records (range 0 to 255), a float "gain" and a text "label" in the
getter block, then prints "ready" and, after each doorbell, one "NAME = VALUE" line per setter
record that changed. Python 3 and glibc on x86_64 only: the mutexes are driven through ctypes.

    script_hub.py [--client OUTPUT] [--capacity 512] [--channels 16] [--seconds 0]
"""

import argparse
import ctypes
import errno
import fcntl
import mmap
import os
import signal
import socket
import stat
import struct
import sys
import time

HUB_TAG = 0x31425548
MUTEX_MARK = 0x584D4254
MUTEX_SIZE = 48
WAIT_MS = 67
CLOCK_MONOTONIC = 1
PTHREAD_MUTEX_RECURSIVE = 1
PTHREAD_MUTEX_ROBUST = 1
PTHREAD_PROCESS_SHARED = 1

libc = ctypes.CDLL(None, use_errno=True)
libc.shm_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint]
libc.shm_unlink.argtypes = [ctypes.c_char_p]
for name in ("pthread_mutex_init", "pthread_mutex_clocklock"):
    getattr(libc, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p] if name == "pthread_mutex_init" else \
        [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
for name in ("pthread_mutex_unlock", "pthread_mutex_consistent"):
    getattr(libc, name).argtypes = [ctypes.c_void_p]


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


def runtime_folder():
    xdg = os.environ.get("XDG_RUNTIME_DIR", "")
    if xdg.startswith("/"):
        if not os.path.isdir(xdg):
            sys.exit("script_hub: XDG_RUNTIME_DIR is no folder")
        root = xdg + "/trigger-bridge"
    else:
        root = "/tmp/trigger-bridge-%d" % os.geteuid()
    for folder in (root, root + "/shm", root + "/mailslot", root + "/mailslot-lock"):
        try:
            os.mkdir(folder, 0o700)
        except FileExistsError:
            pass
        st = os.lstat(folder)
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o077:
            sys.exit("script_hub: %s is not a private folder of this user" % folder)
    return root


class NamedObject:
    """One holder of a named shared-memory object under the flock rule."""

    def __init__(self, root, name, size, initialise=None):
        self.name = name
        self.lock_path = "%s/shm/%s.lock" % (root, name)
        lock = self.take_lock_file()
        try:
            fd = libc.shm_open(("/" + name).encode(), os.O_RDWR | os.O_CREAT, 0o600)
            if fd < 0:
                raise OSError(ctypes.get_errno(), "shm_open " + name)
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid():
                os.close(fd)
                raise OSError(errno.EACCES, "not our own object: " + name)
            self.fresh = False
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                # Nobody else holds it: new, or left by a process that died.
                os.ftruncate(fd, 0)
                os.ftruncate(fd, size)
                self.fresh = True
                if initialise:
                    initialise(fd)
            except BlockingIOError:
                pass
            fcntl.flock(fd, fcntl.LOCK_SH)
            self.fd = fd
            self.size = os.fstat(fd).st_size
        finally:
            os.close(lock)
        self.view = mmap.mmap(fd, self.size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)

    def take_lock_file(self):
        lock = os.open(self.lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
        fcntl.flock(lock, fcntl.LOCK_EX)
        return lock

    def close(self):
        lock = self.take_lock_file()
        try:
            self.view.close()
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                libc.shm_unlink(("/" + self.name).encode())  # the last holder
            except BlockingIOError:
                pass
            fcntl.flock(self.fd, fcntl.LOCK_UN)
            os.close(self.fd)
        finally:
            os.close(lock)


def initialise_mutex(fd):
    view = mmap.mmap(fd, MUTEX_SIZE, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    anchor = ctypes.c_char.from_buffer(view)
    attributes = ctypes.create_string_buffer(16)
    libc.pthread_mutexattr_init(attributes)
    libc.pthread_mutexattr_settype(attributes, PTHREAD_MUTEX_RECURSIVE)
    libc.pthread_mutexattr_setrobust(attributes, PTHREAD_MUTEX_ROBUST)
    libc.pthread_mutexattr_setpshared(attributes, PTHREAD_PROCESS_SHARED)
    r = libc.pthread_mutex_init(ctypes.addressof(anchor) + 8, attributes)
    libc.pthread_mutexattr_destroy(attributes)
    if r != 0:
        raise OSError(r, "pthread_mutex_init")
    view[0:8] = struct.pack("<II", MUTEX_MARK, 0)
    del anchor
    view.close()


class Mutex:
    def __init__(self, root, name):
        self.object = NamedObject(root, name, MUTEX_SIZE, initialise_mutex)
        mark = struct.unpack_from("<I", self.object.view, 0)[0]
        if self.object.size < MUTEX_SIZE or mark != MUTEX_MARK:
            self.object.close()
            raise OSError(errno.EINVAL, "no mutex under the name " + name)
        self.anchor = ctypes.c_char.from_buffer(self.object.view)
        self.address = ctypes.addressof(self.anchor) + 8

    def lock(self):
        deadline = Timespec()
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC) + WAIT_MS * 1000000
        deadline.tv_sec, deadline.tv_nsec = divmod(now, 1000000000)
        r = libc.pthread_mutex_clocklock(self.address, CLOCK_MONOTONIC, ctypes.byref(deadline))
        if r == errno.EOWNERDEAD:  # the owner died holding it: mend it, it is ours now
            libc.pthread_mutex_consistent(self.address)
            r = 0
        return r == 0

    def unlock(self):
        libc.pthread_mutex_unlock(self.address)

    def close(self):
        del self.anchor
        self.object.close()


class Block:
    def __init__(self, root, name, size):
        self.object = NamedObject(root, name, size)
        rounded = (self.object.size + mmap.PAGESIZE - 1) // mmap.PAGESIZE * mmap.PAGESIZE
        if rounded < size:
            self.object.close()
            sys.exit("script_hub: %s exists with %d bytes, fewer than %d" % (name, self.object.size, size))
        self.mutex = Mutex(root, name + "_mutex")

    def close(self):
        self.mutex.close()
        self.object.close()


def record(name, type_code, value=b"", minimum=b"", maximum=b"", text=b""):
    slot = bytearray(256)
    slot[0:len(name)] = name
    struct.pack_into("<i", slot, 16, type_code)
    if type_code == 100:
        slot[20:20 + len(text)] = text
    else:
        slot[20:20 + len(value)] = value
        slot[84:84 + len(minimum)] = minimum
        slot[148:148 + len(maximum)] = maximum
    return bytes(slot)


def said(slot):
    """The bytes of a slot that make up what the client says: name, type and value, or text."""
    return bytes(slot) if struct.unpack_from("<i", slot, 16)[0] == 100 else bytes(slot[0:84])


def describe(slot):
    name = slot[0:16].split(b"\0")[0].decode("utf-8", "replace")
    code = struct.unpack_from("<i", slot, 16)[0]
    f = lambda n: ", ".join("%.9g" % v for v in struct.unpack_from("<%df" % n, slot, 20))
    if code in (0, 1):
        value = "true" if struct.unpack_from("<f", slot, 20)[0] > 0.0 else "false"
    elif code == 100:
        value = slot[20:256].split(b"\0")[0].decode("utf-8", "replace")
    elif code in (500, 510, 520):
        value = f({500: 2, 510: 3, 520: 4}[code])
    elif code == 610:
        value = f(4)
    elif code == 600:
        value = ", ".join(str(b) for b in slot[20:24])
    else:
        value = f(1)
    return "%s = %s" % (name, value)


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--client", default="OUTPUT")
    options.add_argument("--capacity", type=int, default=512)
    options.add_argument("--channels", type=int, default=16)
    options.add_argument("--seconds", type=float, default=0.0, help="stop after this long (0: on a signal)")
    args = options.parse_args()
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))

    root = runtime_folder()
    size = (args.capacity + 1) * 256
    getter = Block(root, args.client + "_getter", size)
    setter = Block(root, args.client + "_setter", size)

    records = [record(b"CHANNEL_%d" % i, 200, struct.pack("<f", 0.0), struct.pack("<f", 0.0), struct.pack("<f", 255.0))
               for i in range(1, args.channels + 1)]
    records.append(record(b"gain", 10, struct.pack("<f", 0.25), struct.pack("<f", 0.0), struct.pack("<f", 2.0)))
    records.append(record(b"label", 100, text=b"from the script hub"))
    records = records[:args.capacity]
    while not getter.mutex.lock():
        pass
    view = getter.object.view
    for i, slot in enumerate(records):
        view[256 + 256 * i:512 + 256 * i] = slot
    struct.pack_into("<I", view, 132, len(records))
    struct.pack_into("<I", view, 128, HUB_TAG)  # the records are valid
    struct.pack_into("<I", view, 0, HUB_TAG)    # and the client's values are welcome
    getter.mutex.unlock()
    seen = [said(slot) for slot in records]

    lock = os.open(root + "/mailslot-lock/%s_knocker.lock" % args.client,
                   os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit("script_hub: another hub serves %s_knocker" % args.client)
    path = root + "/mailslot/%s_knocker" % args.client
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    bell = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    bell.bind(path)
    os.chmod(path, 0o600)
    bell.settimeout(0.1)
    print("ready", flush=True)

    end = time.monotonic() + args.seconds if args.seconds > 0 else None
    knocks = 0
    while not stopping and (end is None or time.monotonic() < end):
        try:
            bell.recv(64)
        except (socket.timeout, InterruptedError):
            continue
        knocks += 1
        bell.setblocking(False)
        try:
            while True:  # every waiting doorbell is answered by this one read
                bell.recv(64)
                knocks += 1
        except BlockingIOError:
            pass
        bell.settimeout(0.1)
        if not setter.mutex.lock():
            continue
        copy = bytes(setter.object.view[0:size])
        setter.mutex.unlock()
        if struct.unpack_from("<I", copy, 128)[0] != HUB_TAG:
            continue
        count = min(struct.unpack_from("<I", copy, 132)[0], args.capacity)
        seen += [b""] * (count - len(seen))
        for i in range(count):
            slot = copy[256 + 256 * i:512 + 256 * i]
            if said(slot) != seen[i]:
                print(describe(slot), flush=True)
                seen[i] = said(slot)
    print("knocks %d" % knocks, flush=True)
    bell.close()
    os.unlink(path)
    os.close(lock)
    setter.close()
    getter.close()


if __name__ == "__main__":
    main()
