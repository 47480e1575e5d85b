/*
 * Formats log lines and passes them to a replaceable target, one at a time under a lock.
 */
#include "server/mediaSvc/logSink.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zel::mediaSvc {

void logSink::setTarget(target output) {
    zelMutexGuard guard(m_lock);
    m_target = std::move(output);
}

void logSink::write(const std::string& line) {
    zelMutexGuard guard(m_lock);
    // Called with the lock held, so setTarget cannot swap the target in the middle of a line.
    if (m_target)
        m_target(line);
}

void logSink::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line;
    if (length > 0) {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        line.assign(text.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    write(line);
}

logSink& mediaServerLog() {
    static logSink sink;
    return sink;
}

} // namespace zel::mediaSvc
