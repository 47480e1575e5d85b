#pragma once

#include "client2/delivery/zelDmifRecords.h"
#include "runtime/zelTypes.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Rewrites a session's user commands into what the delivery takes (PLAY, PAUSE and STOP) and
// its confirms back into what the session meant. A seek goes out as "PAUSE" then "PLAY t" for
// the same stream, a stop as "PAUSE"; streams that run on another stream's clock follow the
// streams they run on, so that the delivery, which sends one request per delivery session,
// moves a shared session by its leading stream and a dependent's own session by the dependent.
// What was meant is remembered per ES id until its confirm.
//
// The sending control task and the confirm on a delivery thread both use it: one lock guards it.
class zelUserCommandSplitter {
public:
    // Whether the stream of an ES id runs on another stream's clock.
    using DependentTest = std::function<bool(zelUInt16 esId)>;

    // The entries to send instead of these; empty when the command goes out unchanged.
    std::vector<zelDmifChannelInfo> split(const std::vector<zelDmifChannelInfo>& entries,
                                          const DependentTest& isDependent);
    // Puts the remembered entries of the confirm's ES ids in place of its entries (each with
    // the first non-zero result of its ES); false when none was remembered.
    bool merge(zelDmifChannelList& confirm);
    // Forgets what was remembered for these entries' ES ids (their command was refused).
    void forget(const std::vector<zelDmifChannelInfo>& entries);

private:
    std::mutex m_mutex;
    std::map<zelUInt16, zelDmifChannelInfo> m_meant;
};
