#include "runtime/zelMutex.h"

zelMutexObj::zelMutexObj(const char* name) : m_impl(createMutex(name)) {}

zelMutexObj::~zelMutexObj() = default;

int zelMutexObj::lock(int timeoutMs) {
    return m_impl ? m_impl->lock(timeoutMs) : 3;
}

bool zelMutexObj::unlock() {
    return m_impl && m_impl->unlock();
}
