#pragma once

#include "client2/are/zelAREStream.h"

#include <atomic>
#include <memory>

// An AudioBuffer node: its children render into one record voice (id 0) until the recording of
// the set length is full; while active it plays the recording into the caller's voices that its
// route table lists as outputs, once or in a loop. While inactive it plays silence and rewinds.
class zelAREBuffer : public zelAREStream {
public:
    zelAREBuffer(zelARESink* root, zelUserInterface* log);
    ~zelAREBuffer() override;

    int open(const zelAREFormat* format) override;
    zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                     const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                     zelUInt8* const* voiceBuffers) override;
    // The record voice ids and the route table's output ids.
    void getVoices(const zelUInt32** inIds, const zelUInt32** outIds) const override;
    // The record voices (one).
    zelUInt32 getVoiceCount() const override { return 1; }

    // A new length in seconds gets new zeroed recording buffers; the recording starts again in
    // either case. 0, or -4 with the buffers as they were.
    int setLength(float seconds);
    void setLoop(bool loop) { m_loop.store(loop, std::memory_order_relaxed); }

    zelUInt32 getFill() const { return m_fill; }
    zelUInt32 getSize() const { return m_size; }
    zelUInt32 getPlayPosition() const { return m_play; }
    bool isFull() const { return m_full; }

private:
    static constexpr zelUInt32 recordVoiceId = 0;
    static constexpr zelUInt32 recordVoiceFlags = 0;

    zelUInt32 m_fill = 0;
    zelUInt32 m_size = 0;
    std::unique_ptr<zelUInt8[]> m_record;
    std::unique_ptr<zelUInt8[]> m_scratch;
    zelUInt32 m_play = 0;
    std::atomic<bool> m_loop{false};
    bool m_full = false;
};
