#!/usr/bin/python3
"""Holds COUNT idle kept-alive TLS connections to 127.0.0.1:PORT, then closes them all.

  idle_tls.py PORT COUNT

Each connection completes its handshake and one request of /healthz, then stays open; at most
BATCH connections are on their way at a time, so that the listen queue never overflows. Prints
"held N" once every connection has its answer or has failed (or after two minutes), waits for a line on standard
input, closes every connection and prints "closed". The connections are driven from one thread on
non-blocking sockets; the server's certificate is not checked (loopback only).
"""
import selectors
import socket
import ssl
import sys
import time

REQUEST = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
BATCH = 200


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    selector = selectors.EpollSelector()
    answered = set()
    opened = failed = 0
    deadline = time.monotonic() + 120
    while len(answered) + failed < count and time.monotonic() < deadline:
        while opened < count and opened - len(answered) - failed < BATCH:
            sock = context.wrap_socket(socket.socket(), do_handshake_on_connect=False)
            sock.setblocking(False)
            sock.connect_ex(("127.0.0.1", port))
            selector.register(sock, selectors.EVENT_WRITE, "handshake")
            opened += 1
        for key, _ in selector.select(0.1):
            sock = key.fileobj
            try:
                if key.data == "handshake":
                    sock.do_handshake()
                    sock.sendall(REQUEST)
                    selector.modify(sock, selectors.EVENT_READ, "answer")
                elif sock.recv(65536):
                    answered.add(sock)
                    selector.modify(sock, selectors.EVENT_READ, "idle")
            except ssl.SSLWantReadError:
                selector.modify(sock, selectors.EVENT_READ, key.data)
            except ssl.SSLWantWriteError:
                selector.modify(sock, selectors.EVENT_WRITE, key.data)
            except OSError:
                selector.unregister(sock)
                sock.close()
                failed += 1
    print(f"held {len(answered)}", flush=True)
    sys.stdin.readline()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print("closed", flush=True)


if __name__ == "__main__":
    main()
