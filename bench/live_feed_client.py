"""Feeds event lines to the service, for bench/live-feed.

  live_feed_client.py lines FILE COUNT RESOURCES KINDS   writes COUNT lines (runs and states)
  live_feed_client.py table FILE RESOURCES               writes the table that the benchmarks seed:
                                                         RESOURCES / 100 kinds, every run outcome of each
  live_feed_client.py socket PATH FILE [SECONDS]         sends FILE over one connection (again and
                                                         again for SECONDS); prints lines/s
  live_feed_client.py http PORT FILE BATCH               POSTs FILE in batches of BATCH lines; prints lines/s
"""
import http.client
import socket
import sys
import time


def write_lines(path, count, resources, kinds):
    states = ("ok", "soft", "hard")
    with open(path, "w") as out:
        for i in range(count):
            kind = f"Kind{i % kinds}"
            if i % 2:
                out.write(f'{{"type":"checkapply","kind":"{kind}","apply":true,"eventful":{"true" if i % 3 else "false"},'
                          f'"errorful":false}}\n')
            else:
                out.write(f'{{"type":"state","name":"res-{i % resources}","kind":"{kind}",'
                          f'"state":"{states[i % 3]}"}}\n')


def write_table(path, resources):
    kinds = max(1, resources // 100)
    with open(path, "w") as out:
        for k in range(kinds):
            for outcome in range(8):
                flags = ["true" if outcome & bit else "false" for bit in (4, 2, 1)]
                out.write(f'{{"type":"checkapply","kind":"K{k}","apply":{flags[0]},"eventful":{flags[1]},'
                          f'"errorful":{flags[2]}}}\n')
        for i in range(resources):
            out.write(f'{{"type":"state","name":"r{i}","kind":"K{i % kinds}","state":{i % 3}}}\n')


def send_socket(path, data):
    """Sends data over one connection and waits until the service has applied every line (it closes
    its side once the last line is through); returns the error replies, without the last line's tally."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    connection.sendall(data)
    connection.shutdown(socket.SHUT_WR)
    replies = bytearray()
    while chunk := connection.recv(65536):
        replies += chunk
    connection.close()
    return replies[:replies.rfind(b"\n", 0, len(replies) - 1) + 1]


def main():
    mode = sys.argv[1]
    if mode == "lines":
        write_lines(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    if mode == "table":
        write_table(sys.argv[2], int(sys.argv[3]))
        return
    if mode == "socket":
        data = open(sys.argv[3], "rb").read()
        seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 0
        lines = data.count(b"\n")
        sent = 0
        start = time.monotonic()
        while True:
            replies = send_socket(sys.argv[2], data)
            if replies:
                sys.exit(f"errors: {replies[:200]!r}")
            sent += lines
            if time.monotonic() - start >= seconds:
                break
        print(f"{sent / (time.monotonic() - start):.0f}")
        return
    if mode == "http":
        lines = open(sys.argv[3], "rb").read().splitlines(keepends=True)
        batch = int(sys.argv[4])
        bodies = [b"".join(lines[i:i + batch]) for i in range(0, len(lines), batch)]
        connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[2]))
        start = time.monotonic()
        for body in bodies:
            connection.request("POST", "/events", body)
            response = connection.getresponse()
            answer = response.read()
            if response.status != 200:
                sys.exit(f"status {response.status}: {answer[:200]!r}")
        print(f"{len(lines) / (time.monotonic() - start):.0f}")
        return
    sys.exit(__doc__)


main()
