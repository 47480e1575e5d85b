#!/usr/bin/env python3
"""Keeps one ownership model: no counting of references by hand outside runtime/.

    scripts/check_refcounts.py [ROOT]

Shared objects live on `zelRefCounted` and are held through `zelRef` (both in runtime/), which
are the only code that calls `retain()` and `release()` on a count. Everywhere else in the
project's sources (tests, build trees and runtime/ aside) the check fails, one line per fault,
on

  - a call or definition of `retain()` or `release()`: a count taken or dropped by hand, or a
    `unique_ptr` let go where the receiver could take the `unique_ptr` itself;
  - a counter of references, holders or users stepped by hand (`++m_refCount`,
    `m_refs.fetch_sub(1)`, `--g_holders`);
  - a `delete this` outside a `lastReferenceReleased` override: an object counting its own end.

What is left on purpose is listed in ALLOWED below, each entry with its reason: operations
named `release` that free a decoder's, a device's or a buffer's resources rather than count,
and ownership handed over an interface that takes plain pointers. An entry that no longer
matches any line is a fault too, so the list stays as short as the code allows. Only the
standard library is used, so CI runs it as is.
"""

import os
import re
import sys

# Folders never looked at: the reference base's own home, the tests (which drive retain and
# release of the base directly) and build trees.
SKIPPED_TOP = {"runtime", "tests", "build"}
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".cxx")

RETAIN_RELEASE = re.compile(r"\b(retain|release)\(\)")
COUNTER_NAME = r"\w*(?:[Rr]efs?|[Rr]ef[Cc]ounts?|[Rr]eferences|[Hh]olders|[Hh]olds|[Uu]sers)\b"
HAND_COUNTER = re.compile(
    r"(?:\+\+|--)\s*(?:\w+(?:->|\.))*" + COUNTER_NAME
    + r"|\b" + COUNTER_NAME + r"\s*(?:\+\+|--|\+=|-=|\.fetch_add|\.fetch_sub)"
)
DELETE_THIS = re.compile(r"\bdelete\s+this\b")
# How far above a `delete this` the override that may say it is looked for.
OVERRIDE_REACH = 8
OVERRIDE = re.compile(r"\blastReferenceReleased\b")

# (path pattern, line pattern, reason). The path pattern is matched against the start of the
# path relative to the root (with "/" separators), the line pattern anywhere in the line.
ALLOWED = [
    # Operations named `release` that free resources, no count involved.
    (r"client2/decoders/audio/zelCelp(FrameDecoder\.h|AudioDecoder\.cpp)",
     r"virtual void release\(\) = 0|m_frames->release\(\)",
     "the CELP library's own release: frees its frame decoder's buffers"),
    (r"(client2/decoders/|client2/systems/zelDecodeStageBase\.cpp|fuzz/vdec_|tools/(vdec|demo|render)\.cpp"
     r"|bench/vdec_bench\.cpp)",
     r"int release\(\)|release\(\) override|::release\(\) \{|->release\(\)|decoder\.release\(\)",
     "zelStreamDecoder::release, the decoder interface's own operation before a decoder goes"),
    (r"(client2/engine/zelGraphicsEngine\.h|client2/gre/zelD3DRenderingEngine\.|client2/PRESENTATION/"
     r"zelPresenter\.cpp|bench/path_layer_bench\.cpp)",
     r"release\(\)",
     "zelGraphicsEngine::release, the graphics engine's own operation: frees the device and surfaces"),
    (r"(client2/gre/zelDirect(Draw|3D)\.|client2/gre/zelD3DRenderingEngine\.cpp|platform/gl/zelGLDevice\.h)",
     r"release\(\)",
     "zelDirectDraw::release and zelDirect3D::release, the device layer's own: free its surfaces"),
    (r"client2/od/zelBitBuffer\.", r"release\(\)",
     "zelBitBuffer::release, the bit buffer's own: frees the bytes it owns"),
    (r"m4ff/zelM4FFBitArray\.", r"release\(\)",
     "zelM4FFBitArray::release, the bit array's own: frees its buffer"),
    (r"client2/PRESENTATION/(zelGrabber\.h|zelPointerInputManager\.cpp)", r"release\(\)",
     "zelGrabber::release, the grabber's own: stops grabbing"),
    # Ownership handed over an interface that takes plain pointers.
    (r"client2/systems/zelComposers\.cpp", r"releaseUnit\(m_unit\.release\(\)\)",
     "zelComposerInterface::releaseUnit takes the unit back as a plain pointer"),
    (r"client2/PRESENTATION/zelRenderMaps\.h", r"m_table\.put\(node, value\.release\(\)\)",
     "the render maps own their values in the node-keyed pointer table, which stores plain pointers"),
    (r"client2/decoders/bifs/zelDecSFTypes\.cpp", r"field\.release\(\)",
     "a field the BIFS reader made passes from the reader's deleter to the Script node that owns it"),
    (r"client2/script/zelScriptClass\.cpp", r"view\.release\(\)",
     "a script view goes into the script engine object's private slot, freed by its finalizer"),
    (r"common/utils/zelSockMgrService\.h", r"handler\.release\(\)",
     "registerHandler takes a handler as a plain pointer; the socket service deletes it"),
    (r"platform/posix/zel(Mutex|ThreadSignal)Impl_posix\.cpp", r"return (mutex|signal)\.release\(\)",
     "createMutex and createThreadSignal hand a plain pointer to their caller"),
    (r"platform/posix/zelThreadImpl_posix\.cpp", r"handOver\.release\(\)",
     "the new thread's state goes through pthread_create's plain argument"),
    (r"platform/curl/zelInternetImpl_curl\.cpp", r"return (request|file)\.release\(\)",
     "the internet interface's open functions hand a plain pointer, closed through the interface"),
    (r"control/DUD4UdizozEngine\.cpp", r"postEvent\(m_window, event\.release\(\)\)",
     "Qt's postEvent takes the event over"),
    # Counts that are not references to an object.
    (r"client2/script/zelScriptRuntime\.cpp", r"g_users",
     "users of the script thread, counted to collect after the last: the thread lives to the end"),
    (r"client2/script/zelSMScriptObject\.cpp", r"g_holds",
     "holds of the script engine's installation: nothing is freed at zero"),
    # Self-deletion of COM's one reference base.
    (r"platform/com/zelUnknown\.h", r"delete this",
     "COM's own reference base (AddRef/Release), the control's objects' contract"),
]


def strip_comments(text):
    """Blanks // and /* */ comments (keeping line breaks) and the contents of string literals."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * max(0, min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(root):
    for directory, subdirs, files in os.walk(root):
        rel = os.path.relpath(directory, root).replace(os.sep, "/")
        if rel == ".":
            subdirs[:] = sorted(d for d in subdirs
                                if d not in SKIPPED_TOP and not d.startswith((".", "build")))
        else:
            subdirs[:] = sorted(d for d in subdirs if not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def findings(root):
    """(path, line number, line text, kind) of every hand-counting line, before the allowlist."""
    found = []
    for rel, path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            original = f.read().split("\n")
        code = strip_comments("\n".join(original)).split("\n")
        for index, line in enumerate(code):
            kind = None
            if RETAIN_RELEASE.search(line):
                kind = "retain()/release() outside runtime/"
            elif HAND_COUNTER.search(line):
                kind = "a reference counter stepped by hand"
            elif DELETE_THIS.search(line):
                above = code[max(0, index - OVERRIDE_REACH):index]
                if not any(OVERRIDE.search(earlier) for earlier in above):
                    kind = "delete this outside a lastReferenceReleased override"
            if kind:
                found.append((rel, index + 1, original[index].strip(), kind))
    return found


def check(root, allowed=None):
    """(faults, excused): fault lines, and (finding, reason) pairs the allowlist accepts."""
    allowed = ALLOWED if allowed is None else allowed
    compiled = [(re.compile(p), re.compile(l), reason) for p, l, reason in allowed]
    used = [False] * len(compiled)
    faults = []
    excused = []
    for rel, number, text, kind in findings(root):
        for i, (path_pattern, line_pattern, reason) in enumerate(compiled):
            if path_pattern.match(rel) and line_pattern.search(text):
                used[i] = True
                excused.append(((rel, number, text), reason))
                break
        else:
            faults.append(f"{rel}:{number}: {kind}: {text}")
    for i, (path_pattern, line_pattern, reason) in enumerate(compiled):
        if not used[i]:
            faults.append(f"allowlist entry matches nothing ({path_pattern.pattern}: "
                          f"{line_pattern.pattern}): take it out")
    return faults, excused


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults, excused = check(os.path.abspath(root))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_refcounts: {len(faults)} fault(s); shared objects go on zelRefCounted and "
              "zelRef, owned ones in unique_ptr", file=sys.stderr)
        return 1
    print(f"check_refcounts: no reference counted by hand outside runtime/ "
          f"({len(excused)} allowed line(s), {len(ALLOWED)} allowlist entries)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
