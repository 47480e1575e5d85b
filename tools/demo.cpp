// `kemrotool demo`: a short tour of what the engine can do so far.

#include "runtime/zelMutex.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <memory>

namespace {

int runDemo(int /*argc*/, char** /*argv*/) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    if (!mutex)
        return failWith("cannot create a mutex");
    std::printf("engine runtime: recursive mutex lock -> %d\n", mutex->lock(-1));
    mutex->unlock();
    return 0;
}

const kemroCommandRegistrar registrar({"demo", "", "show what the engine can do so far", runDemo});

} // namespace
