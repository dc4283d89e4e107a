"""Feeds event lines to the service, for bench/live-feed.

  live_feed_client.py lines FILE COUNT RESOURCES KINDS   writes COUNT lines (runs and states)
  live_feed_client.py table FILE RESOURCES               writes the table that the benchmarks seed:
                                                         RESOURCES / 100 kinds, every run outcome of each
  live_feed_client.py names FILE COUNT KINDS             writes COUNT state lines for COUNT resources with
                                                         60-byte names, KINDS kinds
  live_feed_client.py scrapes PORT SECONDS SOCKET        scrapes /metrics one after the other for SECONDS,
                                                         changing one resource over SOCKET every second so
                                                         that every periodic save has work; prints the
                                                         median and the worst scrape in microseconds
  live_feed_client.py socket PATH FILE [SECONDS]         sends FILE over one connection (again and
                                                         again for SECONDS); prints lines/s
  live_feed_client.py http PORT FILE BATCH               POSTs FILE in batches of BATCH lines; prints lines/s
"""
import http.client
import socket
import statistics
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


def write_names(path, count, kinds):
    states = ("ok", "soft", "hard")
    with open(path, "w") as out:
        for i in range(count):
            name = f"cluster-eu-west-1/namespace-payments/deployment-api-{i:08d}"
            out.write(f'{{"type":"state","name":"{name}","kind":"Kind{i % kinds}","state":"{states[i % 3]}"}}\n')


def time_scrapes(port, seconds, socket_path):
    feeder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    feeder.connect(socket_path)
    connection = http.client.HTTPConnection("127.0.0.1", port)
    latencies = []
    start = last_change = time.monotonic()
    while time.monotonic() - start < seconds:
        if time.monotonic() - last_change >= 1:
            feeder.sendall(f'{{"type":"state","name":"changed","kind":"Kind0","state":{len(latencies) % 3}}}\n'.encode())
            last_change = time.monotonic()
        begin = time.monotonic()
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        response.read()
        latencies.append(time.monotonic() - begin)
        if response.status != 200:
            sys.exit(f"status {response.status}")
    feeder.close()
    print(f"{statistics.median(latencies) * 1e6:.0f} {max(latencies) * 1e6:.0f}")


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
    if mode == "names":
        write_names(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if mode == "scrapes":
        time_scrapes(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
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
