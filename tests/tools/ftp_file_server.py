#!/usr/bin/python3
"""An FTP server on 127.0.0.1 (pyftpdlib) that serves the files of one folder, read only, to the
anonymous user. Every command it is sent is logged, one line each ("RETR /NAME", "REST 1234",
"SIZE /NAME", ...), flushed as it comes.

A file in a folder named "cut" is sent only up to half its size: a transfer from a position
before the half ends there, and one from past it sends nothing, as if the server broke off.

usage: ftp_file_server.py FOLDER LOG [--connections N]
                                             prints "listening PORT" once it listens;
                                             with --connections, a further connection from
                                             an address that holds N is refused (421);
                                             exits 77 when pyftpdlib is not installed
"""

import logging
import os
import sys
import threading

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    print("pyftpdlib is not installed", file=sys.stderr)
    sys.exit(77)

FOLDER = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
LOG_LOCK = threading.Lock()
CONNECTIONS = int(sys.argv[sys.argv.index("--connections") + 1]) \
    if "--connections" in sys.argv else 0


class CutFile:
    """A file that ends at `end`, for the transfers of a server that breaks off."""

    def __init__(self, file, end):
        self._file = file
        self._end = end
        self.name = file.name

    def seek(self, *args):
        return self._file.seek(*args)

    def tell(self):
        return self._file.tell()

    def read(self, count=-1):
        left = max(self._end - self._file.tell(), 0)
        return self._file.read(left if count < 0 else min(count, left))

    @property
    def closed(self):
        return self._file.closed

    def close(self):
        self._file.close()


class Files(AbstractedFS):
    def open(self, filename, mode):
        opened = super().open(filename, mode)
        if os.path.basename(os.path.dirname(filename)) == "cut":
            return CutFile(opened, os.path.getsize(filename) // 2)
        return opened


class Handler(FTPHandler):
    abstracted_fs = Files
    # The bytes go through the file object, which a cut file shortens.
    use_sendfile = False

    def pre_process_command(self, line, cmd, arg):
        if cmd != "PASS":
            with LOG_LOCK:
                LOG.write("%s\n" % line)
        return super().pre_process_command(line, cmd, arg)

    def log(self, *args, **kwargs):
        pass

    def logline(self, *args, **kwargs):
        pass

    def logerror(self, *args, **kwargs):
        pass


logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(FOLDER)
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons_per_ip = CONNECTIONS
print("listening %d" % server.address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
