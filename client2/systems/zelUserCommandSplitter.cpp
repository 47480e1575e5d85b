#include "client2/systems/zelUserCommandSplitter.h"

#include "client2/systems/zelUserCommandText.h"

#include <algorithm>

using namespace zel::usercommand;

std::vector<zelDmifChannelInfo>
zelUserCommandSplitter::split(const std::vector<zelDmifChannelInfo>& entries,
                              const DependentTest& isDependent) {
    // Asked before the lock: the test takes the session's stream-table lock, and the splitter's
    // own lock is never held while another is taken.
    std::vector<bool> follows(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i)
        follows[i] = isDependent && isDependent(entries[i].esId);
    std::vector<zelDmifChannelInfo> out;
    std::vector<zelDmifChannelInfo> dependents;
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zelDmifChannelInfo& entry = entries[i];
        const bool seek = hasWord(entry.getText(), "SEEK");
        const bool stop = hasWord(entry.getText(), "STOP");
        if (!seek && !stop && !hasWord(entry.getText(), "PAUSE") &&
            !hasWord(entry.getText(), "PLAY"))
            continue;
        m_meant.emplace(entry.esId, entry); // an ES id keeps its first entry
        // A stream on another's clock goes after the streams that lead: where it shares their
        // delivery session, their request has moved it already; where it does not (a server
        // may describe it apart from its clock), its own request is what moves it.
        std::vector<zelDmifChannelInfo>& list = follows[i] ? dependents : out;
        if (!seek && !stop) {
            list.push_back(entry);
            continue;
        }
        zelDmifChannelInfo pause = entry;
        pause.setText("PAUSE");
        list.push_back(pause);
        if (seek) {
            double seconds = 0.0;
            readSeconds(entry.getText(), seconds);
            zelDmifChannelInfo play = entry;
            play.setText(shortestText("PLAY", seconds).c_str());
            list.push_back(play);
        }
    }
    out.insert(out.end(), dependents.begin(), dependents.end());
    return out;
}

bool zelUserCommandSplitter::merge(zelDmifChannelList& confirm) {
    std::vector<zelDmifChannelInfo> meant;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        for (const zelDmifChannelInfo& entry : confirm.entries) {
            const auto known =
                std::find_if(meant.begin(), meant.end(),
                             [&entry](const zelDmifChannelInfo& m) { return m.esId == entry.esId; });
            if (known != meant.end()) {
                if (known->result == 0)
                    known->result = entry.result;
                continue;
            }
            const auto at = m_meant.find(entry.esId);
            if (at == m_meant.end())
                continue;
            meant.push_back(at->second);
            meant.back().result = entry.result;
            m_meant.erase(at);
        }
    }
    if (meant.empty())
        return false;
    confirm.entries = std::move(meant);
    return true;
}

void zelUserCommandSplitter::forget(const std::vector<zelDmifChannelInfo>& entries) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (const zelDmifChannelInfo& entry : entries)
        m_meant.erase(entry.esId);
}
