#pragma once

#include <QEvent>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// The notifications engine threads hand the control's window thread, as events posted to its
// window. A sent one (a message box, the statistics, the full-screen command) carries an answer
// slot its sender waits on: the handler fills it, and an event dropped unhandled (its window
// gone, the control closing) answers 0, so no sender is left waiting.
namespace zelControlEvents {

enum Type : int {
    downloadProgress = QEvent::User + 0x8001 - 0x8000, // a: the percentage
    downloadComplete,
    downloadCancelled,
    downloadFailed = QEvent::User + 0x8006 - 0x8000,
    messageBox = QEvent::User + 0x8007 - 0x8000,
    statistics,
    statusText,
    visualSize,
    playState,
    error,
    srcChange,
    logText,
    endOfStream,
    mediaCommand,
    mediaCondition,
    resizeView,
    contentSize,
    completeCommand, // the completion of the started media command
    fullScreen,      // the full-screen command sent from another thread
};

// What a sender waits on.
class Answer {
public:
    void set(int value)
    {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            if (m_done)
                return;
            m_done = true;
            m_value = value;
        }
        m_changed.notify_all();
    }
    // Answered already (while the control waited for its session, say).
    bool isDone()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_done;
    }
    int wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_value = 0;
};

class Event : public QEvent {
public:
    explicit Event(zelControlEvents::Type type) : QEvent(static_cast<QEvent::Type>(type)) {}
    ~Event() override
    {
        if (answer)
            answer->set(0);
    }
    Event* clone() const override { return new Event(*this); }

    int a = 0; // the message's first parameter
    int b = 0; // its second
    unsigned long number = 0;
    std::string text;
    std::string caption;
    std::string third;
    const void* data = nullptr; // a sent event's record, alive while its sender waits
    std::shared_ptr<Answer> answer;
};

inline bool isOurs(const QEvent* event)
{
    return event->type() >= static_cast<QEvent::Type>(downloadProgress) &&
           event->type() <= static_cast<QEvent::Type>(fullScreen);
}

} // namespace zelControlEvents
