#!/usr/bin/env python3
"""Load and hostile-input check of zendra-server on loopback (see bench/README.md).

Starts its own server (temporary data folder, a free port), runs each scenario for a bounded
count and time, prints one figure per line and stops the server. Loopback only.

    bench/loadtest.py build/server/zendra-server [--quick] [--abuse] [--client-processes N] [--flood-sources N]

--abuse runs only the abuse phases: one account or address trying to take a shared resource
from everyone, each printed with what its victim saw. Sources other than 127.0.0.1 are other
loopback addresses (127.0.0.2 and up), so the server tells the attacker from the victim.
"""

import argparse
import base64
import hashlib
import hmac
import json
import multiprocessing
import os
import queue as queue_module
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

    def connect(self, timeout=10, source=None):
        raw = socket.create_connection((HOST, self.port), timeout=timeout,
                                       source_address=(source, 0) if source else None)
        return self.context.wrap_socket(raw, server_hostname=HOST)

    def call(self, request, timeout=10, source=None):
        with self.connect(timeout, source) as tls:
            tls.sendall(json.dumps(request, separators=(",", ":")).encode() + b"\n")
            return json.loads(read_line(tls))

    def framed(self, request, timeout=10, source=None):
        """A request sent framed (header, go-ahead, line); the reply, or the header's refusal."""
        line = json.dumps(request, separators=(",", ":")).encode() + b"\n"
        with self.connect(timeout, source) as tls:
            tls.sendall(("ZD1-ENVELOPE %s %d\n" % (request["token"], len(line))).encode())
            answer = json.loads(read_line(tls))
            if not answer.get("ready"):
                return answer
            tls.sendall(line)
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


def account(server, name, device=None, source=None):
    """Registers `name` and signs its first device in; returns (uid, token). With `device` (its
    key) it signs that device in again instead, for one more session. `source`: the address it
    all comes from."""
    fresh = device is None
    device = device or X25519PrivateKey.generate()
    key = public_text(device)
    if fresh:
        reply = server.call({"op": "register", "v": 1, "username": name, "password": PASSWORD, "key": key},
                            source=source)
        if not reply.get("ok"):
            raise SystemExit("register %s: %s" % (name, reply))
        devices[name] = device
    login = server.call({"op": "login", "v": 1, "identity": name, "password": PASSWORD}, source=source)
    challenge = server.call({"op": "device_challenge", "v": 1, "ticket": login["ticket"], "key": key}, source=source)
    shared = device.exchange(X25519PublicKey.from_public_bytes(base64.b64decode(challenge["ephemeral"])))
    proof = b64(hmac.new(shared, challenge["challenge"].encode(), hashlib.sha256).digest())
    session = server.call({"op": "device_prove", "v": 1, "ticket": login["ticket"],
                           "challenge": challenge["challenge"], "proof": proof}, source=source)
    if not session.get("ok"):
        raise SystemExit("sign-in %s: %s" % (name, session))
    return login["uid"], session["token"]


devices = {}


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


def befriend(server, a, b, source=None):
    """a = (uid, token), b likewise: a asks, b accepts."""
    server.call({"op": "request", "v": 1, "token": a[1], "peer": b[0]}, source=source)
    reply = server.call({"op": "accept", "v": 1, "token": b[1], "peer": a[0]}, source=source)
    if not reply.get("ok"):
        raise SystemExit("accept: %s" % reply)


def relay_open(server, sender, target, key, box="eA==", size=1000, chunk_bytes=32768):
    return server.call({"op": "relay_open", "v": 1, "token": sender[1], "rid": os.urandom(16).hex(), "group": False,
                        "scope": target[0], "epoch": 0, "to": target[0], "targetKey": key, "size": size,
                        "chunks": max(1, -(-size // chunk_bytes)), "chunkBytes": chunk_bytes, "box": box})


def relay_put_one(server, sender, rid, size, index=0, source=None):
    data = os.urandom(size + 16)
    request = {"op": "relay_put", "v": 1, "token": sender[1], "rid": rid, "index": index, "data": b64(data),
               "sha256": hashlib.sha256(data).hexdigest()}
    return server.framed(request, source=source) if size > 65536 else server.call(request, source=source)


def outcome(reply):
    return "ok" if reply.get("ok") else reply.get("error", "?")


def in_parallel(count, work, threads=8):
    """work(i) for i in range(count) on a few threads; returns the results in order."""
    results = [None] * count
    lock = threading.Lock()
    next_index = [0]

    def loop():
        while True:
            with lock:
                i = next_index[0]
                next_index[0] += 1
            if i >= count:
                return
            try:
                results[i] = work(i)
            except OSError as e:
                results[i] = {"ok": False, "error": type(e).__name__}

    pool = [threading.Thread(target=loop) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return results


def codes(replies):
    counted = {}
    for r in replies:
        counted[outcome(r)] = counted.get(outcome(r), 0) + 1
    return " ".join("%s=%d" % kv for kv in sorted(counted.items()))


def abuse(server, phase, sources, processes):
    victim = account(server, "vera")
    target_name = "tom"
    target = account(server, target_name)
    target_key = public_text(devices[target_name])
    server.call({"op": "relay_poll", "v": 1, "token": target[1]})

    # One account opens relay sessions by the thousand to one device.
    opener = account(server, "otto")
    befriend(server, opener, target)
    befriend(server, victim, target)
    start = server.rss_mib()
    replies = in_parallel(9000, lambda i: relay_open(server, opener, target, target_key, box="x" * 60000))
    report("relay_opens_rss_growth_MiB (9000 opens)", server.rss_mib() - start)
    print("    relay_open outcomes: %s" % codes(replies))

    # One account fills the relay buffer with one-chunk sessions of 256 KiB; then another puts.
    # Another target device, so that the opens above do not count against it.
    filler = account(server, "fila")
    target = account(server, "tina")
    target_key = public_text(devices["tina"])
    befriend(server, filler, target)
    befriend(server, victim, target)
    server.call({"op": "relay_poll", "v": 1, "token": target[1]})
    held = 0
    for _ in range(255):
        rid = os.urandom(16).hex()
        reply = server.call({"op": "relay_open", "v": 1, "token": filler[1], "rid": rid, "group": False,
                             "scope": target[0], "epoch": 0, "to": target[0], "targetKey": target_key,
                             "size": 262144, "chunks": 1, "chunkBytes": 262144, "box": "eA=="})
        if reply.get("ok") and relay_put_one(server, filler, rid, 262144).get("ok"):
            held += 1
    report("relay_buffer_chunks_held_by_one_account", float(held))
    rid = os.urandom(16).hex()
    server.call({"op": "relay_open", "v": 1, "token": victim[1], "rid": rid, "group": False, "scope": target[0],
                 "epoch": 0, "to": target[0], "targetKey": target_key, "size": 262144, "chunks": 1,
                 "chunkBytes": 262144, "box": "eA=="})
    print("    another account's relay_put: %s" % outcome(relay_put_one(server, victim, rid, 262144)))

    # Eight framed uploads held by one account (four sessions, from 127.0.0.12), then another's.
    hog = "hogg"
    tokens = [account(server, hog)[1]]
    tokens += [account(server, hog, devices[hog])[1] for _ in range(3)]
    uploads, refused = [], 0
    for i in range(8):
        tls = server.connect(source="127.0.0.12")
        tls.sendall(("ZD1-ENVELOPE %s %d\n" % (tokens[i % 4], 17000000)).encode())
        if b'"ready"' in read_line(tls):
            tls.sendall(b"x" * 1000)
            uploads.append(tls)
        else:
            refused += 1
            tls.close()
    report("held_uploads_of_one_account_accepted", float(len(uploads)))
    big = {"op": "send", "v": 1, "token": victim[1], "pad": "y" * 16000000}
    began = time.perf_counter()
    reply = server.framed(big)
    print("    another account's framed upload: %s (%.0f ms)" % (
        "let in" if reply.get("error") not in ("rate_limited",) else "rate_limited", (time.perf_counter() - began) * 1000))
    for tls in uploads:
        tls.close()

    # Four throw-away accounts (from 127.0.0.8 to .11) announce large uploads and trickle 1 KB/s.
    trickles = []
    for i in range(4):
        token = account(server, "tric%d" % i)[1]
        for _ in range(2):
            tls = server.connect(timeout=60, source="127.0.0.%d" % (8 + i))
            tls.sendall(("ZD1-ENVELOPE %s %d\n" % (token, 17000000)).encode())
            if b'"ready"' in read_line(tls):
                trickles.append(tls)
    report("trickled_uploads_accepted", float(len(trickles)))
    stop = time.time() + phase
    outcomes = []
    while time.time() < stop:
        for tls in trickles:
            try:
                tls.sendall(b"x" * 1000)
            except OSError:
                pass
        reply = server.framed(dict(big))
        outcomes.append("let in" if reply.get("error") != "rate_limited" else "rate_limited")
        time.sleep(1)
    print("    another account's framed uploads meanwhile: %s" % " ".join(outcomes))
    for tls in trickles:
        tls.close()

    many_accounts(server, phase, victim)

    # Wrong logins at 20 per second from 127.0.0.2 while the owner signs in from 127.0.0.1; first
    # the owner alone, for the figure to compare with on a machine that is busy anyway.
    def owner_logins(until):
        waits = []
        while time.time() < until:
            began = time.perf_counter()
            reply = _quiet(lambda: server.call({"op": "login", "v": 1, "identity": "vera", "password": PASSWORD}, 120))
            if reply and reply.get("ok"):
                waits.append((time.perf_counter() - began) * 1000.0)
            time.sleep(0.3)
        return waits

    alone = owner_logins(time.time() + phase / 2)
    report("login_alone_p50_ms", pct(alone, 50))
    report("login_alone_p95_ms", pct(alone, 95))
    stop = time.time() + phase

    def flood():
        i = 0
        while time.time() < stop:
            i += 1
            threading.Thread(target=lambda n=i: _quiet(lambda: server.call(
                {"op": "login", "v": 1, "identity": "nobody%d" % n, "password": "wrong password!"}, 60, "127.0.0.2"))).start()
            time.sleep(0.05)

    attacker = threading.Thread(target=flood)
    attacker.start()
    waits = owner_logins(stop)
    attacker.join()
    report("login_under_flood_p50_ms", pct(waits, 50))
    report("login_under_flood_p95_ms", pct(waits, 95))
    time.sleep(2)

    # Five wrong passwords for the victim's name from five addresses; then the owner.
    for i in range(5):
        server.call({"op": "login", "v": 1, "identity": "vera", "password": "wrong password!"}, 30, "127.0.0.%d" % (3 + i))
    print("    owner's sign-in after 5 guesses from 5 addresses: %s" % outcome(
        server.call({"op": "login", "v": 1, "identity": "vera", "password": PASSWORD}, 30)))

    # 200 clients pinging as fast as they can.
    answered, resets, unanswered = ping_flood(server, 200, phase, sources, processes)
    report("ping_200_clients_p95_ms", pct(answered, 95))
    report("ping_200_clients_answered", float(len(answered)))
    report("ping_200_clients_resets", float(resets))
    report("ping_200_clients_unanswered", float(unanswered))


def many_accounts(server, phase, victim):
    """One address with many throw-away accounts, each within its own shares."""
    # Nine senders, each with a friend of its own, all from 127.0.0.20, fill the relay buffer with
    # sessions of eight 256 KiB chunks that nobody fetches; then a real pair's put from 127.0.0.1.
    source = "127.0.0.20"
    start = server.rss_mib()
    held = 0
    refusals = {}
    for i in range(9):
        sender = account(server, "thr%d" % i, source=source)
        friend = account(server, "thf%d" % i, source=source)
        befriend(server, sender, friend, source)
        key = public_text(devices["thf%d" % i])
        server.call({"op": "relay_poll", "v": 1, "token": friend[1]}, source=source)
        refused = None
        for _ in range(4):
            rid = os.urandom(16).hex()
            server.call({"op": "relay_open", "v": 1, "token": sender[1], "rid": rid, "group": False,
                         "scope": friend[0], "epoch": 0, "to": friend[0], "targetKey": key, "size": 8 * 262144,
                         "chunks": 8, "chunkBytes": 262144, "box": "eA=="}, source=source)
            for index in range(8):
                reply = relay_put_one(server, sender, rid, 262144, index, source)
                if not reply.get("ok"):
                    refused = outcome(reply)
                    break
                held += 1
            if refused:
                break
        refusals[refused or "none"] = refusals.get(refused or "none", 0) + 1
    report("relay_buffer_MiB_held_by_one_address (9 accounts)", held * (262144 + 16) / 1048576.0)
    print("    its accounts' last put: %s" % " ".join("%s=%d" % kv for kv in sorted(refusals.items())))
    report("relay_rss_growth_MiB (one address)", server.rss_mib() - start)
    pair = account(server, "rhea")
    mate = account(server, "ravi")
    befriend(server, pair, mate)
    server.call({"op": "relay_poll", "v": 1, "token": mate[1]})
    rid = os.urandom(16).hex()
    server.call({"op": "relay_open", "v": 1, "token": pair[1], "rid": rid, "group": False, "scope": mate[0],
                 "epoch": 0, "to": mate[0], "targetKey": public_text(devices["ravi"]), "size": 262144, "chunks": 1,
                 "chunkBytes": 262144, "box": "eA=="})
    print("    another address's relay_put: %s" % outcome(relay_put_one(server, pair, rid, 262144)))

    # Four throw-away accounts from 127.0.0.21, two framed lines each, stalled 1,000 bytes short of
    # 16,777,000 bytes; another address's framed put each second while they stall.
    source = "127.0.0.21"
    size = 16777000
    stalled = []
    for i in range(4):
        token = account(server, "stal%d" % i, source=source)[1]
        for _ in range(2):
            tls = server.connect(timeout=60, source=source)
            tls.sendall(("ZD1-ENVELOPE %s %d\n" % (token, size)).encode())
            if b'"ready"' in read_line(tls):
                tls.sendall(b"x" * (size - 1000))
                stalled.append(tls)
            else:
                tls.close()
    report("stalled_framed_lines_accepted (one address, 4 accounts)", float(len(stalled)))
    peak = server.rss_mib()
    big = {"op": "send", "v": 1, "token": victim[1], "pad": "y" * 16000000}
    stop = time.time() + phase
    outcomes = []
    while time.time() < stop:
        reply = server.framed(dict(big), timeout=30)
        outcomes.append("let in" if reply.get("error") != "rate_limited" else "rate_limited")
        peak = max(peak, server.rss_mib())
        time.sleep(1)
    print("    another address's framed puts meanwhile: %s" % " ".join(outcomes))
    report("stalled_framed_rss_peak_MiB", peak)
    for tls in stalled:
        tls.close()

    # Registrations from one address in a row.
    answers = [server.call({"op": "register", "v": 1, "username": "reg%d" % i, "password": PASSWORD,
                            "key": public_text(X25519PrivateKey.generate())}, source="127.0.0.22") for i in range(24)]
    print("    24 registrations from one address: %s" % codes(answers))


def _flood_part(port, cafile, sources, stop, queue):
    """One process's share of the flood: a thread per source given, pinging until `stop`."""
    context = ssl.create_default_context(cafile=cafile)
    results, resets = [], [0]
    lock = threading.Lock()

    def pinger(source):
        while time.time() < stop:
            began = time.perf_counter()
            try:
                raw = socket.create_connection((HOST, port), timeout=10, source_address=(source, 0))
                with context.wrap_socket(raw, server_hostname=HOST) as tls:
                    tls.sendall(b'{"op":"ping","v":1}\n')
                    ok = json.loads(read_line(tls)).get("ok")
            except ConnectionResetError:
                with lock:
                    resets[0] += 1
                continue
            except (OSError, ValueError):
                ok = False
            with lock:
                results.append((time.perf_counter() - began) * 1000.0 if ok else None)

    pool = [threading.Thread(target=pinger, args=(source,)) for source in sources]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    queue.put((results, resets[0]))


def ping_flood(server, clients, seconds, sources, processes):
    """`clients` threads spread over `sources` and `processes` (Python's GIL bounds one process's
    TLS); the answered pings' times, the resets and the unanswered count."""
    stop = time.time() + seconds
    assigned = [sources[i % len(sources)] for i in range(clients)]
    cafile = os.path.join(server.folder, "ca.pem")
    if processes <= 1:
        queue = queue_module.SimpleQueue()
        _flood_part(server.port, cafile, assigned, stop, queue)
        parts = [queue.get()]
    else:
        context = multiprocessing.get_context("fork")
        queue = context.SimpleQueue()
        workers = [context.Process(target=_flood_part, args=(server.port, cafile, assigned[i::processes], stop, queue))
                   for i in range(processes)]
        for w in workers:
            w.start()
        parts = [queue.get() for _ in workers]
        for w in workers:
            w.join()
    results = [ms for part, _ in parts for ms in part]
    answered = [ms for ms in results if ms is not None]
    return answered, sum(r for _, r in parts), len(results) - len(answered)


def _quiet(call):
    try:
        return call()
    except (OSError, ValueError):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--quick", action="store_true", help="shorter phases")
    parser.add_argument("--abuse", action="store_true", help="only the abuse phases")
    parser.add_argument("--client-processes", type=int, default=1,
                        help="processes the 200 pinging clients run in (default 1)")
    parser.add_argument("--flood-sources", type=int, default=10,
                        help="source addresses of the 200 pinging clients, 127.0.0.10 and up (default 10; 1: 127.0.0.1)")
    args = parser.parse_args()
    sources = ["127.0.0.1"] if args.flood_sources <= 1 else ["127.0.0.%d" % (10 + i) for i in range(args.flood_sources)]
    phase = 4 if args.quick else 10
    server = Server(args.server)
    if args.abuse:
        try:
            abuse(server, phase, sources, args.client_processes)
        finally:
            server.stop()
        return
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
