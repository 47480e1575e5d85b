/*
 * Each call goes to the mutex that createMutex() made; if it made none, lock() returns 3 and the
 * others return false.
 */
#include "runtime/zelMutex.h"

zelMutexObj::zelMutexObj(const char* name) : m_impl(createMutex(name)) {}

zelMutexObj::~zelMutexObj() = default;

int zelMutexObj::lock(int timeoutMs) {
    return m_impl ? m_impl->lock(timeoutMs) : 3;
}

bool zelMutexObj::unlock() {
    return m_impl && m_impl->unlock();
}

bool zelMutexObj::lendTo(std::thread::id borrower) {
    return m_impl && m_impl->lendTo(borrower);
}

bool zelMutexObj::takeBack() {
    return m_impl && m_impl->takeBack();
}
