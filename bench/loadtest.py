#!/usr/bin/env python3
"""Load and hostile-input check of zendra-server on loopback (see bench/README.md).

Starts its own server (temporary data folder, a free port), runs each scenario for a bounded
count and time, prints one figure per line and stops the server. Loopback only.

    bench/loadtest.py build/server/zendra-server [--quick]
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization

HOST = "127.0.0.1"
PASSWORD = "correct horse battery staple"


class Server:
    def __init__(self, binary):
        self.folder = tempfile.mkdtemp(prefix="zendra-load.")
        self.proc = subprocess.Popen([binary, "--listen", HOST, "--port", "0", "--data", self.folder],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listening = os.path.join(self.folder, "listening")
        deadline = time.time() + 30
        while not os.path.exists(listening):
            if time.time() > deadline or self.proc.poll() is not None:
                raise SystemExit("the server did not start")
            time.sleep(0.05)
        self.port = int(open(listening).read().strip())
        self.context = ssl.create_default_context(cafile=os.path.join(self.folder, "ca.pem"))

    def rss_mib(self):
        with open("/proc/%d/status" % self.proc.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def connect(self, timeout=10):
        raw = socket.create_connection((HOST, self.port), timeout=timeout)
        return self.context.wrap_socket(raw, server_hostname=HOST)

    def call(self, request, timeout=10):
        with self.connect(timeout) as tls:
            tls.sendall(json.dumps(request, separators=(",", ":")).encode() + b"\n")
            return json.loads(read_line(tls))


def read_line(tls):
    data = b""
    while not data.endswith(b"\n"):
        chunk = tls.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def b64(raw):
    return base64.b64encode(raw).decode()


def public_text(key):
    return b64(key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))


def account(server, name):
    """Registers `name` and signs its first device in; returns (uid, token)."""
    device = X25519PrivateKey.generate()
    key = public_text(device)
    reply = server.call({"op": "register", "v": 1, "username": name, "password": PASSWORD, "key": key})
    if not reply.get("ok"):
        raise SystemExit("register %s: %s" % (name, reply))
    login = server.call({"op": "login", "v": 1, "identity": name, "password": PASSWORD})
    challenge = server.call({"op": "device_challenge", "v": 1, "ticket": login["ticket"], "key": key})
    shared = device.exchange(X25519PublicKey.from_public_bytes(base64.b64decode(challenge["ephemeral"])))
    proof = b64(hmac.new(shared, challenge["challenge"].encode(), hashlib.sha256).digest())
    session = server.call({"op": "device_prove", "v": 1, "ticket": login["ticket"],
                           "challenge": challenge["challenge"], "proof": proof})
    if not session.get("ok"):
        raise SystemExit("sign-in %s: %s" % (name, session))
    return reply["uid"], session["token"]


def sign_in(server, name):
    """Registers `name` and signs its first device in; returns the session token."""
    return account(server, name)[1]


def ping_ms(server, timeout=10):
    start = time.perf_counter()
    try:
        ok = server.call({"op": "ping", "v": 1}, timeout).get("ok")
    except OSError:
        ok = False
    return (time.perf_counter() - start) * 1000.0 if ok else None


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))] if values else float("nan")


def report(name, value, unit=""):
    print("%-44s %10.1f %s" % (name, value, unit))
    sys.stdout.flush()


def pings_while(server, seconds, clients):
    """Ping loops of `clients` threads for `seconds`; returns every latency (None: no answer)."""
    results = []
    lock = threading.Lock()
    stop = time.time() + seconds

    def loop():
        while time.time() < stop:
            ms = ping_ms(server, 5)
            with lock:
                results.append(ms)

    threads = [threading.Thread(target=loop) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def login_mix(server, seconds, clients):
    """Login loops (the right password) of `clients` threads; returns the count that succeeded."""
    done = [0]
    lock = threading.Lock()
    stop = time.time() + seconds

    def loop():
        while time.time() < stop:
            try:
                ok = server.call({"op": "login", "v": 1, "identity": "lena", "password": PASSWORD}, 20).get("ok")
            except OSError:
                ok = False
            with lock:
                done[0] += 1 if ok else 0

    threads = [threading.Thread(target=loop) for _ in range(clients)]
    for t in threads:
        t.start()
    return threads, done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--quick", action="store_true", help="shorter phases")
    args = parser.parse_args()
    phase = 4 if args.quick else 10
    server = Server(args.server)
    try:
        sign_in(server, "lena")
        report("rss_start_MiB", server.rss_mib())

        idle = [ms for ms in pings_while(server, phase, 20) if ms is not None]
        report("idle_ping_p95_ms (20 clients)", pct(idle, 95))

        # 6 of 20 clients sign in over and over while 14 ping.
        threads, done = login_mix(server, phase, 6)
        busy = pings_while(server, phase, 14)
        for t in threads:
            t.join()
        answered = [ms for ms in busy if ms is not None]
        report("login_ping_p95_ms (6 logging in, 14 ping)", pct(answered, 95))
        report("login_ping_max_ms", max(answered) if answered else float("nan"))
        report("login_ping_unanswered", float(len(busy) - len(answered)))
        report("logins_completed", float(done[0]))

        # An unknown name against a known one, alternately; under the per-address failure limit.
        known, unknown = [], []
        for i in range(8):
            for identity, into in (("lena", known), ("nobody%d" % i, unknown)):
                start = time.perf_counter()
                server.call({"op": "login", "v": 1, "identity": identity, "password": PASSWORD if into is known else "wrong password!"})
                into.append((time.perf_counter() - start) * 1000.0)
        report("login_known_median_ms", statistics.median(known))
        report("login_unknown_median_ms", statistics.median(unknown))

        # Abandoned handshakes: TCP connects that send half a hello and leave after 1 s; then
        # connections that never send a byte.
        def abandon(count, send):
            socks = []
            for _ in range(count):
                try:
                    s = socket.create_connection((HOST, server.port), timeout=2)
                    if send:
                        s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                    socks.append(s)
                except OSError:
                    pass
            return socks

        held = abandon(40, True)
        time.sleep(1)
        for s in held:
            s.close()
        report("ping_after_abandoned_handshakes_ms", ping_ms(server, 5) or float("nan"))
        silent = abandon(40, False)
        report("ping_during_silent_connections_ms", ping_ms(server, 5) or float("nan"))
        for s in silent:
            s.close()

        # Held framed uploads: each announces a large body and sends all but its end.
        tokens = [sign_in(server, "hugo%d" % i) for i in range(5)]
        size = 17000000
        refused, uploads = 0, []
        for i in range(20):
            token = tokens[i % len(tokens)]
            tls = server.connect()
            tls.sendall(("ZD1-ENVELOPE %s %d\n" % (token, size)).encode())
            answer = read_line(tls)
            if b'"ready"' not in answer:
                refused += 1
                tls.close()
                continue
            body = b"x" * (size - 1)
            tls.sendall(body)
            uploads.append(tls)
        time.sleep(1)
        report("held_uploads_accepted", float(len(uploads)))
        report("held_uploads_refused", float(refused))
        report("rss_with_held_uploads_MiB", server.rss_mib())
        for tls in uploads:
            tls.close()
    finally:
        server.stop()


if __name__ == "__main__":
    main()
