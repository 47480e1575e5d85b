#!/usr/bin/python3
"""An FTP server on 127.0.0.1 (pyftpdlib) that serves the files of one folder, read only, to the
anonymous user. Every command it is sent is logged, one line each ("RETR /NAME", "REST 1234",
"SIZE /NAME", ...), flushed as it comes.

usage: ftp_file_server.py FOLDER LOG         prints "listening PORT" once it listens;
                                             exits 77 when pyftpdlib is not installed
"""

import logging
import sys
import threading

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    print("pyftpdlib is not installed", file=sys.stderr)
    sys.exit(77)

FOLDER = sys.argv[1]
LOG = open(sys.argv[2], "a", buffering=1)
LOG_LOCK = threading.Lock()


class Handler(FTPHandler):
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
print("listening %d" % server.address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
