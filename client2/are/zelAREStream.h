#pragma once

#include "client2/are/zelAREFormat.h"

#include <atomic>
#include <vector>

class zelARESink;

// What the sources below a node say of their streams, for the output driver: a queue whose
// sources are all paused waits, one whose sources were all stopped or sent elsewhere is let go.
struct zelAREStreamStates {
    bool playing = false;
    bool paused = false;
    bool halted = false;
    // The engine time at which a timed pause or play takes hold at the output (the latest of
    // the sources'); 0 when the state holds from now.
    zelInt64 stateAt = 0;
    // The sources' stops and seeks so far, summed: grows with each, also with one that came
    // and went between two looks.
    zelUInt64 cuts = 0;
};
class zelMutex;
class zelUserInterface;

// A node of the audio graph. The output driver pulls the root sink on its own thread; every node
// renders by asking its children for the same stretch and combining what they give. The
// presentation builds and changes the graph on its render thread: every structural change
// (children, routes, voices, lengths) takes the driver's lock, so it never overlaps a render pass.
// Offsets and flags are single values the render thread writes between passes.
//
// A voice is a 32-bit id of one channel of audio through the graph. The route table maps input
// voices to output voices; a node renders into the caller's voices that its table lists as outputs.
class zelAREStream {
public:
    virtual ~zelAREStream();
    zelAREStream(const zelAREStream&) = delete;
    zelAREStream& operator=(const zelAREStream&) = delete;

    // Stores the format (2 channels, 16 bits, 44100 Hz when none is given); 0 or -4.
    virtual int open(const zelAREFormat* format);
    virtual int setStartOffset(zelInt64 offset);
    virtual int setStopOffset(zelInt64 offset);
    // Renders `frames` frames from stream offset `position` into the caller's voices; a null
    // buffer is a voice without a target this pass. Returns the frames produced, never more than
    // asked. The output's offsets start at 0 with its timeline (again at each resynchronisation,
    // whose window starts at 0 too); a node that renders outside the timeline passes `untimed`.
    virtual zelUInt32 render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                             const zelUInt32* voiceIds, const zelUInt32* voiceFlags,
                             zelUInt8* const* voiceBuffers) = 0;
    virtual int setFormat(const zelAREFormat& format);
    virtual int addInput(zelAREStream* child);
    // Unlinks the child; the child's parent field is left as it was.
    virtual void removeInput(zelAREStream* child);
    // The first child whose object descriptor id equals the key.
    virtual zelAREStream* findInput(zelInt32 key) const;
    // inIds and outIds both given: pairs set or appended; one of them: ids appended with 0 on the
    // other side; neither: the table is emptied. 0, or -4 with the table unchanged.
    virtual int routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count);
    virtual void getVoices(const zelUInt32** inIds, const zelUInt32** outIds) const;
    virtual zelUInt32 getVoiceCount() const;
    virtual void setActive(bool active);
    // Adds what this node's streams say to `states`: a node asks its children.
    virtual void collectStates(zelAREStreamStates& states) const;
    // The object descriptor id of a source; 0 for other nodes.
    virtual zelInt32 getObjectId() const { return 0; }

    // The position of a render outside the output's timeline (a buffer recording its children):
    // a source's stream then goes on where it is, from its first unit's start on.
    static constexpr zelUInt64 untimed = ~zelUInt64(0);

    // Bit 0: the node owns its output voices and closes them on the root when destroyed.
    static constexpr zelUInt32 ownsVoices = 1;
    void setFlags(zelUInt32 flags) { m_flags = flags; }
    zelUInt32 getFlags() const { return m_flags; }

    bool isOpen() const { return m_opened; }
    zelARESink* getRoot() const { return m_root; }
    zelAREStream* getParent() const { return m_parent; }
    const std::vector<zelAREStream*>& getChildren() const { return m_children; }
    const zelAREFormat& getFormat() const { return m_format; }
    zelInt64 getStartOffset() const { return m_startOffset.load(std::memory_order_relaxed); }
    zelInt64 getStopOffset() const { return m_stopOffset.load(std::memory_order_relaxed); }
    bool isActive() const { return m_active.load(std::memory_order_relaxed); }
    zelUserInterface* getLog() const { return m_log; }

    // The driver's lock when the graph has a started driver, else null.
    zelMutex* getGraphLock() const;

protected:
    zelAREStream(zelARESink* root, zelUserInterface* log);
    void setRootToSelf(zelARESink* self) { m_root = self; }

    bool isOutputVoice(zelUInt32 voiceId) const;
    const std::vector<zelUInt32>& routeInputs() const { return m_routeIn; }
    const std::vector<zelUInt32>& routeOutputs() const { return m_routeOut; }
    void openStep(const zelAREFormat* format);
    // Forgets the pairs whose input is one of the ids (voices that were closed).
    void dropRouteInputs(const zelUInt32* ids, zelUInt32 count);

    zelAREFormat m_format{44100, 16, 2};

private:
    bool m_opened = false;
    zelARESink* m_root;
    zelAREStream* m_parent = nullptr;
    zelUInt32 m_flags = 0;
    std::vector<zelAREStream*> m_children;
    std::vector<zelUInt32> m_routeIn;
    std::vector<zelUInt32> m_routeOut;
    std::atomic<zelInt64> m_startOffset{0};
    std::atomic<zelInt64> m_stopOffset{0};
    std::atomic<bool> m_active{false};
    zelUserInterface* m_log;
};

// Holds the graph's lock (when it has one) for a structural change.
class zelAREGraphGuard {
public:
    explicit zelAREGraphGuard(const zelAREStream& stream);
    ~zelAREGraphGuard();
    zelAREGraphGuard(const zelAREGraphGuard&) = delete;
    zelAREGraphGuard& operator=(const zelAREGraphGuard&) = delete;

private:
    zelMutex* m_lock;
};
