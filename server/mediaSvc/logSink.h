#pragma once

#include "runtime/zelMutex.h"

#include <functional>
#include <string>

namespace zel::mediaSvc {

// Where the live sources write what an operator should hear about (dropped
// units, a silent board, stamps that jump). Lines go to the target when one
// is set and are discarded otherwise; writers may be on any thread.
class logSink {
public:
    using target = std::function<void(const std::string& line)>;

    void setTarget(target output);
    void write(const std::string& line);
    void printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    zelMutexObj m_lock;
    target m_target;
};

// The media server's one sink.
logSink& mediaServerLog();

} // namespace zel::mediaSvc
