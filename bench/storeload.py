#!/usr/bin/env python3
"""What a state-changing request costs as the server's stored data grows (see bench/README.md).

For each server binary given (say main's and this branch's), in the same run: starts it on
loopback with a fresh data folder, signs in two friends, and times "send", "sync" and a stored
file's "blob_put" on the empty server; then fills it with 5,000 messages and 15 MB of stored
files and times them again; then pings it idle and while 4 clients send. Prints one figure per
line, and the full/empty ratios.

    bench/storeload.py build/server/zendra-server [other-zendra-server ...] [--messages N]
"""

import argparse
import hashlib
import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loadtest import account, b64, pct, ping_ms, read_line, Server  # noqa: E402

CHUNK = 262144
TAG = 16
BOX = "B" * 1400  # about what a sealed text message of two devices takes


def framed(server, token, request):
    """A request, in the framed form when it is too long for one plain line."""
    line = (json.dumps(request, separators=(",", ":")) + "\n").encode()
    if len(line) <= 98304:
        return server.call(request, 30)
    with server.connect(30) as tls:
        tls.sendall(("ZD1-ENVELOPE %s %d\n" % (token, len(line))).encode())
        ready = read_line(tls)
        if b'"ready"' not in ready:
            raise SystemExit("framed refused: %r" % ready)
        tls.sendall(line)
        return json.loads(read_line(tls))


class Pair:
    def __init__(self, server):
        self.server = server
        self.alice, self.alice_token = account(server, "alice")
        self.bob, self.bob_token = account(server, "bob")
        sent = server.call({"op": "request", "v": 1, "token": self.alice_token, "peer": self.bob})
        accepted = server.call({"op": "accept", "v": 1, "token": self.bob_token, "peer": self.alice})
        if not sent.get("ok") or not accepted.get("ok"):
            raise SystemExit("befriending: %s %s" % (sent, accepted))
        self.ids = 0
        self.blobs = 0
        self.lock = threading.Lock()

    def next_id(self):
        with self.lock:
            self.ids += 1
            return "m%08d" % self.ids

    def send(self):
        reply = self.server.call({"op": "send", "v": 1, "token": self.alice_token, "peer": self.bob,
                                  "id": self.next_id(), "box": BOX}, 30)
        if not reply.get("ok"):
            raise SystemExit("send: %s" % reply)
        return reply["seq"]

    def sync(self, after):
        reply = self.server.call({"op": "sync", "v": 1, "token": self.bob_token, "after": after}, 30)
        if not reply.get("ok"):
            raise SystemExit("sync: %s" % reply)
        return reply["messages"]

    def store_file(self, size, timings=None):
        """Uploads a stored file of `size` plain bytes, timing each chunk put into `timings`."""
        with self.lock:
            self.blobs += 1
            blob = "%032x" % (0xb10b0000 + self.blobs)
        chunks = max(1, (size + CHUNK - 1) // CHUNK)
        total = size + TAG * chunks
        began = self.server.call({"op": "blob_begin", "v": 1, "token": self.alice_token, "blob": blob,
                                  "storage": "file-v2", "chunkBytes": CHUNK, "plainBytes": size,
                                  "chunks": chunks, "size": total, "group": False, "scope": self.bob,
                                  "id": self.next_id()})
        if not began.get("ok"):
            raise SystemExit("blob_begin: %s" % began)
        sums = []
        for index in range(chunks):
            box = os.urandom(min(CHUNK, size - CHUNK * index) + TAG)
            sums.append(hashlib.sha256(box).digest())
            start = time.perf_counter()
            put = framed(self.server, self.alice_token, {"op": "blob_put", "v": 1, "token": self.alice_token,
                                                         "blob": blob, "index": index, "box": b64(box),
                                                         "sha256": hashlib.sha256(box).hexdigest()})
            if timings is not None:
                timings.append((time.perf_counter() - start) * 1000.0)
            if not put.get("ok"):
                raise SystemExit("blob_put: %s" % put)
        digest = hashlib.sha256(b"".join(sums)).hexdigest()
        done = self.server.call({"op": "blob_finish", "v": 1, "token": self.alice_token, "blob": blob,
                                 "digest": digest})
        if not done.get("complete"):
            raise SystemExit("blob_finish: %s" % done)


def timed(fn, count):
    out = []
    for _ in range(count):
        start = time.perf_counter()
        fn()
        out.append((time.perf_counter() - start) * 1000.0)
    return out


def warm_up(pair):
    """A few requests of each kind first, so that the first figures are not the server's start-up."""
    before = pair.send()
    for _ in range(30):
        pair.send()
    for _ in range(10):
        pair.sync(before)
    pair.store_file(2 * CHUNK - TAG)


def measure(pair, label, figures):
    before = pair.send()
    sends = timed(pair.send, 60)
    syncs = timed(lambda: pair.sync(before), 30)  # one page: the 60 just sent
    puts = []
    pair.store_file(8 * CHUNK - TAG, puts)
    figures[label + "_send_p50_ms"] = statistics.median(sends)
    figures[label + "_sync_p50_ms"] = statistics.median(syncs)
    figures[label + "_blob_put_p50_ms"] = statistics.median(puts)


def fill(pair, messages, file_bytes):
    done = [0]
    lock = threading.Lock()

    def sender():
        while True:
            with lock:
                if done[0] >= messages:
                    return
                done[0] += 1
            pair.send()

    threads = [threading.Thread(target=sender) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stored = 0
    while stored < file_bytes:
        pair.store_file(5000000)
        stored += 5000000


def pings(server, seconds, senders, pair):
    stop = time.time() + seconds
    out = []

    def sender():
        while time.time() < stop:
            pair.send()

    threads = [threading.Thread(target=sender) for _ in range(senders)]
    for t in threads:
        t.start()
    while time.time() < stop:
        ms = ping_ms(server, 10)
        out.append(ms if ms is not None else float("inf"))
    for t in threads:
        t.join()
    return out


def run(binary, messages, file_bytes):
    figures = {}
    server = Server(binary)
    try:
        pair = Pair(server)
        warm_up(pair)
        measure(pair, "empty", figures)
        start = time.perf_counter()
        fill(pair, messages, file_bytes)
        figures["fill_s"] = time.perf_counter() - start
        measure(pair, "full", figures)
        figures["idle_ping_p95_ms"] = pct(pings(server, 5, 0, pair), 95)
        figures["senders4_ping_p95_ms"] = pct(pings(server, 5, 4, pair), 95)
        size = 0
        for name in os.listdir(server.folder):
            if name.startswith("state"):
                size += os.path.getsize(os.path.join(server.folder, name))
        figures["state_MB"] = size / 1e6
    finally:
        server.stop()
    for what in ("send", "sync", "blob_put"):
        figures[what + "_full_over_empty"] = figures["full_%s_p50_ms" % what] / figures["empty_%s_p50_ms" % what]
    figures["ping_senders_over_idle"] = figures["senders4_ping_p95_ms"] / figures["idle_ping_p95_ms"]
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("servers", nargs="+")
    parser.add_argument("--messages", type=int, default=5000)
    parser.add_argument("--file-mb", type=int, default=15)
    args = parser.parse_args()
    print("load average %.1f %.1f %.1f" % os.getloadavg())
    results = [(binary, run(binary, args.messages, args.file_mb * 1000000)) for binary in args.servers]
    names = list(results[0][1].keys())
    print("%-28s" % "figure" + "".join("%14s" % ("server %d" % (i + 1)) for i in range(len(results))))
    for name in names:
        print("%-28s" % name + "".join("%14.2f" % figures[name] for _, figures in results))
    for i, (binary, _) in enumerate(results):
        print("server %d: %s" % (i + 1, binary))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
