#pragma once

#include "client2/PRESENTATION/zelPresenterSession.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The application session as the presenter sees it: counts the time ticks and the statistics
// requests. Shaped by the session's time tick and statistics view.
class PresenterSessionDouble : public zelPresenterSession {
public:
    void framePresented() override {
        const std::lock_guard<std::mutex> guard(orderLock);
        order += 'P';
    }
    void timeTick(zelInt64 milliseconds) override {
        lastTick.store(milliseconds);
        ticks.fetch_add(1);
        const std::lock_guard<std::mutex> guard(orderLock);
        order += 'T';
    }
    // 'P' for each frame told presented, 'T' for each tick, in their order.
    std::string calls() {
        const std::lock_guard<std::mutex> guard(orderLock);
        return order;
    }
    std::mutex orderLock;
    std::string order;
    void showStatistics() override { statistics.fetch_add(1); }
    bool followsTime() override { return followingTime.load(); }
    std::atomic<bool> followingTime{true};
    std::atomic<int> ticks{0};
    std::atomic<int> statistics{0};
    std::atomic<zelInt64> lastTick{-1};
};

// A visual composer as far as the presenter is concerned: it wakes the render thread when it
// presents a picture of the active channel.
class VisualComposerDouble {
public:
    explicit VisualComposerDouble(zelFrameWakeup& presenter) : m_presenter(presenter) {}
    void present() { m_presenter.wakeUp(); }

private:
    zelFrameWakeup& m_presenter;
};

class RecordingUserInterface : public zelUserInterface {
public:
    void log(const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// An output window without a window system: it records what it is asked and runs an optional
// hook inside the full-screen switch (where the control's window might report a display change).
class FakeWidget : public zelOffscreenWidget {
public:
    FakeWidget(zelInt32 width, zelInt32 height) : zelOffscreenWidget(width, height) {}
    int resize(zelInt32 width, zelInt32 height) override {
        record("resize " + std::to_string(width) + " " + std::to_string(height));
        return zelOffscreenWidget::resize(width, height);
    }
    int enterFullScreen() override {
        record("enterFullScreen");
        if (duringSwitch) {
            duringSwitch();
        }
        return 0;
    }
    int leaveFullScreen() override {
        record("leaveFullScreen");
        if (duringSwitch) {
            duringSwitch();
        }
        return 0;
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::function<void()> duringSwitch;

private:
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A clock the test moves: the presenter's frame loop reads it and its waits advance it.
class TestClock {
public:
    zelInt64 now() const { return m_now.load(); }
    void advance(zelInt64 ms) { m_now.fetch_add(ms); }

private:
    std::atomic<zelInt64> m_now{1000};
};
