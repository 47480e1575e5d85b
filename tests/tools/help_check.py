#!/usr/bin/env python3
"""kemrotool's help and option checks, for every subcommand it lists, each run in an empty
folder with a HOME of its own: `SUBCOMMAND --help` and `-h` print its usage on standard output
and exit 0, an option it does not take prints its usage on standard error and exits 2, and
neither runs it (no file is written anywhere); `kemrotool` alone prints its usage on standard
error and exits 2, `kemrotool help` on standard output and exits 0.

usage: help_check.py KEMROTOOL
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import threading

TOOL = sys.argv[1]
failures = []
lock = threading.Lock()


def check(condition, what):
    with lock:
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            failures.append(what)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


def run(*arguments):
    """(exit code, stdout, stderr, files written) of one run in fresh folders."""
    folder = tempfile.mkdtemp(prefix="kemro-help-")
    try:
        work = os.path.join(folder, "work")
        home = os.path.join(folder, "home")
        os.makedirs(work)
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        done = subprocess.run([TOOL] + list(arguments), cwd=work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        return done.returncode, done.stdout, done.stderr, files_under(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    code, out, err, written = run()
    check(code == 2 and out == "" and err.startswith("usage: kemrotool") and not written,
          "kemrotool alone: its usage on standard error, exit 2 (%d, %r)" % (code, out[:80]))
    code, out, err, written = run("help")
    check(code == 0 and out.startswith("usage: kemrotool") and not written,
          "kemrotool help: its usage on standard output, exit 0 (%d)" % code)
    names = []
    in_list = False
    for line in out.splitlines():
        if line == "commands:":
            in_list = True
        elif in_list and line.startswith("  "):
            names.append(line.split()[0])
    names = [name for name in names if name != "help"]
    check(len(names) >= 20, "kemrotool help lists its subcommands (%r)" % names)
    def one(name):
        for asked in ("--help", "-h"):
            code, out, err, written = run(name, asked)
            check(code == 0 and out.startswith("usage: kemrotool %s " % name) and
                  not written,
                  "%s %s: usage on standard output, exit 0, no file (%d, %r, %r, %r)" %
                  (name, asked, code, out[:100], err[-300:], written))
        code, out, err, written = run(name, "--no-such-option")
        check(code == 2 and out == "" and "usage: kemrotool %s " % name in err and not written,
              "%s --no-such-option: usage on standard error, exit 2 (%d, %r, %r)" %
              (name, code, err[-300:], written))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, names))
    # A value that looks like help is the option's value, not a request for help.
    code, out, err, written = run("pipeline", "/nonexistent/a.mp4", "--ms", "--help")
    check(code == 1 and out == "" and '"--help"' in err,
          "pipeline FILE --ms --help takes --help as the value of --ms (%d, %r)" % (code, err))
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
