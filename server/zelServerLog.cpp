/*
 * Formats into a fixed buffer, so a message over 511 characters is cut, then prints it prefixed.
 */
#include "server/zelServerLog.h"

#include <cstdarg>
#include <cstdio>

void zelServerLog(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "server: %s\n", line);
}
