#!/usr/bin/python3
"""Wrong passwords against a running server on 127.0.0.1:PORT with basic authentication.

  password_flood.py PORT MODE COUNT GOOD_CREDENTIALS SECONDS

MODE is one of
  keep-alive     COUNT connections that send requests with a wrong password, one after another,
                 for SECONDS, while one client scrapes /metrics with the good credentials every
                 0.5 s and another asks for /healthz every 0.1 s, each on a new connection.
                 Prints: scrape_ok, scrape_failed, scrape_p99_ms, scrape_max_ms, health_ok,
                 health_failed, health_p99_ms, health_max_ms, answered (wrong-password answers),
                 statuses (count per status).
  close-at-once  COUNT connections that each send one request with a wrong password and close at
                 once; then a scrape with the good credentials and /healthz are tried every 50 ms
                 (1 s time-out each) until both answer 200, at most SECONDS. Prints: sent_s (time
                 to send the flood), recovered_s (from the flood's end until both answered;
                 nan when they did not).

GOOD_CREDENTIALS is user:password. The client uses non-blocking sockets in one thread.
"""
import base64
import errno
import multiprocessing
import selectors
import socket
import sys
import threading
import time

WRONG = b"Authorization: Basic " + base64.b64encode(b"prometheus:wrong-password") + b"\r\n"
REQUEST = b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + WRONG + b"\r\n"


def get(port, path, authorization=b"", timeout=5.0):
    """Status and seconds of one request on a new connection; status 0 on a failure."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
            conn.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + authorization + b"\r\n")
            received = b""
            while chunk := conn.recv(65536):
                received += chunk
        status = int(received[9:12]) if received.startswith(b"HTTP/1.1 ") else 0
    except (OSError, ValueError):
        status = 0
    return status, time.monotonic() - start


def p99(samples):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] * 1000 if ordered else float("nan")


def probe(port, path, authorization, period, seconds, results):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        results.append(get(port, path, authorization))
        time.sleep(period)


def probes(port, good, seconds, queue):
    """Scrapes and health checks, in a process of their own so that the flood's interpreter lock
    does not delay them."""
    scrapes, health = [], []
    threads = [threading.Thread(target=probe, args=(port, b"/metrics", good, 0.5, seconds, scrapes)),
               threading.Thread(target=probe, args=(port, b"/healthz", b"", 0.1, seconds, health))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    queue.put((scrapes, health))


def response_end(buffer):
    """Length of the first whole response in the buffer, or 0."""
    head_end = buffer.find(b"\r\n\r\n")
    if head_end < 0:
        return 0
    length = 0
    for line in buffer[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    end = head_end + 4 + length
    return end if len(buffer) >= end else 0


def keep_alive(port, count, good, seconds):
    selector = selectors.EpollSelector()
    buffers, statuses = {}, {}
    for _ in range(count):
        sock = socket.socket()
        sock.setblocking(False)
        if sock.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
            sock.close()
            continue
        selector.register(sock, selectors.EVENT_WRITE)
        buffers[sock] = b""
    results = multiprocessing.Queue()
    prober = multiprocessing.Process(target=probes, args=(port, good, seconds, results))
    prober.start()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for key, events in selector.select(0.1):
            sock = key.fileobj
            try:
                if events & selectors.EVENT_WRITE:
                    sock.sendall(REQUEST)
                    selector.modify(sock, selectors.EVENT_READ)
                    continue
                chunk = sock.recv(65536)
                if not chunk:
                    raise OSError("closed")
                buffers[sock] += chunk
                while end := response_end(buffers[sock]):
                    status = buffers[sock][9:12].decode()
                    statuses[status] = statuses.get(status, 0) + 1
                    buffers[sock] = buffers[sock][end:]
                    sock.sendall(REQUEST)
            except OSError:
                selector.unregister(sock)
                sock.close()
                statuses["closed"] = statuses.get("closed", 0) + 1
    scrapes, health = results.get()
    prober.join()
    figures = {}
    for name, results in (("scrape", scrapes), ("health", health)):
        ok = [took for status, took in results if status == 200]
        figures.update({f"{name}_ok": len(ok), f"{name}_failed": len(results) - len(ok),
                        f"{name}_p99_ms": f"{p99(ok):.1f}", f"{name}_max_ms": f"{max(ok, default=0) * 1000:.1f}"})
    figures["answered"] = sum(v for k, v in statuses.items() if k != "closed")
    figures["statuses"] = ",".join(f"{k}:{v}" for k, v in sorted(statuses.items()))
    return figures


def close_at_once(port, count, good, seconds):
    start = time.monotonic()
    for _ in range(count):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                sock.sendall(REQUEST)
        except OSError:
            pass
    ended = time.monotonic()
    while time.monotonic() - ended < seconds:
        if get(port, b"/metrics", good, 1.0)[0] == 200 and get(port, b"/healthz", b"", 1.0)[0] == 200:
            return {"sent_s": f"{ended - start:.2f}", "recovered_s": f"{time.monotonic() - ended:.2f}"}
        time.sleep(0.05)
    return {"sent_s": f"{ended - start:.2f}", "recovered_s": "nan"}


def main():
    port, mode, count, good, seconds = sys.argv[1:6]
    good = b"Authorization: Basic " + base64.b64encode(good.encode()) + b"\r\n"
    run = {"keep-alive": keep_alive, "close-at-once": close_at_once}[mode]
    figures = run(int(port), int(count), good, float(seconds))
    print(" ".join(f"{k}={v}" for k, v in figures.items()))


if __name__ == "__main__":
    main()
