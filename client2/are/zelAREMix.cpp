/*
 * Lets child nodes render into a mixing buffer per voice, then sums groups of those voices into
 * the caller's buffers. addVoices() and insertVoices() grow the voice table, routeVoices() picks
 * the active voices from it, and render() works from the active lists alone, so a new voice stays
 * unheard until a route names it. open() comes before voices are added, because it sets the size
 * their buffers are made with.
 */
#include "client2/are/zelAREMix.h"

#include "client2/are/zelAREMixVoices.h"
#include "client2/are/zelARESink.h"

#include <algorithm>
#include <cstring>
#include <new>

zelAREMix::zelAREMix(zelARESink* root, zelUserInterface* log) : zelAREStream(root, log) {}

zelAREMix::~zelAREMix() = default;

// At 44100 Hz, 16-bit stereo, this gives 70560 bytes or 17640 frames. The product is taken in 64
// bits because high rates with wide samples would overflow 32.
int zelAREMix::open(const zelAREFormat* format) {
    openStep(format);
    // 400 ms at the node's format.
    m_mixingBytes = zelUInt32(zelUInt64(m_format.channels) * m_format.bits * m_format.rate * 400 / 8000);
    return 0;
}

zelUInt32 zelAREMix::takeVoiceId() {
    // Counting at the root keeps ids distinct among all nodes that share it. The counter is not
    // atomic, so addVoices() holds the graph guard while it takes ids.
    zelAREMix* counter = getRoot() != nullptr ? static_cast<zelAREMix*>(getRoot()) : this;
    return counter->m_nextVoiceId++;
}

int zelAREMix::reserveActive(size_t voices) {
    try {
        m_activeIds.reserve(voices);
        m_activeFlags.reserve(voices);
        m_activeBuffers.reserve(voices);
        m_groups.reserve(voices);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    return 0;
}

int zelAREMix::makeMixingBuffers(zelUInt32 count, MixingBuffers& buffers) const {
    buffers.clear();
    try {
        buffers.reserve(count);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    for (zelUInt32 i = 0; i < count; ++i) {
        std::unique_ptr<zelUInt8[]> buffer(new (std::nothrow) zelUInt8[m_mixingBytes]);
        if (!buffer) {
            buffers.clear();
            return zel::are::outOfMemory;
        }
        // One call, where a value-initialised array is cleared a byte at a time by builds
        // that do not optimise it into one (the sanitizers' builds among them).
        std::memset(buffer.get(), 0, m_mixingBytes);
        // Cannot throw: the room was reserved above.
        buffers.push_back(std::move(buffer));
    }
    return 0;
}

int zelAREMix::insertVoices(const zelUInt32* ids, const zelUInt32* outputs, const zelUInt32* flags,
                            zelUInt32 count, MixingBuffers& buffers) {
    if (buffers.size() < count)
        return zel::are::outOfMemory;
    // Everything that needs memory is reserved before the first voice goes in, so a failure leaves
    // the table as it was.
    try {
        m_voices.reserve(m_voices.size() + count);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    if (reserveActive(m_voices.size() + count) != 0)
        return zel::are::outOfMemory;
    for (zelUInt32 i = 0; i < count; ++i)
        m_voices.push_back(
            Voice{ids[i], outputs[i], flags != nullptr ? flags[i] : 0, std::move(buffers[i])});
    // Ordered by output voice, then id, so that each output's voices form one group.
    std::stable_sort(m_voices.begin(), m_voices.end(), [](const Voice& a, const Voice& b) {
        // Voices given as (output 1, id 3), (0, 5), (0, 2) end up as (0, 2), (0, 5), (1, 3).
        // Sorting moves only the owning pointers, so the raw pointers in m_activeBuffers stay
        // valid.
        return a.output != b.output ? a.output < b.output : a.id < b.id;
    });
    return 0;
}

int zelAREMix::addVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) {
    MixingBuffers buffers;
    if (makeMixingBuffers(count, buffers) != 0)
        return zel::are::outOfMemory;
    std::vector<zelUInt32> outputs;
    try {
        outputs.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    const zelAREGraphGuard guard(*this);
    for (zelUInt32 i = 0; i < count; ++i)
        ids[i] = takeVoiceId();
    return insertVoices(ids, outputs.data(), flags, count, buffers);
}

int zelAREMix::routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count) {
    const zelAREGraphGuard guard(*this);
    const int result = zelAREStream::routeVoices(inIds, outIds, count);
    if (result != 0)
        return result;
    const std::vector<zelUInt32>& inputs = routeInputs();
    // Reserved before the lists are cleared, so a failure here keeps the former active list.
    if (reserveActive(std::max(inputs.size(), m_voices.size())) != 0)
        return zel::are::outOfMemory;
    m_activeIds.clear();
    m_activeFlags.clear();
    m_activeBuffers.clear();
    for (zelUInt32 input : inputs) {
        const auto it = std::find_if(m_voices.begin(), m_voices.end(),
                                     [input](const Voice& v) { return v.id == input; });
        if (it == m_voices.end())
            continue;
        // The three lists run in parallel: one index means the same voice in each, as render()
        // hands them to the children with a single count.
        m_activeIds.push_back(it->id);
        m_activeFlags.push_back(it->flags);
        m_activeBuffers.push_back(it->buffer.get());
    }
    // Groups hold indexes into the active list, so those made for the old list no longer fit.
    m_groups.clear();
    return 0;
}

zelUInt32 zelAREMix::render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                            const zelUInt32* voiceIds, const zelUInt32* /*voiceFlags*/,
                            zelUInt8* const* voiceBuffers) {
    // The caller's buffers are left untouched on this path.
    if (getChildren().empty() || m_activeIds.empty())
        return 0;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame == 0)
        return 0;
    // The mixing buffers hold 400 ms; a longer request is served in part.
    frames = std::min(frames, m_mixingBytes / bytesPerFrame);
    const zelUInt32 bytes = frames * bytesPerFrame;
    // A voice whose node renders nothing this pass must not replay an earlier pass.
    for (zelUInt8* buffer : m_activeBuffers)
        std::memset(buffer, 0, bytes);
    zelUInt32 produced = 0;
    for (zelAREStream* child : getChildren()) {
        const zelUInt32 result =
            child->render(position, frames, zelUInt32(m_activeIds.size()), m_activeIds.data(),
                          m_activeFlags.data(), m_activeBuffers.data());
        // The longest child decides: 300 and 512 frames out of 512 give 512. A count above the
        // request is cut to it.
        produced = std::max(produced, std::min(result, frames));
    }
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (voiceBuffers[j] == nullptr)
            continue;
        for (const Group& group : m_groups) {
            if (group.output != voiceIds[j])
                continue;
            // mixVoices() overwrites the output instead of adding to it, so all voices of one
            // output have to be in a single group. A group with first 2 and count 3 mixes active
            // voices 2 to 4.
            zelUInt8* const output = voiceBuffers[j];
            zel::are::mixVoices(bytes, group.count, m_activeBuffers.data() + group.first, 1, &output);
        }
    }
    return produced;
}
