#pragma once

#include "client2/are/zelAREStream.h"

#include <memory>
#include <vector>

// A node that mixes: it keeps a table of voices, each with a mixing buffer of 400 ms, lets its
// children render into the voices its route table lists as inputs (the active list), and mixes
// each group of active voices that share an output voice into the caller's buffer of that voice.
// A plain mix (and a switch) never forms groups; only the root sink mixes out.
class zelAREMix : public zelAREStream {
public:
    zelAREMix(zelARESink* root, zelUserInterface* log);
    ~zelAREMix() override;

    int open(const zelAREFormat* format) override;
    zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                     const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                     zelUInt8* const* voiceBuffers) override;
    int routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count) override;
    // Adds voices mixed into output voice 0, with ids from the root's counter; 0 or -4.
    virtual int addVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count);

    struct Voice {
        zelUInt32 id;
        zelUInt32 output;
        zelUInt32 flags;
        std::unique_ptr<zelUInt8[]> buffer;
    };
    struct Group {
        zelUInt32 output;
        zelUInt32 first; // index into the active list
        zelUInt32 count;
    };
    const std::vector<Voice>& getVoiceTable() const { return m_voices; }
    const std::vector<zelUInt32>& getActiveIds() const { return m_activeIds; }
    const std::vector<Group>& getGroups() const { return m_groups; }
    zelUInt32 getMixingBufferSize() const { return m_mixingBytes; }

protected:
    using MixingBuffers = std::vector<std::unique_ptr<zelUInt8[]>>;
    // Zeroed mixing buffers for `count` new voices, made before the graph's lock is taken: a
    // pass never waits for their allocation. 0 or -4 (then `buffers` is empty).
    int makeMixingBuffers(zelUInt32 count, MixingBuffers& buffers) const;
    // Adds `count` voices with the given outputs and the buffers made for them, keeping the
    // table ordered by output voice and id. Nothing is added on failure: 0 or -4.
    int insertVoices(const zelUInt32* ids, const zelUInt32* outputs, const zelUInt32* flags,
                     zelUInt32 count, MixingBuffers& buffers);
    zelUInt32 takeVoiceId();
    // Reserves the active list for every voice of the table, so rebuilding it cannot fail.
    int reserveActive(size_t voices);

    std::vector<Voice> m_voices;
    std::vector<zelUInt32> m_activeIds;
    std::vector<zelUInt32> m_activeFlags;
    std::vector<zelUInt8*> m_activeBuffers;
    std::vector<Group> m_groups;
    zelUInt32 m_mixingBytes = 0;
    zelUInt32 m_nextVoiceId = 1;
};

// A mix whose children the presentation mutes but one (an AudioSwitch).
class zelARESwitch : public zelAREMix {
public:
    using zelAREMix::zelAREMix;
};
