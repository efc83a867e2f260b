#!/usr/bin/python3
"""A real FTP server (pyftpdlib) for the interoperability tests.

Usage: pyftpd_server.py ROOT USER PASSWORD

Serves ROOT to USER on 127.0.0.1 (an ephemeral port) with every permission, and prints
"ready PORT" once it listens.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib ready."
    handler.auth_failed_timeout = 0.1  # a refused login answers at once, not after 3 s
    server = FTPServer(("127.0.0.1", 0), handler)
    print("ready %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
