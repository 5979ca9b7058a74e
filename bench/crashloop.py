#!/usr/bin/env python3
"""Kills zendra-server with SIGKILL at random moments under load, and checks what survived.

One data folder for the whole run. Each round starts the server on it, signs the two accounts in
again (a restart ends sessions), checks that every request whose reply arrived in an earlier
round is there (private messages, group messages, stored chunks), that SQLite's integrity check
passes and that no temporary file lies in the folder, then runs sends, group sends and chunk puts
from three threads and kills the server after a random 50 to 800 ms. Loopback only; never run by
ctest (see bench/README.md).

    bench/crashloop.py build/server/zendra-server [--rounds 100] [--seed N]
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import random
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loadtest import HOST, PASSWORD, b64, read_line  # noqa: E402

CHUNK = 32768
CHUNKS = 6
TAG = 16
KNOWN = {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem", "listening", "state.db", "state.db-wal",
         "state.db-shm"}


class Server:
    def __init__(self, binary, folder):
        listening = os.path.join(folder, "listening")
        if os.path.exists(listening):
            os.remove(listening)  # left by the server killed before; the new one writes its own
        self.proc = subprocess.Popen([binary, "--listen", HOST, "--port", "0", "--data", folder],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while not os.path.exists(listening):
            if time.time() > deadline or self.proc.poll() is not None:
                raise SystemExit("the server did not start: %s" % self.proc.stderr.read().decode(errors="replace"))
            time.sleep(0.02)
        self.port = int(open(listening).read().strip())
        self.context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))

    def call(self, request, timeout=10):
        raw = socket.create_connection((HOST, self.port), timeout=timeout)
        with self.context.wrap_socket(raw, server_hostname=HOST) as tls:
            tls.sendall(json.dumps(request, separators=(",", ":")).encode() + b"\n")
            line = read_line(tls)
        if not line.endswith(b"\n"):
            raise OSError("no whole reply")
        return json.loads(line)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


class Device:
    def __init__(self, name):
        self.name = name
        self.private = X25519PrivateKey.generate()
        self.key = b64(self.private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
        self.uid = None
        self.token = None

    def register(self, server):
        reply = server.call({"op": "register", "v": 1, "username": self.name, "password": PASSWORD, "key": self.key})
        if not reply.get("ok"):
            raise SystemExit("register: %s" % reply)
        self.uid = reply["uid"]

    def sign_in(self, server):
        login = server.call({"op": "login", "v": 1, "identity": self.name, "password": PASSWORD}, 30)
        challenge = server.call({"op": "device_challenge", "v": 1, "ticket": login["ticket"], "key": self.key})
        shared = self.private.exchange(X25519PublicKey.from_public_bytes(base64.b64decode(challenge["ephemeral"])))
        proof = b64(hmac.new(shared, challenge["challenge"].encode(), hashlib.sha256).digest())
        session = server.call({"op": "device_prove", "v": 1, "ticket": login["ticket"],
                               "challenge": challenge["challenge"], "proof": proof})
        if not session.get("ok"):
            raise SystemExit("sign-in: %s" % session)
        self.token = session["token"]


class Load:
    """What was acknowledged, across rounds."""

    def __init__(self, alice, bob, gid):
        self.alice, self.bob, self.gid = alice, bob, gid
        self.epoch = 2
        self.sent = set()        # private message ids
        self.group_sent = set()  # group message ids
        self.chunks = {}         # blob -> (its message id, chunks acknowledged)
        self.serial = 0
        self.lock = threading.Lock()

    def next_id(self, kind):
        with self.lock:
            self.serial += 1
            return "%s%07d" % (kind, self.serial)

    def sends(self, server, stop):
        while not stop.is_set():
            mid = self.next_id("p")
            reply = server.call({"op": "send", "v": 1, "token": self.alice.token, "peer": self.bob.uid, "id": mid,
                                 "box": "P" * 600})
            if reply.get("ok"):
                with self.lock:
                    self.sent.add(mid)

    def group_sends(self, server, stop):
        while not stop.is_set():
            mid = self.next_id("g")
            reply = server.call({"op": "group_send", "v": 1, "token": self.bob.token, "gid": self.gid,
                                 "epoch": self.epoch, "id": mid,
                                 "boxes": {self.alice.uid: "G" * 400, self.bob.uid: "H" * 400}})
            if reply.get("ok"):
                with self.lock:
                    self.group_sent.add(mid)
            elif reply.get("error") != "rate_limited":
                raise SystemExit("group_send: %s" % reply)
            else:
                time.sleep(0.2)

    def puts(self, server, stop):
        while not stop.is_set():
            blob = "%032x" % random.getrandbits(128)
            mid = self.next_id("b")
            began = server.call(self.begin(blob, mid))
            if not began.get("ok"):
                raise SystemExit("blob_begin: %s" % began)
            with self.lock:
                self.chunks[blob] = (mid, 0)
            for index in range(CHUNKS):
                if stop.is_set():
                    return
                box = os.urandom(CHUNK + TAG)
                reply = server.call({"op": "blob_put", "v": 1, "token": self.alice.token, "blob": blob,
                                     "index": index, "box": b64(box), "sha256": hashlib.sha256(box).hexdigest()})
                if reply.get("ok"):
                    with self.lock:
                        self.chunks[blob] = (mid, index + 1)

    def begin(self, blob, mid):
        # Also what a resumed upload sends; its reply says how many chunks the server holds.
        return {"op": "blob_begin", "v": 1, "token": self.alice.token, "blob": blob, "storage": "file-v2",
                "chunkBytes": CHUNK, "plainBytes": CHUNK * CHUNKS, "chunks": CHUNKS, "size": (CHUNK + TAG) * CHUNKS,
                "group": False, "scope": self.bob.uid, "id": mid}

    def check(self, server):
        """Everything acknowledged is there; returns what is missing."""
        missing = []
        found, after = set(), 0
        while True:
            page = server.call({"op": "sync", "v": 1, "token": self.bob.token, "after": after}, 30)
            for m in page["messages"]:
                found.add(m["id"])
                after = max(after, m["seq"])
            if not page.get("more"):
                break
        missing += sorted(self.sent - found)
        found, after = set(), 0
        while True:
            page = server.call({"op": "group_sync", "v": 1, "token": self.alice.token, "after": after}, 30)
            rows = page.get("messages", [])
            for m in rows:
                found.add(m["id"])
                after = max(after, m["seq"])
            if not page.get("more") or not rows:
                break
        missing += sorted(self.group_sent - found)
        for blob, (mid, acknowledged) in self.chunks.items():
            if not acknowledged:
                continue
            held = server.call(self.begin(blob, mid))
            if held.get("next", 0) < acknowledged:
                missing.append("%s: %s of %d chunks" % (blob, held.get("next", held), acknowledged))
        return missing


def integrity(folder):
    db = sqlite3.connect(os.path.join(folder, "state.db"))
    try:
        return db.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    random.seed(args.seed)
    folder = tempfile.mkdtemp(prefix="zendra-crash.")
    alice, bob = Device("alice"), Device("bob")
    server = Server(args.server, folder)
    alice.register(server)
    bob.register(server)
    alice.sign_in(server)
    bob.sign_in(server)
    assert server.call({"op": "request", "v": 1, "token": alice.token, "peer": bob.uid}).get("ok")
    assert server.call({"op": "accept", "v": 1, "token": bob.token, "peer": alice.uid}).get("ok")
    gid = server.call({"op": "group_create", "v": 1, "token": alice.token, "name": "crash"})["gid"]
    assert server.call({"op": "group_invite", "v": 1, "token": alice.token, "gid": gid, "peer": bob.uid}).get("ok")
    assert server.call({"op": "group_accept", "v": 1, "token": bob.token, "gid": gid}).get("ok")
    server.kill()

    load = Load(alice, bob, gid)
    problems = 0
    for round_ in range(args.rounds):
        server = Server(args.server, folder)
        alice.sign_in(server)
        bob.sign_in(server)
        missing = load.check(server)
        verdict = integrity(folder)
        strays = sorted(set(os.listdir(folder)) - KNOWN)
        if missing or verdict != "ok" or strays:
            problems += 1
            print("round %d: missing %s, integrity %s, strays %s" % (round_, missing[:5], verdict, strays))
        stop = threading.Event()

        def guarded(fn):
            def run():
                try:
                    fn(server, stop)
                except (OSError, ValueError, ssl.SSLError):
                    pass  # the server went away mid-request: that reply never arrived
            return run

        threads = [threading.Thread(target=guarded(f)) for f in (load.sends, load.group_sends, load.puts)]
        for t in threads:
            t.start()
        time.sleep(random.uniform(0.05, 0.8))
        server.kill()
        stop.set()
        for t in threads:
            t.join()
    server = Server(args.server, folder)
    alice.sign_in(server)
    bob.sign_in(server)
    missing = load.check(server)
    server.kill()
    print("rounds %d, problem rounds %d, acknowledged: %d sends, %d group sends, %d chunks; finally missing %d, "
          "integrity %s" % (args.rounds, problems, len(load.sent), len(load.group_sent),
                            sum(n for _, n in load.chunks.values()), len(missing), integrity(folder)))
    sys.exit(1 if problems or missing else 0)


if __name__ == "__main__":
    main()
