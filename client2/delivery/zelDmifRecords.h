#pragma once

#include "runtime/zelString.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <string>
#include <vector>

class zelDeliveryStream;

// The parameter records of the five delivery primitives. The client session fills one, hands it to
// its delivery session, and gets the very same record back in the confirm with the results filled
// in; the records stay the client session's throughout. Every record starts with the call id that
// matches a confirm to its request.
struct zelDmifRecordHead {
    zelUInt32 callId = 0;
    zelInt32 word1 = 0;
    zelInt32 word2 = 0;
};

// One elementary stream the service announced.
struct zelDmifStreamItem {
    // Kinds of payload format.
    enum Kind : zelInt32 { other = 0, mpeg4Generic = 1, mp4vEs = 2, mp4Bifs = 3, mp4Od = 4 };

    zelDmifStreamItem(zelUInt32 esId, zelInt32 kind, zelInt32 aggregateControl, double duration,
                      const zelUInt8* config, zelUInt32 configLength);

    zelUInt32 esId;
    zelInt32 kind;
    zelInt32 aggregateControl;
    zelInt32 reserved = 0;
    double duration; // seconds: the end of the media's play range
    std::vector<zelUInt8> config;
};

// Service attach: the address in, the initial object descriptor and the streams out.
struct zelDmifAttachParams {
    zelUInt32 callId = 0;
    zelInt32 word = 0;
    zelString url;
    zelUInt32 serial = 0;
    std::vector<zelUInt8> iod;
    zelInt32 result = 0;
    std::vector<std::unique_ptr<zelDmifStreamItem>> streams;
    zelInt32 noScene = 0;
    // When result is not 0: what is wrong with the location, in words that follow it ("is a
    // directory", "cannot be reached (Connection refused)"); empty when the delivery cannot tell.
    std::string cause;

    // 1 for no bytes; else copies them and answers 0.
    int setIod(const zelUInt8* bytes, zelUInt32 length);
    zelUInt32 getIodLength() const { return static_cast<zelUInt32>(iod.size()); }
};

// One stream of a channel add: what the client asks for and what the delivery gives back.
struct zelDmifChannelAddEntry {
    zelUInt16 esId = 0;
    // An RTSP control URL, or a URL containing "data:application/mpeg4".
    zelString url;
    zelInt32 esIdEcho = 0; // the ES id again when the channel was set up
    zelInt32 result = -1;  // -1 pending, 0 done, else a delivery error code
    // The source of the stream's units, the delivery's; null until the channel is set up.
    zelDeliveryStream* stream = nullptr;
};

struct zelDmifChannelAddParams : zelDmifRecordHead {
    std::vector<zelDmifChannelAddEntry> entries;
    zelInt32 trailer = 0;
    zelInt32 getCount() const { return static_cast<zelInt32>(entries.size()); }
};

// One entry of a channel delete (and the detach record's shape).
struct zelDmifCommandStatus {
    zelUInt32 esId = 0;
    zelUInt8 flag = 0;
    zelInt32 result = 1;
};

// Channel delete: the channels by ES id, each with its result.
struct zelDmifChannelIdArray : zelDmifRecordHead {
    explicit zelDmifChannelIdArray(zelInt32 count = 0);
    std::vector<zelDmifCommandStatus> entries;
    zelInt32 getCount() const { return static_cast<zelInt32>(entries.size()); }
};

// The session a service detach is for.
struct zelDmifDetachEntry {
    explicit zelDmifDetachEntry(void* session) : session(session) {}
    void* session;
    zelUInt8 flag = 0;
    zelInt32 result = 1;
};

// Service detach. The delivery empties the entries before it confirms.
struct zelDmifDetachParams : zelDmifRecordHead {
    std::vector<zelDmifDetachEntry> entries;
    zelInt32 getCount() const { return static_cast<zelInt32>(entries.size()); }
};

// One stream of a user command: its ES id, delivery channel and command text ("PLAY 10.5 - 20",
// "PAUSE", "STOP"), and the result of the command for it.
struct zelDmifChannelInfo {
    static constexpr zelInt32 maxText = 128;

    zelDmifChannelInfo() = default;
    zelDmifChannelInfo(const zelDmifChannelInfo& other) { *this = other; }
    zelDmifChannelInfo& operator=(const zelDmifChannelInfo& other);

    // Keeps at most 128 characters.
    void setText(const char* text);
    const char* getText() const { return text; }

    zelUInt16 esId = 0;
    zelInt32 channelId = 0;
    char text[maxText + 1] = {};
    zelInt32 textLength = 0;
    zelInt32 result = 1;
};

// A user command: one entry per stream.
struct zelDmifChannelList : zelDmifRecordHead {
    zelDmifChannelList() = default;
    zelDmifChannelList(zelUInt32 callId, zelInt32 word1, zelInt32 word2, zelInt32 count);

    // Replaces the entries by count fresh ones: 0, or 20006 when memory runs out.
    int resize(zelInt32 count);
    zelDmifChannelInfo* at(zelInt32 index) {
        return index >= 0 && index < getCount() ? &entries[index] : nullptr;
    }
    zelInt32 getCount() const { return static_cast<zelInt32>(entries.size()); }

    std::vector<zelDmifChannelInfo> entries;
};
