#!/usr/bin/python3
"""A real FTP server (pyftpdlib) for the interoperability tests.

Usage: pyftpd_server.py ROOT USER PASSWORD [--log FILE] [--throttle BYTES]
                        [--drop-stor NAME:BYTES] [--stored-delay SECONDS]

Serves ROOT to USER on 127.0.0.1 (an ephemeral port) with every permission, and prints
"ready PORT" once it listens. Options for the tests that watch or break a run:

  --log FILE             append "N CONNECT" for every control connection and "N CMD <line>" for
                         every command received on it (PASS shown as "PASS ****") to FILE, N
                         numbering the control connections from 1
  --throttle BYTES       move at most BYTES per second on each data connection, both ways
  --drop-stor NAME:BYTES the first upload of a file named NAME is cut off (the data connection
                         reset, "426" on the control connection) once BYTES have arrived; what
                         arrived stays in the file, as a real server leaves it
  --stored-delay SECONDS the reply that confirms an upload comes this much later (a slow server,
                         without holding up the other connections)
"""
import argparse
import logging
import os
import socket
import struct

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def make_dtp_handler(base, drop):
    if not drop:
        return base
    name, _, limit = drop.partition(":")
    state = {"dropped": False}

    class DroppingDTPHandler(base):
        def handle_read(self):
            super().handle_read()
            if state["dropped"] or self._closed or self.file_obj is None:
                return
            if os.path.basename(self.file_obj.name) != name or self.tot_bytes_received < int(limit):
                return
            state["dropped"] = True
            self.file_obj.flush()
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.", logging.warning)
            self.close()

        handle_read_event = handle_read

    return DroppingDTPHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--log")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--drop-stor")
    parser.add_argument("--stored-delay", type=float, default=0)
    options = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elradfmwMT")

    base = DTPHandler
    if options.throttle:
        base = ThrottledDTPHandler
        base.read_limit = options.throttle
        base.write_limit = options.throttle
    log_path = options.log
    stored_delay = options.stored_delay
    connections = [0]

    class Handler(FTPHandler):
        def write_log(self, line):
            if log_path:
                with open(log_path, "a", encoding="utf-8", errors="replace") as f:
                    f.write("%d %s\n" % (self.connection_number, line))

        def on_connect(self):
            connections[0] += 1
            self.connection_number = connections[0]
            self.write_log("CONNECT")

        def pre_process_command(self, line, cmd, arg):
            self.write_log("CMD " + ("PASS ****" if cmd == "PASS" else line))
            self.storing = cmd == "STOR"
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, logfun=logging.debug):
            if stored_delay and getattr(self, "storing", False) and resp.startswith("226"):
                self.storing = False
                self.ioloop.call_later(stored_delay, lambda: FTPHandler.respond(self, resp, logfun))
                return
            super().respond(resp, logfun)

    handler = Handler
    handler.authorizer = authorizer
    handler.dtp_handler = make_dtp_handler(base, options.drop_stor)
    handler.banner = "pyftpdlib ready."
    handler.auth_failed_timeout = 0.1  # a refused login answers at once, not after 3 s
    server = FTPServer(("127.0.0.1", 0), handler)
    print("ready %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
