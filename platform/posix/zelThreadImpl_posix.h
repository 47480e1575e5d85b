#pragma once

#include "runtime/zelThread.h"

#include <memory>

// A pthread running one entry function. What the running thread touches lives
// in a block it shares with the object, so the object may go first.
class zelThreadImpl_posix : public zelThread {
public:
    explicit zelThreadImpl_posix(int priorityType);
    ~zelThreadImpl_posix() override;
    zelThreadImpl_posix(const zelThreadImpl_posix&) = delete;
    zelThreadImpl_posix& operator=(const zelThreadImpl_posix&) = delete;

    int start(Entry entry, void* argument) override;
    int terminate() override;
    int setPriority(int priorityType) override;
    int getPriority() const override;
    int getState() const override;
    zelUInt32 getThreadId() const override;
    bool isFinished() const override;
    int suspend() override;
    int resume() override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
