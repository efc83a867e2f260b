"""A small SOCKS 4 and 4a proxy for the socket tests.

Usage: socks4_server.py [USER_ID]

Listens on an ephemeral loopback port and prints "ready PORT". For every request it prints
"request HEX" (the request bytes as sent by the client), then answers: with a user id given on
the command line, any other user id is refused (result 91); otherwise it connects to the target
(the name of a SOCKS 4a request resolved here), grants (90) and relays both ways until either
side closes. Targets other than loopback addresses are refused.
"""

import ipaddress
import select
import socket
import sys
import threading

REQUIRED_USER = sys.argv[1].encode() if len(sys.argv) > 1 else None
print_lock = threading.Lock()


def say(text):
    with print_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_text(conn, raw):
    """Reads up to a zero byte (included in raw, not in the result)."""
    text = b""
    while True:
        byte = read_exactly(conn, 1)
        raw.append(byte)
        if byte == b"\0":
            return text
        text += byte
        if len(text) > 1024:
            raise EOFError


def reply(conn, result, port=0, address=b"\0\0\0\0"):
    conn.sendall(bytes([0, result]) + port.to_bytes(2, "big") + address)


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def handle(conn):
    target = None
    try:
        raw = []
        head = read_exactly(conn, 8)
        raw.append(head)
        version, command = head[0], head[1]
        port = int.from_bytes(head[2:4], "big")
        address = head[4:8]
        user = read_text(conn, raw)
        host = None
        if address[:3] == b"\0\0\0" and address[3] != 0:
            host = read_text(conn, raw).decode()
        say("request " + b"".join(raw).hex())
        if version != 4 or command != 1 or (REQUIRED_USER is not None and user != REQUIRED_USER):
            reply(conn, 91)
            return
        try:
            ip = socket.gethostbyname(host) if host is not None else socket.inet_ntoa(address)
            if not ipaddress.ip_address(ip).is_loopback:
                reply(conn, 91)
                return
            target = socket.create_connection((ip, port), timeout=5)
        except OSError:
            reply(conn, 91)
            return
        reply(conn, 90, port, socket.inet_aton(ip))
        relay(conn, target)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()
        if target is not None:
            target.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    say("ready %d" % server.getsockname()[1])
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
