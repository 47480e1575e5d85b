#pragma once

// One line on the server's diagnostic output (standard error), for what an
// operator should hear about: a listener that keeps going after a failed
// accept, a session whose streams did not end in time. Not for the access
// log, which the server keeps switched off.
void zelServerLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
