/*
 * Words a failure for the user and remembers what to blame it on. A new presentation resets the
 * record, and the first non-empty cause noted after that stays. Failures without a cause of their
 * own fall back on it.
 */
#include "control/session/zelFailureText.h"

namespace {
constexpr std::size_t shownLimit = 120;
} // namespace

std::string zelShownLocation(const std::string& location) {
    // Up to 120 bytes pass unchanged; 200 become the first 60, "...", the last 60 and " (200
    // characters)".
    if (location.size() <= shownLimit)
        return location;
    return location.substr(0, shownLimit / 2) + "..." +
           location.substr(location.size() - shownLimit / 2) + " (" +
           std::to_string(location.size()) + " characters)";
}

std::string zelFailureText(const std::string& text, const std::string& location,
                           const std::string& cause) {
    // Without a location the cause is dropped too, even if one was given.
    if (location.empty())
        return text;
    if (cause.empty())
        return text + ": " + zelShownLocation(location);
    return text + ": " + zelShownLocation(location) + " " + cause;
}

void zelFailureCauses::begin(const std::string& location) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_location = location;
    m_first.clear();
}

std::string zelFailureCauses::location() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_location;
}

void zelFailureCauses::note(const std::string& cause) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_first.empty())
        m_first = cause;
}

std::string zelFailureCauses::causeFor(const std::string& own) const {
    if (!own.empty())
        return own;
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_first;
}

std::string zelFailureCauses::describe(const std::string& text, const std::string& own) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // Reads the members directly: calling location() or causeFor() here would lock the
    // non-recursive mutex a second time on this thread.
    return zelFailureText(text, m_location, own.empty() ? m_first : own);
}
