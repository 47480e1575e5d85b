#pragma once

#include "runtime/zelTypes.h"

#include <cstdint>

class zelObject;

// Walks over keys or values of a container. nextElement past the end returns
// the enumeration's end value (-1 for keys, null for pointers).
class zelEnumerationInt32 {
public:
    virtual ~zelEnumerationInt32() = default;
    virtual bool hasMoreElements() = 0;
    virtual zelInt32 nextElement() = 0;
};

class zelEnumeration {
public:
    virtual ~zelEnumeration() = default;
    virtual bool hasMoreElements() = 0;
    virtual zelObject* nextElement() = 0;
};

class zelEnumerationPvoid {
public:
    virtual ~zelEnumerationPvoid() = default;
    virtual bool hasMoreElements() = 0;
    virtual void* nextElement() = 0;
};

// Keys that are pointers: the pointer's value, -1 past the end.
class zelEnumerationIntPtr {
public:
    virtual ~zelEnumerationIntPtr() = default;
    virtual bool hasMoreElements() = 0;
    virtual std::intptr_t nextElement() = 0;
};
