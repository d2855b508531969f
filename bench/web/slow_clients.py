#!/usr/bin/env python3
"""Page loads while other connections trickle their requests: the client side of
bench/web/slow_clients.sh.

Opens CONNS connections to PORT from SOURCES loopback addresses (127.0.0.1 alone, or 127.0.0.2
on), each sending a request line and then one header line every EVERY seconds without ever ending
its headers; a connection the server closes is opened again at once. After WARM seconds it loads
PATH on a new connection (to --load-port, over TLS with --https), one load after another, for
MEASURE seconds, as an administrator's browser would. Prints one line: loads per second, failed loads, p50 and p99 milliseconds of the
loads that succeeded, and how many trickling connections were opened again.
"""
import argparse
import selectors
import socket
import threading
import time


def trickle(port, conns, sources, every, stop, counts):
    sel = selectors.DefaultSelector()
    socks = [None] * conns

    def open_one(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1" if sources == 1 else "127.0.0.%d" % (2 + i % sources), 0))
            s.settimeout(5)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /bench/trickle HTTP/1.1\r\nHost: x\r\n")
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, i)
            socks[i] = s
        except OSError:
            s.close()
            socks[i] = None

    def drop(i):
        s = socks[i]
        if s is not None:
            try:
                sel.unregister(s)
            except (KeyError, ValueError):
                pass
            s.close()
        socks[i] = None

    for i in range(conns):
        open_one(i)
    next_line = time.monotonic() + every
    while not stop.is_set():
        for key, _ in sel.select(timeout=0.05):
            i = key.data
            try:
                if key.fileobj.recv(4096):
                    continue
            except OSError:
                pass
            drop(i)  # closed by the server: open it again
            counts["reopened"] += 1
            open_one(i)
        for i in range(conns):
            if socks[i] is None and not stop.is_set():
                counts["reopened"] += 1
                open_one(i)
        if time.monotonic() >= next_line:
            next_line += every
            for i in range(conns):
                if socks[i] is None:
                    continue
                try:
                    socks[i].send(b"X-Trickle: 1\r\n")
                except OSError:
                    drop(i)
    for i in range(conns):
        drop(i)


def load(port, path, tls=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
        if tls is not None:
            s = tls.wrap_socket(s, server_hostname="localhost")
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        return answer.startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        s.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("--conns", type=int, default=0)
    p.add_argument("--sources", type=int, default=1)
    p.add_argument("--every", type=float, default=5)
    p.add_argument("--warm", type=float, default=12)
    p.add_argument("--measure", type=float, default=20)
    p.add_argument("--path", default="/bench/file.html")
    p.add_argument("--load-port", type=int, default=0, help="page loads to this port (default: PORT)")
    p.add_argument("--https", action="store_true", help="page loads over TLS (a new handshake each)")
    a = p.parse_args()
    tls = None
    if a.https:
        import ssl
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE
    load_port = a.load_port or a.port
    stop = threading.Event()
    counts = {"reopened": 0}
    holder = None
    if a.conns > 0:
        holder = threading.Thread(target=trickle, args=(a.port, a.conns, a.sources, a.every, stop, counts))
        holder.start()
        time.sleep(a.warm)
    times, failed = [], 0
    end = time.monotonic() + a.measure
    while time.monotonic() < end:
        start = time.monotonic()
        if load(load_port, a.path, tls):
            times.append(time.monotonic() - start)
        else:
            failed += 1
    stop.set()
    if holder:
        holder.join()
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000 if times else 0
    print("%.1f %d %.2f %.2f %d" % (len(times) / a.measure, failed, pick(0.5), pick(0.99), counts["reopened"]))


if __name__ == "__main__":
    main()
