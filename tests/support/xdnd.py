"""Drops files on an X window as a drag-and-drop source would (the XDND protocol, version 5),
for checks whose X session has no program that drags: the source owns the XdndSelection, walks
the target through enter, position and drop, and answers its request for text/uri-list.

    from xdnd import drop_files
    accepted, finished = drop_files(":1", window_id, ["/tmp/a.mp4"], x, y)

Needs python3-xlib.
"""

import time
import urllib.parse

from Xlib import X, display as xdisplay, error as xerror, protocol
from Xlib.support import unix_connect

_path_socket = unix_connect._get_unix_socket


def _abstract_socket_first(address):
    """As libxcb does: the server's abstract socket before its file. Inside a network namespace
    the abstract one is the namespace's own server, while the file of the same display number
    may belong to a server elsewhere."""
    if not address.startswith("\0"):
        try:
            return _path_socket("\0" + address)
        except OSError:
            pass
    return _path_socket(address)


unix_connect._get_unix_socket = _abstract_socket_first


def _client_message(d, window, kind, data):
    event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom(kind),
                                         data=(32, list(data) + [0] * (5 - len(data))))
    window.send_event(event, event_mask=X.NoEventMask, propagate=False)
    d.flush()


def _wait(d, seconds, handle):
    """Runs HANDLE on each event until it answers something other than None, or SECONDS pass."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while d.pending_events():
            answer = handle(d.next_event())
            if answer is not None:
                return answer
        time.sleep(0.02)
    return None


def _aware(window, atom):
    try:
        aware = window.get_full_property(atom, X.AnyPropertyType)
    except xerror.XError:
        return None  # the window has gone
    return aware if aware is not None and len(aware.value) else None


def _aware_window_at(root, atom, x, y):
    """The window a drag source finds at root position (X, Y): the first window with XdndAware
    on the way down from the root (a top-level client, inside its window manager's frame)."""
    window = root
    while True:
        try:
            child = window.translate_coords(root, x, y).child
        except xerror.XError:
            return None
        if not child:
            return None
        if _aware(child, atom):
            return child
        window = child


def drop_files(display_name, target_id, paths, x, y, seconds=30.0):
    """Drops PATHS at root position (X, Y) on the window there that takes drops (or on the
    window TARGET_ID when no window at that point does). Returns (accepted, finished): whether
    the target said it would take the drop, and whether it said it was done with it."""
    d = xdisplay.Display(display_name)
    try:
        root = d.screen().root
        source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        atoms = {name: d.intern_atom(name) for name in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
            "XdndFinished", "XdndLeave", "XdndActionCopy", "text/uri-list")}
        target = _aware_window_at(root, atoms["XdndAware"], x, y)
        if target is None and target_id:
            target = d.create_resource_object("window", target_id)
        aware = _aware(target, atoms["XdndAware"]) if target is not None else None
        if aware is None:
            print("xdnd: no window takes drops at %d,%d (%r)" % (x, y, target), flush=True)
            return False, False
        version = min(5, int(aware.value[0]))
        uris = "".join("file://" + urllib.parse.quote(path) + "\r\n" for path in paths).encode()
        source.set_selection_owner(atoms["XdndSelection"], X.CurrentTime)
        d.flush()

        def answer_request(event):
            if event.type != X.SelectionRequest:
                return False
            requestor = event.requestor
            prop = event.property or event.target
            if event.target == atoms["text/uri-list"]:
                requestor.change_property(prop, atoms["text/uri-list"], 8, uris)
            else:
                prop = X.NONE
            notify = protocol.event.SelectionNotify(time=event.time, requestor=requestor,
                                                    selection=event.selection,
                                                    target=event.target, property=prop)
            requestor.send_event(notify)
            d.flush()
            return True

        _client_message(d, target, "XdndEnter",
                        [source.id, version << 24, atoms["text/uri-list"]])
        _client_message(d, target, "XdndPosition",
                        [source.id, 0, (x << 16) | y, X.CurrentTime, atoms["XdndActionCopy"]])

        def status(event):
            if answer_request(event):
                return None
            if event.type == X.ClientMessage and event.client_type == atoms["XdndStatus"]:
                return bool(event.data[1][1] & 1)
            return None

        accepted = bool(_wait(d, seconds, status))
        if not accepted:
            print("xdnd: %r did not accept the drop" % target, flush=True)
            _client_message(d, target, "XdndLeave", [source.id])
            return False, False
        _client_message(d, target, "XdndDrop", [source.id, 0, X.CurrentTime])

        def finished(event):
            if answer_request(event):
                return None
            if event.type == X.ClientMessage and event.client_type == atoms["XdndFinished"]:
                return True
            return None

        return True, bool(_wait(d, seconds, finished))
    finally:
        d.close()
