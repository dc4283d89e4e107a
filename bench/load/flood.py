#!/usr/bin/python3
"""Hostile clients against a running server on 127.0.0.1:PORT, while one client scrapes.

  flood.py [--tls] PORT MODE COUNT SCRAPES [PATH]

MODE is one of
  half-head   COUNT connections that each send half a request head and then nothing (with --tls:
              half a TLS ClientHello)
  idle        COUNT connections that each complete one request and then sit idle
  slow-reader COUNT connections that each ask for PATH 50 times at once (pipelined, more than the
              socket buffers hold) and read the answers one byte per second
              (with a small receive buffer), until the server cuts them or they have it all

With --tls every connection speaks TLS, without checking the server's certificate (loopback only).

Meanwhile a separate thread scrapes /metrics SCRAPES times, each on a new connection. The flood
runs in one thread on non-blocking sockets, so that it costs the machine little. Prints one line
of key=value figures: ok, failed, p50_ms, p99_ms, max_ms, opened, held (flood connections open
when the scrapes were done), cut (flood connections the server closed), complete (slow readers
that got their whole answer).
"""
import argparse
import errno
import selectors
import socket
import ssl
import sys
import threading
import time

TCP_CLOSE, TCP_CLOSE_WAIT = 7, 8  # tcpi_state values of <netinet/tcp.h>

PAYLOAD = {
    "half-head": b"GET /metrics HTTP/1.1\r\nHost: x\r\n",
    "idle": b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
}


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def half_client_hello(context):
    """The first half of the bytes a TLS client sends to open a session."""
    outgoing = ssl.MemoryBIO()
    tls = context.wrap_bio(ssl.MemoryBIO(), outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[:len(hello) // 2]


def scrape_once(port, context, timeout=5.0):
    request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    start = time.monotonic()
    conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if context:
        conn = context.wrap_socket(conn)
    with conn:
        conn.sendall(request)
        received = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            received += chunk
    return received.startswith(b"HTTP/1.1 200 "), time.monotonic() - start


class Flood:
    def __init__(self, port, mode, count, path, context):
        self.port, self.mode, self.count = port, mode, count
        # Slow readers ask for more answers than the kernel's socket buffers hold, so that the
        # server's writes to them wait and the write timeout must cut them.
        self.payload = PAYLOAD.get(mode) or f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode() * 50
        # Half-open TLS connections stop inside the handshake; the others complete it first.
        self.context = None
        if context and mode == "half-head":
            self.payload = half_client_hello(context)
        elif context:
            self.context = context
        self.selector = selectors.EpollSelector()
        self.received = {}  # socket -> bytes read (slow readers)
        self.opened = self.cut = self.complete = 0

    def open_all(self):
        for _ in range(self.count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if self.mode == "slow-reader":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            if self.context:
                sock = self.context.wrap_socket(sock, do_handshake_on_connect=False)
            sock.setblocking(False)
            if sock.connect_ex(("127.0.0.1", self.port)) not in (0, errno.EINPROGRESS):
                sock.close()
                continue
            self.selector.register(sock, selectors.EVENT_WRITE, "connecting")
            self.opened += 1
            self.poll(0)

    def close(self, sock, cut):
        self.selector.unregister(sock)
        self.received.pop(sock, None)
        sock.close()
        self.cut += 1 if cut else 0

    def handshake(self, sock):
        """Drives a TLS handshake on; True once it is done."""
        try:
            sock.do_handshake()
            return True
        except ssl.SSLWantReadError:
            self.selector.modify(sock, selectors.EVENT_READ, "handshake")
        except ssl.SSLWantWriteError:
            self.selector.modify(sock, selectors.EVENT_WRITE, "handshake")
        return False

    def poll(self, timeout):
        for key, _ in self.selector.select(timeout):
            sock = key.fileobj
            try:
                if key.data in ("connecting", "handshake"):
                    if self.context and not self.handshake(sock):
                        continue
                    sock.sendall(self.payload)
                    self.selector.modify(sock, selectors.EVENT_READ, "open")
                    self.received[sock] = b""
                elif self.mode == "slow-reader":
                    pass  # read by the clock in read_slowly
                elif not sock.recv(65536):
                    self.close(sock, cut=True)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                pass  # part of a TLS record: the rest comes with a later event
            except OSError:
                self.close(sock, cut=True)

    def read_slowly(self):
        for sock in list(self.received):
            # The kernel still holds what the server sent before it closed: its close shows in the
            # connection's state long before a reader at one byte a second reaches the end.
            if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] in (TCP_CLOSE, TCP_CLOSE_WAIT):
                self.close(sock, cut=True)
                continue
            try:
                byte = sock.recv(1)
            except (BlockingIOError, ssl.SSLWantReadError, ssl.SSLWantWriteError):
                continue
            except OSError:
                byte = b""
            if not byte:
                self.close(sock, cut=True)
                continue
            got = self.received[sock] = self.received[sock] + byte
            end = got.find(b"\r\n\r\n")
            if end >= 0 and b"Content-Length:" in got[:end]:
                length = int(got[got.index(b"Content-Length:") + 15:end].split(b"\r\n")[0])
                if len(got) >= end + 4 + length:
                    self.complete += 1
                    self.close(sock, cut=False)

    def held(self):
        return len(self.selector.get_map())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("port", type=int)
    parser.add_argument("mode", choices=["half-head", "idle", "slow-reader"])
    parser.add_argument("count", type=int)
    parser.add_argument("scrapes", type=int)
    parser.add_argument("path", nargs="?", default="/metrics")
    args = parser.parse_args()
    port, mode, scrapes = args.port, args.mode, args.scrapes
    context = client_context() if args.tls else None
    flood = Flood(port, mode, args.count, args.path, context)
    times, failed = [], 0
    scraping = threading.Event()
    done = threading.Event()

    def scrape():
        nonlocal failed
        scraping.wait()
        for _ in range(scrapes):
            try:
                ok, seconds = scrape_once(port, context)
                times.append(seconds)
                failed += 0 if ok else 1
            except OSError:
                failed += 1
            time.sleep(0.02)
        done.set()

    scraper = threading.Thread(target=scrape, daemon=True)  # no hang when the flood fails
    scraper.start()
    flood.open_all()
    # Slow readers first make the server fill their socket buffers: many answers, on every core.
    settle = time.monotonic() + (5 if mode == "slow-reader" else 2)
    while time.monotonic() < settle:
        flood.poll(0.1)
    print(f"flood: {flood.held()} of {flood.opened} connections held", file=sys.stderr)
    scraping.set()
    next_read = time.monotonic()
    held = None
    while not done.is_set() or (mode == "slow-reader" and flood.held() and time.monotonic() < settle + 60):
        flood.poll(0.1)
        if mode == "slow-reader" and time.monotonic() >= next_read:
            flood.read_slowly()
            next_read += 1
        if done.is_set() and held is None:
            held = flood.held()
    scraper.join()
    held = flood.held() if held is None else held
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000 if times else float("nan")
    print(f"ok={scrapes - failed} failed={failed} p50_ms={pick(0.5):.2f} "
          f"p99_ms={pick(0.99):.2f} max_ms={pick(1.0):.2f} opened={flood.opened} held={held} cut={flood.cut} "
          f"complete={flood.complete}")


if __name__ == "__main__":
    main()
