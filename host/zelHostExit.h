#pragma once

// The player program's exit. Qt's D-Bus connection thread is started as soon as the first window
// is built, bus or no bus (Qt's accessibility bridge and the menu bar's global-menu probe both
// look for the session bus), and is ended only among the exit's clean-ups, whose wait returns
// once the thread has left its event loop: the thread then still takes down its thread-specific
// data (its event loop's context among it) while the exit goes on. A leak check at the exit that
// meets it half-way cannot read what only that thread still points to, and reports it as lost.
// The program therefore lets its exit wait until that thread has gone.

namespace zelHostExit {

// The name Qt's D-Bus connection thread bears, as the kernel keeps it.
constexpr char qtBusThreadName[] = "QDBusConnection";

// True once no thread of this process bears name (compared as the kernel keeps thread names: at
// most their first 15 characters); false when one still does after about maxMs milliseconds.
bool awaitThreadGone(const char* name, int maxMs);

// Makes the process's exit wait (at most 5 s) until Qt's D-Bus connection thread has gone. To be
// called before the application object is made: the wait, an exit handler, then runs after Qt's
// own clean-ups and before the handlers that come last at an exit (the leak checker's among them).
void awaitQtBusThreadAtExit();

} // namespace zelHostExit
