#!/usr/bin/python3
"""Restarts the service again and again while a client scrapes it without pause, the way systemd
restarts it: stop (SIGTERM, wait for the end), start, wait for its readiness message. With
--passed-socket this script holds the listening socket, as a socket unit does, and passes it to each
new process; without it, each process binds the configured port itself.

Prints one line: "scrapes=N refused=N failed=N slowest_ms=N".

usage: restart.py BINARY CONFIG PORT RESTARTS [--passed-socket]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


def scrape(port, counts):
    request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
            client.sendall(request)
            answer = b""
            while chunk := client.recv(65536):
                answer += chunk
        ok = answer.startswith(b"HTTP/1.1 200 ") and b"zelq_resources" in answer
        counts["scrapes" if ok else "failed"] += 1
    except ConnectionRefusedError:
        counts["refused"] += 1
    except OSError:
        counts["failed"] += 1
    counts["slowest_ms"] = max(counts["slowest_ms"], round((time.monotonic() - started) * 1000))


def start(binary, config, notify_path, listener):
    env = dict(os.environ, NOTIFY_SOCKET=notify_path)
    if listener is None:
        return subprocess.Popen([binary, "--config=" + config], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    # The socket goes to descriptor 3, and LISTEN_PID must be the service's own process id.
    fd = listener.fileno()
    move = "exec 3<&%d" % fd + ("" if fd == 3 else " %d<&-" % fd)
    script = move + ' && LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"'
    return subprocess.Popen(["/bin/sh", "-c", script, binary, "--config=" + config], env=env,
                            pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_ready(notifications, process):
    while True:
        try:
            if notifications.recv(4096).startswith(b"READY=1"):
                return
        except socket.timeout:
            if process.poll() is not None:
                sys.exit("the service ended before it was ready")


def main():
    binary, config, port, restarts = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    listener = None
    if "--passed-socket" in sys.argv:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(4096)
    with tempfile.TemporaryDirectory() as folder:
        notify_path = os.path.join(folder, "notify")
        notifications = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notifications.bind(notify_path)
        notifications.settimeout(0.5)

        process = start(binary, config, notify_path, listener)
        wait_ready(notifications, process)
        counts = {"scrapes": 0, "refused": 0, "failed": 0, "slowest_ms": 0}
        done = threading.Event()

        def client():
            while not done.is_set():
                scrape(port, counts)

        scraper = threading.Thread(target=client)
        scraper.start()
        for _ in range(restarts):
            time.sleep(0.2)
            process.terminate()
            process.wait(timeout=10)
            process = start(binary, config, notify_path, listener)
            wait_ready(notifications, process)
        time.sleep(0.2)
        done.set()
        scraper.join()
        process.terminate()
        process.wait(timeout=10)
    print(" ".join("%s=%d" % item for item in counts.items()))


main()
