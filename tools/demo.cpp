// `kemrotool demo`: a short tour of what the engine can do so far.

#include "runtime/zelMutex.h"
#include "runtime/zelUrl.h"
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

    const zelUrl url("RTSP://viewer@media.example:8554/live/cam1?res=high");
    std::printf("engine runtime: URL %s -> scheme \"%s\", user \"%s\", host \"%s\", port %u, "
                "path \"%s\", query \"%s\"\n",
                url.getUrl().getText(), url.getScheme().getText(), url.getUser().getText(),
                url.getHost().getText(), static_cast<unsigned>(url.getPort()),
                url.getPath().getText(), url.getQuery().getText());
    return 0;
}

const kemroCommandRegistrar registrar({"demo", "", "show what the engine can do so far", runDemo});

} // namespace
