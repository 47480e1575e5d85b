/*
 * Records what the child nodes render into one block of memory and plays that block back into the
 * caller's output voices. render() does both in one call: it first extends the recording at
 * m_fill, then picks the stretch at m_play and copies it out. Both positions and m_size are byte
 * counts in whole frames. setLength() has to follow open(), which sets the size to 0 and supplies
 * the format that the length is worked out from.
 */
#include "client2/are/zelAREBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

zelAREBuffer::zelAREBuffer(zelARESink* root, zelUserInterface* log) : zelAREStream(root, log) {}

zelAREBuffer::~zelAREBuffer() = default;

int zelAREBuffer::open(const zelAREFormat* format) {
    const int result = zelAREStream::open(format);
    m_size = 0;
    m_fill = 0;
    m_play = 0;
    return result;
}

void zelAREBuffer::getVoices(const zelUInt32** inIds, const zelUInt32** outIds) const {
    // Static because the caller keeps a pointer to it after the call returns.
    static const zelUInt32 recordIds[1] = {recordVoiceId};
    if (inIds != nullptr)
        *inIds = recordIds;
    if (outIds != nullptr)
        zelAREStream::getVoices(nullptr, outIds);
}

int zelAREBuffer::setLength(float seconds) {
    const zelAREGraphGuard guard(*this);
    const zelUInt32 bitsTimesChannels = zelUInt32(m_format.bits) * m_format.channels;
    const float current =
        bitsTimesChannels == 0 || m_format.rate == 0
            ? 0.0f
            : float(m_size) * 8.0f / float(bitsTimesChannels) * 1000.0f / float(m_format.rate) * 0.001f;
    if (current != seconds) {
        // 125 * 0.001 is the eighth that turns bits into bytes: 1 second of 16-bit stereo at 44100
        // Hz gives 32 * 44100 / 8 = 176400.
        const float wanted = float(bitsTimesChannels) * float(m_format.rate) * seconds * 125.0f * 0.001f;
        // A negative, NaN or huge length becomes 0, since converting a float outside the integer's
        // range is undefined.
        zelUInt32 size = wanted > 0.0f && wanted < 4.0e9f ? zelUInt32(wanted) : 0;
        // Whole frames, so that playing and wrapping never split a frame.
        const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
        if (bytesPerFrame != 0)
            size -= size % bytesPerFrame;
        std::unique_ptr<zelUInt8[]> record(new (std::nothrow) zelUInt8[size]);
        std::unique_ptr<zelUInt8[]> scratch(new (std::nothrow) zelUInt8[size]);
        if (!record || !scratch)
            return zel::are::outOfMemory;
        // Cleared with one call each, not a byte at a time as unoptimised builds clear a
        // value-initialised array.
        std::memset(record.get(), 0, size);
        std::memset(scratch.get(), 0, size);
        m_record = std::move(record);
        m_scratch = std::move(scratch);
        m_size = size;
    }
    m_fill = 0;
    m_play = 0;
    m_full = false;
    return 0;
}

zelUInt32 zelAREBuffer::render(zelUInt64 /*position*/, zelUInt32 frames, zelUInt32 voiceCount,
                               const zelUInt32* voiceIds, const zelUInt32* /*voiceFlags*/,
                               zelUInt8* const* voiceBuffers) {
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame == 0)
        return 0;
    const zelUInt32 bytes = frames * bytesPerFrame;
    bool looping = m_loop.load(std::memory_order_relaxed);

    if (m_fill < m_size) {
        if (!getChildren().empty()) {
            // With 4-byte frames, 400 bytes left and 256 frames asked, only 100 frames are
            // recorded.
            const zelUInt32 wanted = std::min((m_size - m_fill) / bytesPerFrame, frames);
            zelUInt8* const target = m_record.get() + m_fill;
            zelUInt32 got = 0;
            for (zelAREStream* child : getChildren())
                got = child->render(untimed, wanted, 1, &recordVoiceId, &recordVoiceFlags, &target);
            // Never past what was asked, which is never past the recording's end.
            m_fill += std::min(got, wanted) * bytesPerFrame;
        }
        // No wrapping before the recording is full: playback stops at m_fill and silence follows.
        if (m_fill < m_size)
            looping = false;
    }

    const zelUInt8* from = nullptr;
    zelUInt32 length = 0;
    zelUInt32 zeros = 0;
    // The size test also keeps the modulo below from dividing by zero.
    if (!isActive() || m_size == 0) {
        zeros = bytes;
        m_play = 0;
    } else {
        const zelUInt32 available = m_fill > m_play ? m_fill - m_play : 0;
        if (available >= bytes) {
            from = m_record.get() + m_play;
            length = bytes;
            m_play = (m_play + bytes) % m_size;
        } else if (looping) {
            // With m_size 1000, m_play 900 and 300 bytes asked, the last 100 bytes and the first
            // 200 are joined in m_scratch and m_play becomes 200. Limiting wrap to m_play keeps
            // the joined length within m_size, which is all m_scratch holds; the rest is silence.
            zelUInt32 wrap = bytes - available;
            if (wrap > m_play) {
                zeros = wrap - m_play;
                wrap = m_play;
            }
            std::memcpy(m_scratch.get(), m_record.get() + m_play, available);
            std::memcpy(m_scratch.get() + available, m_record.get(), wrap);
            from = m_scratch.get();
            length = available + wrap;
            m_play = wrap;
        } else {
            from = m_record.get() + m_play;
            length = available;
            zeros = bytes - available;
            m_play = (m_play + available) % m_size;
        }
    }
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (voiceBuffers[j] == nullptr || !isOutputVoice(voiceIds[j]))
            continue;
        // `from` is null while inactive, and memcpy must not get a null pointer.
        if (length > 0)
            std::memcpy(voiceBuffers[j], from, length);
        std::memset(voiceBuffers[j] + length, 0, zeros);
    }
    if (m_fill >= m_size)
        m_full = true;
    // Padding silence is not counted.
    return length / bytesPerFrame;
}
