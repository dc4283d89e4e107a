"""post_flood.py PORT BODY_FILE CONNECTIONS SECONDS: POSTs the body to /events over CONNECTIONS
kept-alive connections at once, each as fast as the service answers, for SECONDS; prints the count
of answers by status ("200=... 429=...")."""
import collections
import http.client
import sys
import threading
import time


def flood(port, body, deadline, counts, lock):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    while time.monotonic() < deadline:
        try:
            connection.request("POST", "/events", body)
            response = connection.getresponse()
            response.read()
            status = response.status
        except OSError:
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            status = "error"
        with lock:
            counts[status] += 1


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    port, body = int(sys.argv[1]), open(sys.argv[2], "rb").read()
    connections, seconds = int(sys.argv[3]), float(sys.argv[4])
    counts, lock = collections.Counter(), threading.Lock()
    deadline = time.monotonic() + seconds
    threads = [threading.Thread(target=flood, args=(port, body, deadline, counts, lock)) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(" ".join(f"{status}={count}" for status, count in sorted(counts.items(), key=str)))


main()
