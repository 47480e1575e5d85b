#pragma once

// The log sink the application session hands to the engines: printf-style texts that reach the
// host as log events. The player control implements it.
class zelUserInterface {
public:
    virtual ~zelUserInterface() = default;
    virtual void log(const char* format, ...) = 0;
};
