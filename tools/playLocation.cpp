/*
 * Shortens a location for display: up to 120 bytes pass unchanged, a longer one keeps its first
 * and last 60 and states its full length.
 */
#include "tools/playLocation.h"

namespace kemroplay {

namespace {
constexpr std::size_t shownLimit = 120;
} // namespace

std::string shownLocation(const std::string& location) {
    if (location.size() <= shownLimit)
        return location;
    return location.substr(0, shownLimit / 2) + "..." +
           location.substr(location.size() - shownLimit / 2) + " (" +
           std::to_string(location.size()) + " characters)";
}

} // namespace kemroplay
