#!/usr/bin/env python3
"""kemrotool guide and kemrotool sap against curl, raw sockets and raw SAP datagrams.

    guide_check.py KEMROTOOL

Runs inside a network namespace of its own (loopback up, 224.0.0.0/4 routed on
it), so that port 22222 is free and no multicast leaves the host. Exits 77
(skipped) where no namespace can be made. One line per failed check; exit 1.
"""

import base64
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def outer(kemrotool):
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("skipped: network namespaces need root and iproute2")
        return SKIP
    name = "kemro-guide-%d" % os.getpid()
    if subprocess.call(["ip", "netns", "add", name], stderr=subprocess.DEVNULL) != 0:
        print("skipped: no network namespace can be made here (ip netns add failed)")
        return SKIP
    try:
        for command in (["ip", "-n", name, "link", "set", "lo", "up"],
                        ["ip", "-n", name, "route", "add", "224.0.0.0/4", "dev", "lo"]):
            subprocess.check_call(command)
        return subprocess.call(["ip", "netns", "exec", name, sys.executable, __file__,
                                "--inside", kemrotool])
    finally:
        subprocess.call(["ip", "netns", "del", name])


class Tool:
    """A kemrotool process whose output lines are read as they come."""

    def __init__(self, arguments, environment):
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, env=environment,
                                        text=True, bufsize=1)

    def line(self, timeout=60):
        # A generous bound: the first line comes after the start of a sanitized program, which
        # took more than ten seconds on a busy machine. Every line awaited does come.
        os.set_blocking(self.process.stdout.fileno(), True)
        import select
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return self.process.stdout.readline().strip() if ready else ""

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        return self.process.wait(timeout=20)

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


def curl(*arguments):
    done = subprocess.run(["curl", "-s", "--max-time", "10"] + list(arguments),
                          capture_output=True)
    return done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def raw(payload, read_until_close=True, timeout=5):
    with socket.create_connection(("127.0.0.1", 22222), timeout=timeout) as connection:
        connection.sendall(payload)
        data = b""
        closed = False
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    closed = True
                    break
                data += chunk
        except socket.timeout:
            pass
        except ConnectionResetError:
            closed = True
        return data.decode("latin-1"), closed


def isma_sdp(name):
    return ("v=0\r\no=- 3930000000 3930000001 IN IP4 127.0.0.1\r\ns=%s\r\nt=0 0\r\n"
            "a=ISMA-compliance:1,1.0,1\r\nm=video 0 RTP/AVP 97\r\n"
            "a=rtpmap:97 MP4V-ES/90000\r\na=control:trackID=3\r\na=mpeg4-esid:3\r\n" % name)


def sap(flags, hash_, origin, sdp):
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    packet = bytes([flags, 0]) + struct.pack("!H", hash_) + socket.inet_aton(origin)
    packet += b"application/sdp\0" + sdp.encode()
    sender.sendto(packet, ("224.2.127.254", 9875))
    sender.close()


def vlc_announces(home):
    """VLC itself (cvlc, which will not run as root: as nobody) streams a file to a multicast
    group with SAP on: its announcement is listed within a few announcement periods."""
    if not (shutil.which("cvlc") and shutil.which("runuser") and shutil.which("ffmpeg")):
        print("VLC part skipped: cvlc, runuser or ffmpeg missing", flush=True)
        return
    folder = tempfile.mkdtemp(prefix="kemro-vlc-")
    os.chmod(folder, 0o777)
    media = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                    "-t", "5", "-c:v", "mpeg4", "-y", media], check=True)
    os.chmod(media, 0o644)
    vlc = subprocess.Popen(["runuser", "-u", "nobody", "--", "env", "HOME=" + folder, "cvlc",
                            "-q", "-I", "dummy", "--loop", media, "--sout",
                            "#rtp{dst=233.252.0.1,port=5004,sdp=sap://,name=VLCsession}",
                            "--sap-interval", "1", "--ttl", "12"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(eventually(lambda: "VLCsession" in guide_page(), 15),
              "VLC's own SAP announcement is listed")
    finally:
        vlc.terminate()
        try:
            vlc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            vlc.kill()
            vlc.wait()
        shutil.rmtree(folder, ignore_errors=True)


def guide_page():
    return curl("http://127.0.0.1:22222/programGuide")[0]


def guide_texts():
    """The guide's entries by the name they are listed under: the SDP text each link carries."""
    links = re.findall(r'<A HREF="data:application/sdp;base64,([A-Za-z0-9+/=]+)">'
                       r"<FONT FACE=Verdana SIZE=2>([^<]*)</FONT></A>", guide_page())
    return dict((name, base64.b64decode(link).decode("latin-1")) for link, name in links)


def eventually(condition, seconds=5):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def inside(kemrotool):
    home = tempfile.mkdtemp(prefix="kemro-guide-")
    environment = dict(os.environ, XDG_CONFIG_HOME=home)
    folder = os.path.join(home, "Kemro")
    try:
        guide = Tool([kemrotool, "guide"], environment)
        check(guide.line() == "guide http://127.0.0.1:22222/", "the guide announces its URL")
        check(os.path.isdir(folder), "the first run creates the configuration folder")

        # HTTP/1.0: the page, its headers in order, then close.
        out, _ = curl("-i", "--http1.0", "http://127.0.0.1:22222/")
        check(re.match(r"HTTP/1\.0 200 OK\r\ndate: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT\r\n"
                       r"server: Kemro/3\.0\.5\.86 Kemro Server/3\.0\.5\.86 \(Release\)\r\n"
                       r"content-type: text/html\r\ncontent-length: \d+\r\n\r\n<HTML>\r\n"
                       r"<HEAD>\r\n<TITLE>Kemro Receiver Decoder</TITLE>", out) is not None,
              "HTTP/1.0 head and page start: %r" % out[:300])
        check("Progam Guide" in out and "Home Page" in out, "home page names both pages")
        text, closed = raw(b"GET / HTTP/1.0\r\n\r\n")
        check(closed and text.startswith("HTTP/1.0 200 OK"), "HTTP/1.0 closes after the answer")

        # HTTP/1.1 keeps the connection: curl reuses it, pipelined requests answered in order.
        _, err = curl("-v", "http://127.0.0.1:22222/", "http://127.0.0.1:22222/x")
        check(re.search(r"Re-?using existing connection", err) is not None,
              "curl reuses the HTTP/1.1 connection")
        text, closed = raw(b"GET /x HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", timeout=1)
        check(not closed and text.startswith("HTTP/1.1 404 Not Found")
              and "\r\ncontent-length: 0\r\n\r\nHTTP/1.1 200 OK" in text
              and text.count("HTTP/1.1 200 OK") == 1 and text.index("404") < text.index("200 OK"),
              "two pipelined requests answered in order on an open connection: %r" % text[:400])

        text, _ = raw(b"GET / HTTP/2.5\r\n\r\n", timeout=1)
        check(text.startswith("HTTP/1.1 505 HTTP Version not supported\r\n")
              and text.endswith("\r\n\r\n<HTML><BODY>505 HTTP Version not supported\r\n"
                                "</BODY></HTML>\r\n")
              and "content-type" not in text, "505 in HTTP/1.1 without content-type: %r" % text)

        before = guide.rss_kib()
        for length in (b"100000", b"4000000000", b"99999999999999999999999"):
            text, closed = raw(b"POST /programGuide HTTP/1.1\r\nContent-Length: " + length
                               + b"\r\n\r\n")
            check(text.startswith("HTTP/1.1 413 Request Entity Too Large")
                  and "\r\nconnection: close\r\n" in text and closed,
                  "content-length %s: 413 and close" % length.decode())
        after = guide.rss_kib()
        check(after - before < 1024, "RSS unchanged by refused bodies (%d -> %d KiB)"
              % (before, after))

        text, closed = raw(b"GET /" + b"a" * 5000 + b" HTTP/1.1\r\n\r\n")
        check(text.startswith("HTTP/1.1 400 Bad Request") and closed, "a 5000-byte head: 400")
        out, _ = curl("-i", "-X", "DELETE", "http://127.0.0.1:22222/")
        check(out.startswith("HTTP/1.1 405 Method Not Allowed")
              and "\r\nallow: GET, POST\r\n" in out, "DELETE: 405 with allow")

        # Form commands.
        out, _ = curl("-d", "addSapListenAddress=224.2.127.254", "http://127.0.0.1:22222/programGuide")
        check("224.2.127.254:9875" in out and "(no entries)" in out
              and "Reset program guide" in out, "adding 224.2.127.254 lists it")
        for refused in ("10.0.0.1:9875", "224.0.0.0"):
            out, _ = curl("-d", "addSapListenAddress=" + refused,
                          "http://127.0.0.1:22222/programGuide")
            check("Last command failed" in out, "%s is refused" % refused)
        out, _ = curl("-d", "addSapListenAddress=224.0.0.1", "http://127.0.0.1:22222/programGuide")
        check("Last command failed" not in out and "224.0.0.1:9875" in out, "224.0.0.1 is taken")
        out, _ = curl("-d", "removeSapListenAddress=224.0.0.1", "http://127.0.0.1:22222/programGuide")
        check("224.0.0.1:9875" not in out, "removing 224.0.0.1")
        out, _ = curl("http://127.0.0.1:22222/programGuide?addSapListenAddress=224.0.0.2")
        check("224.0.0.2" not in out, "a GET query changes nothing")
        out, _ = curl("-H", "Origin: http://evil.example", "-d", "addSapListenAddress=224.0.0.3",
                      "http://127.0.0.1:22222/programGuide")
        check("224.0.0.3" not in out, "a foreign Origin changes nothing")

        # SAP announcements from Python.
        sap(0x20, 0x002A, "127.0.0.1", isma_sdp("Python session"))
        check(eventually(lambda: "7f000001-002a" in guide_page()), "the announcement is listed")
        page = guide_page()
        check("<!-- ID=<FONT FACE=Verdana SIZE=2>7f000001-002a</FONT> -->" in page,
              "the entry's ID comment")
        check(re.search(r'<A HREF="data:application/sdp;base64,[A-Za-z0-9+/=]+">'
                        r"<FONT FACE=Verdana SIZE=2>Python session</FONT></A>", page) is not None,
              "a data: link named by the s= text")
        sap(0x20, 0x0000, "127.0.0.1", isma_sdp("hash zero"))
        sap(0x20, 0x0007, "0.0.0.0", isma_sdp("no origin"))
        sap(0x40, 0x0008, "127.0.0.1", isma_sdp("version two"))
        sap(0x20, 0x0009, "127.0.0.1", "v=0\r\ns=not isma\r\n")
        # A compressed or an encrypted payload is no text the guide can read (RFC 2974).
        sap(0x21, 0x000B, "127.0.0.1", isma_sdp("compressed"))
        sap(0x22, 0x000C, "127.0.0.1", isma_sdp("encrypted"))
        sap(0x20, 0x000A, "127.0.0.1", isma_sdp("<b>x</b>"))
        check(eventually(lambda: "&lt;b&gt;x&lt;/b&gt;" in guide_page()), "s= text escaped")
        page = guide_page()
        check("<b>x</b>" not in page and "hash zero" not in page
              and "version two" not in page and "not isma" not in page,
              "hash 0, V=2 and incomplete announcements are not listed")
        check("compressed" not in page and "encrypted" not in page,
              "compressed and encrypted announcements are not listed as text")
        check("no origin" in page, "an announcement with origin 0.0.0.0 (as VLC sends) is listed")
        # Another sender's description, as VLC announces a stream: a multicast c= line with
        # its TTL, attributes of its own, an H.264 format.
        vlc_sdp = ("v=0\r\no=- 16318979541463498752 16318979541463498752 IN IP4 myhost\r\n"
                   "s=VLC announced\r\ni=N/A\r\nc=IN IP4 239.255.12.42/255\r\nt=0 0\r\n"
                   "a=tool:vlc 3.0.18\r\na=recvonly\r\na=type:broadcast\r\na=charset:UTF-8\r\n"
                   "m=video 5004 RTP/AVP 96\r\nb=RR:0\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 packetization-mode=1;profile-level-id=64001f;"
                   "sprop-parameter-sets=Z2Q,aOs=;\r\n")
        sap(0x20, 0x0031, "127.0.0.1", vlc_sdp)
        check(eventually(lambda: "VLC announced" in guide_page()),
              "another sender's description with a TTL is listed")
        # Its link carries the text as it was announced, byte for byte: the multicast address
        # and TTL where they were given, its attributes, and no line the announcer did not send.
        texts = guide_texts()
        check(texts.get("VLC announced") == vlc_sdp,
              "the data: link holds the announced text byte for byte: %r"
              % texts.get("VLC announced", ""))
        sparse = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Sparse\r\nc=IN IP4 239.1.2.3/127\r\n"
                  "t=0 0\r\na=tool:sparse 1\r\nm=video 5006 RTP/AVP 96\r\n"
                  "a=rtpmap:96 MP4V-ES/90000\r\n")
        sap(0x20, 0x0032, "127.0.0.1", sparse)
        check(eventually(lambda: "Sparse" in guide_page()), "a sparse description is listed")
        texts = guide_texts()
        check(texts.get("Sparse") == sparse,
              "a sparse description's link invents nothing (no i=, e=, p=, media c=): %r"
              % texts.get("Sparse", ""))
        vlc_announces(home)
        sap(0x24, 0x002A, "127.0.0.1", isma_sdp("Python session"))
        check(eventually(lambda: "7f000001-002a" not in guide_page()), "0x24 removes the entry")

        # Our own announcer and listener.
        sdp_file = os.path.join(home, "ours.sdp")
        with open(sdp_file, "w", newline="") as out_file:
            out_file.write(isma_sdp("announced by kemrotool"))
        listener = Tool([kemrotool, "sap", "listen", "224.2.127.254"], environment)
        time.sleep(0.3)
        announcer = Tool([kemrotool, "sap", "announce", sdp_file, "224.2.127.254", "--period",
                          "0.5"], environment)
        key = announcer.line()
        check(key == "sap announce 7f000001-0001", "the announcer names its key: %r" % key)
        check(listener.line() == "sap new 7f000001-0001 announced by kemrotool",
              "kemrotool sap listen reports the announcement")
        check(eventually(lambda: "announced by kemrotool" in guide_page()),
              "the guide lists our announcement")
        announcer.stop(signal.SIGINT)
        check(listener.line() == "sap deleted 7f000001-0001", "withdrawn at removeAnnouncement")
        check(eventually(lambda: "announced by kemrotool" not in guide_page()),
              "the guide drops it")
        listener.stop()

        # GROUP:PORT announces on that port, and only there.
        elsewhere = Tool([kemrotool, "sap", "listen", "224.2.127.254:5004"], environment)
        time.sleep(0.3)
        announcer = Tool([kemrotool, "sap", "announce", sdp_file, "224.2.127.254:5004",
                          "--period", "0.5"], environment)
        key = announcer.line()
        check(elsewhere.line() == "sap new %s announced by kemrotool" % key.split()[-1],
              "an announcement to GROUP:PORT is heard on that port")
        time.sleep(1.5)
        check("announced by kemrotool" not in guide_page(),
              "and not on the SAP port the guide listens on")
        announcer.stop(signal.SIGINT)
        elsewhere.stop()

        check(guide.stop() == 0, "the guide ends on SIGTERM")
        with open(os.path.join(folder, "kemroconfig.txt")) as config:
            saved = config.read()
        check(saved.startswith("# Kemro Configuration File v1.0.0.0"), "the file's header")
        check(re.search(r"^/sap/listen/address, String, 224\.2\.127\.254:9875$", saved, re.M)
              is not None, "the listen address is saved: %r" % saved)

        again = Tool([kemrotool, "guide"], environment)
        again.line()
        check("224.2.127.254:9875" in guide_page() and "(no entries)" in guide_page(),
              "the next run listens there again")
        again.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2]))
    sys.exit(outer(sys.argv[1]))
