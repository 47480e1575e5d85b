#!/usr/bin/python3
"""An HTTP server on 127.0.0.1 that serves the files of one folder in the ways a player meets
on the web, chosen by the first part of the path:

    /files/NAME   the file; a "Range: bytes=N-" request gets 206 and the bytes from N on
    /slow/NAME    the same, in 2048-byte pieces with a pause of 5 ms after each
    /cut/NAME     the same, but the connection closes once half of the file has gone out
                  (a request that starts past the half gets its header and no body)
    /stall/NAME   the same as /cut/, but the connection stays open and silent once half of the
                  file has gone out, until the server ends: a server that stopped sending
    /page/NAME    200 with a web page of that name (text/html), not the file
    anything else 404

Every request is logged, one line each: "GET PATH range=VALUE" (VALUE "-" without a Range
header), flushed as it comes.

usage: http_file_server.py FOLDER LOG        prints "listening PORT" once it listens
"""

import http.server
import os
import re
import sys
import threading
import time

FOLDER = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        asked = self.headers.get("Range")
        with LOG_LOCK:
            LOG.write("GET %s range=%s\n" % (self.path, asked or "-"))
        parts = self.path.split("/", 2)
        mode, name = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        path = os.path.join(FOLDER, os.path.basename(name))
        if mode == "page":
            self.answer(200, b"<html><body><h1>%s</h1><p>Not a movie.</p></body></html>\n" %
                        name.encode(), "text/html")
            return
        if mode not in ("files", "slow", "cut", "stall") or not os.path.isfile(path):
            self.answer(404, b"not found\n", "text/plain")
            return
        with open(path, "rb") as f:
            data = f.read()
        start = 0
        status = 200
        if asked:
            found = re.match(r"^bytes=(\d+)-$", asked.strip())
            if not found or int(found.group(1)) >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(found.group(1))
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data) - start))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        end = len(data)
        if mode in ("cut", "stall"):
            end = max(start, len(data) // 2)
            self.close_connection = True
        try:
            if mode == "slow":
                for at in range(start, end, 2048):
                    self.wfile.write(data[at:min(at + 2048, end)])
                    self.wfile.flush()
                    time.sleep(0.005)
            else:
                self.wfile.write(data[start:end])
                self.wfile.flush()
            if mode == "stall":
                # Held as long as the server runs: its threads end with it.
                threading.Event().wait()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a player that closes a transfer it no longer needs is no fault


server = Server(("127.0.0.1", 0), Handler)
print("listening %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
