/*
 * Tries the display in a forked child and turns the outcome into a verdict and a reason. The child
 * builds a QGuiApplication and sends Qt's warnings through a pipe; the parent collects them until
 * the pipe closes or the deadline passes, then reaps the child. Exit status 0 means usable, and
 * the collected text matters only otherwise.
 */
#include "host/zelDisplayCheck.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

// The child's end of the pipe its messages go through.
int g_reportFd = -1;

// Continues after partial writes and interrupted calls; on another failure the rest of the message
// is dropped.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Qt's warnings and its fatal message, one line each; the fatal one ends the child at once,
// before Qt aborts it.
void reportMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug and info texts are left out so that they cannot become the first line, which the
    // parent gives as the reason.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QByteArray line = message.toLocal8Bit();
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    line.append('\n');
    writeAll(g_reportFd, line.constData(), static_cast<std::size_t>(line.size()));
    if (type == QtFatalMsg)
        ::_exit(1);
}

// Turns an abort into a plain exit with status 1. _exit() may be called from a signal handler and
// skips the exit handlers inherited from the parent.
void endQuietly(int) { ::_exit(1); }

[[noreturn]] void tryDisplay(int argc, char** argv, int reportFd)
{
    g_reportFd = reportFd;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGABRT, endQuietly);
    // What the window system's libraries print of their own goes nowhere.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    qInstallMessageHandler(reportMessage);
    // Qt may remove arguments it recognises from count and argv. This happens in the child's copy
    // of the memory, so the parent's arguments stay whole.
    int count = argc;
    const QGuiApplication application(count, argv);
    // Nothing of this process's clean-up is wanted: the check is over.
    ::_exit(0);
}

std::string firstLine(const std::string& text)
{
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace

zelDisplayCheck zelCheckDisplay(int argc, char** argv, int waitMs)
{
    zelDisplayCheck check;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        check.usable = true; // nothing to ask with: the program's own application tells
        return check;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        tryDisplay(argc, argv, fds[1]);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        // Without a child there is no verdict, so the program goes on as if the pipe had failed.
        check.usable = true;
        return check;
    }
    std::string said;
    bool timedOut = false;
    // A steady clock keeps the deadline unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The read reports the end once every write end is closed, which is why the parent closed its
    // own copy above.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd entry{fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that ran out or failed goes back to the top, where the time left decides.
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the child has gone
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // Killed first, since the waitpid() below would otherwise block on a child that is still
    // stuck.
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        check.reason = "the display does not answer within " + std::to_string(waitMs / 1000) + " s";
        return check;
    }
    // A child ended by a signal also counts as unusable.
    check.usable = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!check.usable)
        check.reason = said.empty() ? std::string("Qt cannot open a window there") : firstLine(said);
    return check;
}

std::string zelDisplayFailureLine(const char* program, const zelDisplayCheck& check)
{
    std::string named;
    // Unset and empty variables are skipped: with QT_QPA_PLATFORM=xcb and DISPLAY=:99 the line
    // holds "(QT_QPA_PLATFORM=xcb, DISPLAY=:99)".
    for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        named += std::string(named.empty() ? "" : ", ") + variable + "=" + value;
    }
    return std::string(program) + ": cannot open the display" +
           (named.empty() ? std::string() : " (" + named + ")") + ": " + check.reason;
}
