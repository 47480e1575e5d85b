#pragma once

#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelEsChannel.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class zelClientSession;
class zelES_Descriptor;
class zelObjectDescriptorBase;
class zelPipelineFactory;
struct zelDmifChannelAddParams;

// One elementary stream of a stream object, from its ES descriptor to its channel.
struct zelStreamTableEntry {
    enum State : zelInt32 {
        accepted = 8,
        requested = 0,
        channelMade = 1,
        listedForDeletion = 3,
        fresh = 14,
    };

    zelUInt16 esId = 0;
    State state = fresh;
    bool upstream = false;
    bool dependent = false;
    zelUInt16 dependsOn = 0;
    zelUInt32 streamType = 0;
    zelES_Descriptor* descriptor = nullptr; // the object descriptor's
    std::unique_ptr<zelEsChannel> channel;
    zelUInt16 layer = 0;
    zelEsChannelInfo info;
};

// What the object asks the delivery for, per stream.
struct zelChannelRequest {
    zelUInt16 esId = 0;
    bool upstream = false;
    std::string url;
};

// The terminal's object for one object descriptor: a table with one entry per elementary
// stream it accepts, the channel-add request for the delivery, and one channel per confirmed
// stream. The master channel (the last base visual or audio stream) stands for the object where
// one channel must.
//
// Accepting a stream: an object descriptor stream always; a stream that depends on another
// only when that one is in the table; a base stream only when no base stream of its type is.
// The first stream refused ends the insertion.
//
// The table lock guards the table; the session calls in from its control tasks and from the
// delivery's confirms.
class zelStreamObject {
public:
    zelStreamObject(zelClientSession* session, std::unique_ptr<zelObjectDescriptorBase> descriptor,
                    zelPipelineFactory& factory, zelEngineClock& clock = zelSystemEngineClock());
    ~zelStreamObject();
    zelStreamObject(const zelStreamObject&) = delete;
    zelStreamObject& operator=(const zelStreamObject&) = delete;

    // Inserts the descriptor's ES descriptors in order up to the first refused one.
    int addEsDescriptors();
    // Takes the descriptors into the object descriptor and inserts each whose ES id is new, up
    // to the first refused one.
    int appendEsDescriptors(std::vector<std::unique_ptr<zelES_Descriptor>> descriptors);
    // Ends the streams of the ES ids, channels and all; the ES ids of those that had channels.
    std::vector<zelUInt16> removeStreams(const std::vector<zelUInt16>& esIds);
    // One request per accepted stream, in table order; those become requested.
    std::vector<zelChannelRequest> buildChannelRequests();
    // Makes and sets up a channel for every confirmed stream; 0, or 1 when one cannot be made.
    int attachChannels(const zelDmifChannelAddParams& confirm);
    // The delivery channel ids of the streams with channels, which become listed for deletion.
    std::vector<zelInt32> listChannels();
    // The ES ids of the streams with channels (the channel delete of a detach names them).
    std::vector<zelUInt16> channelEsIds();

    bool allIdle();
    void disableAll();
    void outputOff();
    void outputOn();
    void setPresenter(bool active, void* presenter);
    // The master channel's objectTypeIndication; 255 without one.
    zelUInt32 masterObjectType();
    // The picture area of a playing, paused or seeking master channel whose composer has not
    // ended; -1 otherwise.
    zelInt32 masterPictureArea();
    void setChannelInfo(zelUInt16 esId, const zelEsChannelInfo& info);
    zelEsChannel* findChannel(zelUInt16 esId);
    std::vector<zelEsChannel*> channels();
    zelUInt16 objectDescriptorId() const;
    zelInt32 entryCount();
    std::vector<zelStreamTableEntry::State> entryStates();

    zelObjectDescriptorBase* descriptor() const { return m_descriptor.get(); }
    zelClientSession* session() const { return m_session; }
    zelEsChannel* masterChannel() { return m_master; }
    zelPipelineComposer* composer() const { return m_composer.load(); }
    zelInt32 kind() const { return m_kind; }
    void setKind(zelInt32 kind) { m_kind = kind; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    // Selected while the session had no scene to ask how the object starts: the stream control
    // of the first scene starts it. Under the stream-table lock, as the selection.
    bool awaitsScene() const { return m_awaitsScene; }
    void setAwaitsScene(bool awaits) { m_awaitsScene = awaits; }
    void lock() { m_objectMutex.lock(); }
    void unlock() { m_objectMutex.unlock(); }

private:
    bool insert(zelES_Descriptor& descriptor);
    // The master channel and composer again, from the streams with channels.
    void chooseMaster();

    zelClientSession* const m_session;
    std::unique_ptr<zelObjectDescriptorBase> m_descriptor;
    zelPipelineFactory& m_factory;
    zelEngineClock& m_clock;
    std::recursive_mutex m_tableMutex;
    std::vector<std::unique_ptr<zelStreamTableEntry>> m_table;
    std::recursive_mutex m_objectMutex;
    zelInt32 m_kind = 0;
    bool m_selected = false;
    bool m_awaitsScene = false;
    // The master channel's composer; atomic, as the scene reads it without the stream-table
    // lock (zelStreamObjectManager::findComposer).
    std::atomic<zelPipelineComposer*> m_composer{nullptr};
    zelEsChannel* m_master = nullptr;
};
