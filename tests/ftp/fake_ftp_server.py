#!/usr/bin/python3
"""A scripted FTP server for tests: exact command sequences and the faults real servers do not
show on demand.

Usage: fake_ftp_server.py SCENARIO_FILE LOG_FILE

Listens on 127.0.0.1 (an ephemeral port), prints "ready PORT" and serves every connection in a
thread. The scenario file holds a JSON object whose strings stand for bytes (code points 0 to
255). Every received command line is appended to LOG_FILE as "CMD <line>", every accepted or
opened data connection as "DATA <server-side address>". The scenario chooses:

  greeting        list of chunks sent as the greeting (default: one "220" line)
  chunk_delay     seconds between greeting chunks (default 0.05)
  byte_by_byte    send every reply one byte at a time (default false)
  script          replies for the first commands, in order, instead of the normal answers
  endless_greeting  a "220-" greeting that never ends
  endless_reply_to  a command answered with a reply that never ends
  files           name -> {"text": s} or {"repeat": s, "count": n}
  listing         the LIST data (default empty)
  listings        folder path ("" for the login folder) -> LIST data, before "listing"
  list_mode       "normal", "226_first" (226 sent with the 150, before the data), "endless"
  retr_mode       "normal", "drop_fin" or "drop_rst" (after drop_after bytes), "226_at_once"
  stor_mode       "normal", "drop_rst" (after drop_after bytes), "final_452"
  drop_after      bytes moved before a drop
  retr_chunk_delay  seconds between the 4096-byte pieces of a RETR (default: all at once)
  pasv_reply_host the four numbers the PASV reply names (default: the data listener's address)
  data_bind       address the passive data listener binds to (default 127.0.0.1)
  port_silent     answer PORT with 200 but never connect
  upload_dir      folder where STOR stores files (default: not stored)
  missing_folders folder paths (relative, "/"-separated) for which CWD fails with 550
  home            the folder PWD shows right after login (default "/home/user")
  rest_reply      the answer to REST (default: 350, and the offset is used)
  announce_size   the size the 150 reply to RETR names (default: the real one)
  dele_reply      the answer to DELE (default "250 Deleted.")
  idle_timeout    seconds without a command after which the server says "421 Timeout." and
                  closes the control connection, as servers do
"""
import json
import os
import socket
import socketserver
import struct
import sys
import threading
import time

with open(sys.argv[1], encoding="utf-8") as scenario_file:
    SCENARIO = json.load(scenario_file)
LOG_PATH = sys.argv[2]
LOG_LOCK = threading.Lock()
MAX_ENDLESS_BYTES = 64 * 1024 * 1024


def log(line):
    with LOG_LOCK:
        with open(LOG_PATH, "a", encoding="utf-8", errors="replace") as f:
            f.write(line + "\n")


def file_bytes(name):
    entry = SCENARIO.get("files", {}).get(name)
    if entry is None:
        return None
    if "text" in entry:
        return entry["text"].encode("latin-1")
    return (entry["repeat"] * entry["count"]).encode("latin-1")


def reset_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Session(socketserver.BaseRequestHandler):
    def setup(self):
        self.sock = self.request
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.script = list(SCENARIO.get("script", []))
        self.cwd = []
        self.rest = 0
        self.pasv_listener = None
        self.port_address = None

    # --- control connection -------------------------------------------------------------

    def send(self, text):
        data = text.encode("latin-1")
        if SCENARIO.get("byte_by_byte"):
            for i in range(len(data)):
                self.sock.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            self.sock.sendall(data)

    def reply(self, text):
        if not text.endswith("\n"):
            text += "\r\n"
        self.send(text)

    def send_endless(self, code):
        sent = 0
        try:
            self.sock.sendall((code + "-endless\r\n").encode())
            line = (code + "-" + "x" * 100 + "\r\n").encode()
            while sent < MAX_ENDLESS_BYTES:
                self.sock.sendall(line)
                sent += len(line)
        except OSError:
            pass

    def read_line(self, buffered):
        while b"\n" not in buffered[0]:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            buffered[0] += chunk
        line, _, rest = buffered[0].partition(b"\n")
        buffered[0] = rest
        return line.rstrip(b"\r").decode("latin-1")

    def handle(self):
        if SCENARIO.get("endless_greeting"):
            self.send_endless("220")
            return
        for i, chunk in enumerate(SCENARIO.get("greeting", ["220 fake server ready\r\n"])):
            if i:
                time.sleep(SCENARIO.get("chunk_delay", 0.05))
            self.send(chunk)
        buffered = [b""]
        if "idle_timeout" in SCENARIO:
            self.sock.settimeout(SCENARIO["idle_timeout"])
        while True:
            try:
                line = self.read_line(buffered)
            except socket.timeout:
                self.reply("421 Timeout.")
                return
            except OSError:
                return
            if line is None:
                return
            log("CMD " + line)
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if SCENARIO.get("endless_reply_to") == verb:
                self.send_endless("211")
                return
            if self.script:
                self.reply(self.script.pop(0))
                continue
            handler = getattr(self, "do_" + verb, None)
            try:
                if handler is None:
                    self.reply("500 Unknown command.")
                elif handler(arg) is False:
                    return
            except OSError:
                return

    # --- commands -----------------------------------------------------------------------

    def do_USER(self, arg):
        self.reply("331 Password required.")

    def do_PASS(self, arg):
        self.reply("230 Logged in.")

    def do_QUIT(self, arg):
        self.reply("221 Goodbye.")
        return False

    def do_SYST(self, arg):
        self.reply("215 UNIX Type: L8")

    def do_NOOP(self, arg):
        self.reply("200 NOOP ok.")

    def do_TYPE(self, arg):
        self.reply("200 Type set to " + arg + ".")

    def do_PWD(self, arg):
        home = SCENARIO.get("home", "/home/user")
        path = home.rstrip("/") + "/" + "/".join(self.cwd) if self.cwd else home
        self.reply('257 "%s" is the current directory.' % path.replace('"', '""'))

    def do_CWD(self, arg):
        path = "/".join(self.cwd + [arg])
        if path in SCENARIO.get("missing_folders", []):
            self.reply("550 No such directory.")
        else:
            self.cwd.append(arg)
            self.reply("250 Directory changed.")

    def do_CDUP(self, arg):
        if self.cwd:
            self.cwd.pop()
        self.reply("250 Directory changed.")

    def do_MKD(self, arg):
        path = "/".join(self.cwd + [arg])
        missing = SCENARIO.get("missing_folders", [])
        if path in missing:
            missing.remove(path)
        self.reply('257 "%s" created.' % arg)

    def do_DELE(self, arg):
        self.reply(SCENARIO.get("dele_reply", "250 Deleted."))

    def do_RMD(self, arg):
        self.reply("250 Removed.")

    def do_ABOR(self, arg):
        self.reply("226 ABOR ok.")

    def do_REST(self, arg):
        if "rest_reply" in SCENARIO:
            self.reply(SCENARIO["rest_reply"])
            return
        self.rest = int(arg)
        self.reply("350 Restarting at %d." % self.rest)

    def do_SIZE(self, arg):
        data = file_bytes(arg)
        self.reply("550 No such file." if data is None else "213 %d" % len(data))

    def do_PASV(self, arg):
        if self.pasv_listener:
            self.pasv_listener.close()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((SCENARIO.get("data_bind", "127.0.0.1"), 0))
        listener.listen(1)
        self.pasv_listener = listener
        self.port_address = None
        host, port = listener.getsockname()
        numbers = SCENARIO.get("pasv_reply_host", host.replace(".", ","))
        self.reply("227 Entering Passive Mode (%s,%d,%d)." % (numbers, port >> 8, port & 0xFF))

    def do_PORT(self, arg):
        parts = [int(x) for x in arg.split(",")]
        self.port_address = (".".join(str(x) for x in parts[:4]), parts[4] * 256 + parts[5])
        if self.pasv_listener:
            self.pasv_listener.close()
            self.pasv_listener = None
        self.reply("200 PORT command successful.")

    def open_data(self):
        if self.pasv_listener:
            self.pasv_listener.settimeout(10)
            data, _ = self.pasv_listener.accept()
            self.pasv_listener.close()
            self.pasv_listener = None
        elif self.port_address and not SCENARIO.get("port_silent"):
            data = socket.create_connection(self.port_address, timeout=10)
        else:
            return None
        log("DATA %s" % data.getsockname()[0])
        return data

    def do_LIST(self, arg):
        mode = SCENARIO.get("list_mode", "normal")
        listing = SCENARIO.get("listings", {}).get("/".join(self.cwd), SCENARIO.get("listing", ""))
        listing = listing.encode("latin-1")
        if mode == "226_first":
            self.reply("150 Here comes the listing.\r\n226 Listing sent.")
        else:
            self.reply("150 Here comes the listing.")
        data = self.open_data()
        if data is None:
            self.reply("425 No data connection.")
            return
        try:
            if mode == "endless":
                line = b"-rw-r--r--   1 user group 1 Jan  1 2000 " + b"n" * 60 + b"\r\n"
                sent = 0
                while sent < MAX_ENDLESS_BYTES:
                    data.sendall(line)
                    sent += len(line)
            else:
                data.sendall(listing)
            data.close()
        except OSError:
            data.close()
            self.reply("426 Listing aborted.")
            return
        if mode != "226_first":
            self.reply("226 Listing sent.")

    def do_RETR(self, arg):
        content = file_bytes(arg)
        if content is None:
            self.reply("550 No such file.")
            return
        content = content[self.rest:]
        self.rest = 0
        mode = SCENARIO.get("retr_mode", "normal")
        if mode != "226_at_once":
            size = SCENARIO.get("announce_size", len(content))
            self.reply("150 Opening BINARY mode data connection for %s (%d bytes)." % (arg, size))
        data = self.open_data()
        if data is None:
            if mode == "226_at_once":
                self.reply("425 No data connection.")
            return
        try:
            if mode in ("drop_fin", "drop_rst"):
                data.sendall(content[:SCENARIO.get("drop_after", 0)])
                time.sleep(0.1)
                if mode == "drop_rst":
                    reset_close(data)
                else:
                    data.close()
                self.reply("426 Connection closed; transfer aborted.")
                return
            delay = SCENARIO.get("retr_chunk_delay")
            if delay:
                for at in range(0, len(content), 4096):
                    data.sendall(content[at:at + 4096])
                    time.sleep(delay)
            else:
                data.sendall(content)
            data.close()
        except OSError:
            data.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        self.reply("226 Transfer complete.")

    def do_STOR(self, arg):
        self.reply("150 Ok to send data.")
        data = self.open_data()
        if data is None:
            return
        mode = SCENARIO.get("stor_mode", "normal")
        received = b""
        limit = SCENARIO.get("drop_after", 0) if mode == "drop_rst" else None
        data.settimeout(10)
        while limit is None or len(received) < limit:
            chunk = data.recv(65536 if limit is None else limit - len(received))
            if not chunk:
                break
            received += chunk
        if mode == "drop_rst":
            time.sleep(0.05)
            reset_close(data)
            self.reply("426 Connection closed; transfer aborted.")
            return
        data.close()
        folder = SCENARIO.get("upload_dir")
        if folder:
            path = os.path.join(folder, os.path.basename(arg))
            with open(path, "r+b" if self.rest and os.path.exists(path) else "wb") as f:
                f.seek(self.rest)
                f.write(received)
        self.rest = 0
        if mode == "final_452":
            self.reply("452 Insufficient storage space.")
        else:
            self.reply("226 Transfer complete.")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Session)
    print("ready %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
