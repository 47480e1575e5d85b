#!/usr/bin/env python3
"""The program guide's HTTP server holds its connections to the limits the RTSP server's have:
a cap at which the quietest connection gives way to a newcomer, and an idle time after which a
silent connection is closed. `kemrotool guide` against raw sockets and curl on 127.0.0.1.

usage: guide_limits_check.py KEMROTOOL

KEMRO_GUIDE_IDLE_CONNECTIONS sets how many idle connections are opened (60 by default, against
a cap of 40; the slow run opens 2000 against the default cap of 1000).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def closed_by_peer(sock):
    """True once the server has closed the connection (without waiting)."""
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class Guide:
    def __init__(self, settings):
        self.home = tempfile.mkdtemp(prefix="kemro-guide-limits-")
        self.port = free_port()
        # The HTTP server's own settings, under the names it reads them by.
        lines = ["# Kemro Configuration File v1.0.0.0",
                 "bindAddress, String, 127.0.0.1:%d" % self.port]
        lines += ["%s, UInt32, %d" % (name, number) for name, number in settings.items()]
        path = os.path.join(self.home, "kemroconfig.txt")
        with open(path, "w") as config:
            config.write("\n".join(lines) + "\n")
        environment = dict(os.environ, XDG_CONFIG_HOME=self.home)
        self.process = subprocess.Popen([TOOL, "guide", "--config", path],
                                        stdout=subprocess.PIPE, text=True, env=environment)
        line = self.process.stdout.readline().strip()
        if line != "guide http://127.0.0.1:%d/" % self.port:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("the guide did not start: %r" % line)

    def page(self):
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                               "--max-time", "10", "http://127.0.0.1:%d/" % self.port],
                              capture_output=True, text=True)
        return done.stdout

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=60)
        finally:
            shutil.rmtree(self.home, ignore_errors=True)
        return self.process.returncode


class Limits(unittest.TestCase):
    def test_idle_connections_are_capped_and_closed_and_a_newcomer_is_served(self):
        count = int(os.environ.get("KEMRO_GUIDE_IDLE_CONNECTIONS", "60"))
        settings = {"idleTimeout": 3000, "requestTimeout": 1000}
        cap = 1000
        if count < 1000:
            cap = 40
            settings["maxConnections"] = cap
        guide = Guide(settings)
        self.addCleanup(guide.stop)
        pid = guide.process.pid
        quiet = descriptors(pid)

        idle = []
        for _ in range(count):
            idle.append(socket.create_connection(("127.0.0.1", guide.port), timeout=10))
            self.addCleanup(idle[-1].close)
        # A client that sends half a request holds no more than a silent one.
        half = socket.create_connection(("127.0.0.1", guide.port), timeout=10)
        self.addCleanup(half.close)
        half.sendall(b"GET / HTTP/1.1\r\n")
        # Each connection takes a descriptor of the server's: never more than the cap's worth.
        self.assertLessEqual(descriptors(pid), quiet + cap + 2)
        # A newcomer is served while the idle ones are held.
        self.assertEqual(guide.page(), "200")

        # The silent and the half-sent ones are closed once their time is up: a generous bound
        # for a busy machine, the server's own time-outs being a few seconds.
        deadline = time.monotonic() + 60
        open_ones = idle + [half]
        while open_ones and time.monotonic() < deadline:
            open_ones = [s for s in open_ones if not closed_by_peer(s)]
            time.sleep(0.1)
        self.assertEqual(len(open_ones), 0, "connections still open")
        while descriptors(pid) > quiet and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLessEqual(descriptors(pid), quiet)
        self.assertEqual(guide.page(), "200")


def main():
    global TOOL
    TOOL = os.path.abspath(sys.argv[1])
    if not shutil.which("curl"):
        print("skipped: curl is missing")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
