#!/usr/bin/env python3
"""kemrotool reg against a fresh configuration folder.

    reg_check.py KEMROTOOL

Sets, reads, dumps and deletes keys and values through the tool, checks its refusals (exit 1,
nothing on standard output, one line on standard error), that a hive file with bad lines dumps
every other key and value on standard output with one warning line per bad line on standard
error and is saved aside, a copy per damaged file, and that nothing is written outside
XDG_CONFIG_HOME. One line per failed check; exit 1 when any failed.
"""

import os
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def main(kemrotool):
    with tempfile.TemporaryDirectory(prefix="kemro-reg-") as top:
        config, home, work = (os.path.join(top, name) for name in ("config", "home", "work"))
        for folder in (config, home, work):
            os.mkdir(folder)
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=home)

        def reg(*args):
            return subprocess.run([kemrotool, "reg", *args], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=60)

        def ok(*args):
            run = reg(*args)
            check(run.returncode == 0 and run.stderr == "",
                  "reg %s: exit %d, %r" % (" ".join(args), run.returncode, run.stderr))
            return run.stdout

        def refused(args, message):
            run = reg(*args)
            check(run.returncode == 1, "reg %s: exit %d, not 1" % (" ".join(args), run.returncode))
            check(run.stdout == "", "reg %s printed %r" % (" ".join(args), run.stdout))
            check(run.stderr.count("\n") == 1 and run.stderr.startswith("kemrotool: ")
                  and message in run.stderr,
                  "reg %s: not one line naming %r: %r" % (" ".join(args), message, run.stderr))

        ok("set", "HKCU\\Software\\Kemro\\Player", "Volume", "dword", "2")
        ok("set", "hkcu\\SOFTWARE\\kemro\\player", "@", "sz", 'say "hi" \\ there')
        ok("set", "HKCU\\Software\\Kemro\\Player", "Bytes", "binary", "01,ff")
        ok("set", "HKCU\\Software\\Kemro\\Player", "volume", "dword", "0x10")
        ok("set", "HKEY_CLASSES_ROOT\\.mp4", "", "sz", "mpeg4file")
        ok("set", "HKLM\\SOFTWARE\\Mozilla\\Firefox\\Extensions", "Plugins", "sz", "/opt/plugins")

        expected = ('[HKCR\\.mp4]\n'
                    '@=sz:"mpeg4file"\n'
                    '[HKCU\\Software]\n'
                    '[HKCU\\Software\\Kemro]\n'
                    '[HKCU\\Software\\Kemro\\Player]\n'
                    '"Volume"=dword:00000010\n'
                    '@=sz:"say \\"hi\\" \\\\ there"\n'
                    '"Bytes"=hex:01,ff\n'
                    '[HKLM\\SOFTWARE]\n'
                    '[HKLM\\SOFTWARE\\Mozilla]\n'
                    '[HKLM\\SOFTWARE\\Mozilla\\Firefox]\n'
                    '[HKLM\\SOFTWARE\\Mozilla\\Firefox\\Extensions]\n'
                    '"Plugins"=sz:"/opt/plugins"\n')
        out = ok("dump")
        check(out == expected, "dump:\n%s" % out)
        out = ok("dump", "hkcu\\software\\KEMRO\\player")
        check(out.startswith("[HKCU\\Software\\Kemro\\Player]\n\"Volume\""), "key dump:\n%s" % out)
        out = ok("get", "HKCU\\software\\kemro\\player", "VOLUME")
        check(out == '"Volume"=dword:00000010\n', "get: %r" % out)
        out = ok("get", "HKCU\\software\\kemro\\player", "@")
        check(out == '@=sz:"say \\"hi\\" \\\\ there"\n', "get default: %r" % out)

        # Refusals change nothing; the deleted value is among what get refuses.
        ok("delete", "HKCU\\Software\\Kemro\\Player", "bytes")
        refused(["get", "HKCU\\Software\\Kemro\\Player", "Bytes"], "Bytes")
        refused(["get", "HKCU\\Missing", "x"], "HKCU\\Missing")
        refused(["dump", "HKXX\\Key"], "HKXX\\Key")
        refused(["set", "HKCU\\A", "n", "dword", "-1"], "-1")
        refused(["set", "HKCU\\A", "n", "binary", "1,ff"], "1,ff")
        refused(["delete", "HKCU"], "HKCU")
        refused(["frobnicate"], "frobnicate")
        out = ok("dump", "HKCU")
        check(out == expected[expected.index("[HKCU"):expected.index("[HKLM")]
              .replace('"Bytes"=hex:01,ff\n', ""), "after the refusals:\n%s" % out)

        ok("delete", "HKCU\\Software")
        out = ok("dump", "HKCU")
        check(out == "", "tree not deleted:\n%s" % out)

        # A hand-edited hive with line ends of another system and one bad line: the dump shows
        # every other key and value, and only the dump; the warning goes to standard error.
        hive = os.path.join(config, "Kemro", "registry-HKCU.txt")
        damaged = [
            'kemro-registry 1\r\n[HKCU\\Software]\r\n[HKCU\\Software\\Kemro]\r\n'
            '"Volume"=dword:00000002\r\n"Broken"=multi:"a"\r\n"Name"=sz:"kept"\r\n'
            '[HKCU\\Software\\Kemro\\Player]\r\n@=hex:01,ff\r\n',
            'kemro-registry 1\n[HKCU\\Software]\n[HKCU\\Software\\Kemro]\n"Volume"=dword:00000002\n'
            '"Name"=sz:"kept"\n[HKCU\\Software\\Kemro\\Player]\n@=hex:01,ff\n'
            '[HKCU\\Software\\%s]\n"Lost"=hex:00\n' % ("k" * 256),
        ]
        wanted = ('[HKCU\\Software]\n[HKCU\\Software\\Kemro]\n"Volume"=dword:00000002\n'
                  '"Name"=sz:"kept"\n[HKCU\\Software\\Kemro\\Player]\n@=hex:01,ff\n')
        warned = [
            ['kemrotool: warning: registry file %s, line 5: unknown value type "multi"; the line '
             'is left out' % hive],
            ['kemrotool: warning: registry file %s, line 8: key name longer than 255 characters '
             '(its 1 value is left out with it); the line is left out' % hive],
        ]
        for number, (text, lines) in enumerate(zip(damaged, warned)):
            aside = hive + ".corrupt" + ("" if number == 0 else ".%d" % number)
            with open(hive, "w", newline="") as f:
                f.write(text)
            run = reg("dump", "HKCU")
            check(run.returncode == 0 and run.stdout == wanted,
                  "damaged dump %d: exit %d, stdout:\n%s" % (number, run.returncode, run.stdout))
            kept = ("kemrotool: warning: registry file %s kept what could be read; the file as it "
                    "was is saved as %s" % (hive, aside))
            check(run.stderr.splitlines() == lines + [kept],
                  "damaged dump %d: stderr %r" % (number, run.stderr))
            with open(aside, newline="") as f:
                check(f.read() == text, "%s is not the damaged file" % aside)
            out = ok("dump", "HKCU")
            check(out == wanted, "dump after the damaged one %d:\n%s" % (number, out))
        with open(hive + ".corrupt", newline="") as f:
            check(f.read() == damaged[0], "the first saved copy was replaced")
        ok("delete", "HKCU\\Software")
        written = sorted(os.listdir(os.path.join(config, "Kemro")))
        check(os.listdir(config) == ["Kemro"], "config holds %s" % os.listdir(config))
        check(all(name.startswith("registry-HK") for name in written), "Kemro holds %s" % written)
        check(os.listdir(home) == [] and os.listdir(work) == [],
              "written outside: %s %s" % (os.listdir(home), os.listdir(work)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
