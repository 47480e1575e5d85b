#pragma once

#include "runtime/zelTypes.h"

// Root of the engine's object model. It carries the trace mask of its class,
// which a derived constructor copies from the trace registry; an object built
// before the log configuration is read keeps mask 0 and traces nothing.
class zelObject {
public:
    zelObject() = default;
    virtual ~zelObject() = default;

    virtual zelObject* self() { return this; }

    zelUInt8 getTraceMask() const { return m_traceMask; }
    void setTraceMask(zelUInt8 mask) { m_traceMask = mask; }

protected:
    zelObject(const zelObject&) = default;
    zelObject& operator=(const zelObject&) = default;

    zelUInt8 m_traceMask = 0;
};
