#include "client2/delivery/file/zelFileDeliverySession.h"

#include "client2/delivery/zelDeliveryErrors.h"
#include "client2/delivery/zelDmifRecords.h"
#include "client2/delivery/zelLocationCause.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The sink owns what it is given and may read a few bytes past the unit.
constexpr zelUInt32 slackBytes = 3;

zelInt64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// In two parts, so that a time near the top of its range does not overflow.
zelInt64 toMs(zelUInt64 time, zelUInt32 timeScale) {
    return static_cast<zelInt64>(time / timeScale * 1000 + time % timeScale * 1000 / timeScale);
}

// The payload format a stream would have on the network, by its decoder configuration.
zelInt32 streamKindOf(const zelM4FFDecoderConfigDescriptor* config) {
    if (config == nullptr)
        return zelDmifStreamItem::other;
    switch (config->getStreamType()) {
    case 1:
        return zelDmifStreamItem::mp4Od;
    case 3:
        return zelDmifStreamItem::mp4Bifs;
    case 4:
        if (config->getObjectTypeIndication() == 32)
            return zelDmifStreamItem::mp4vEs;
        return zelDmifStreamItem::mpeg4Generic;
    default:
        return zelDmifStreamItem::mpeg4Generic;
    }
}

// The leading word of a user command and the start time after it ("PLAY 10.5 - 20"; no time
// gives -1).
struct command {
    enum class word { play, pause, stop, other } what = word::other;
    double from = -1.0;
};

command parseCommand(const char* text) {
    command parsed;
    const struct {
        const char* text;
        command::word what;
    } words[] = {{"PLAY", command::word::play},
                 {"PAUSE", command::word::pause},
                 {"STOP", command::word::stop}};
    for (const auto& w : words) {
        const std::size_t length = std::strlen(w.text);
        if (std::strncmp(text, w.text, length) != 0 ||
            (text[length] != '\0' && text[length] != ' '))
            continue;
        parsed.what = w.what;
        if (w.what == command::word::play && text[length] == ' ') {
            char* end = nullptr;
            const double from = std::strtod(text + length + 1, &end);
            if (end != text + length + 1 && from >= 0.0)
                parsed.from = from;
        }
        break;
    }
    return parsed;
}

} // namespace

// A channel's stream. A unit goes to the sink through the sink link, which holds its lock for
// the call: a channel clears its sink through that link (the stream may be gone by then), so once
// it has, the sink is never called again.
class zelFileDeliverySession::stream : public zelDeliveryStream {
public:
    void hand(std::unique_ptr<zelUInt8[]> bytes, zelUInt32 size,
              const zelDeliveryTimeRecord& time) {
        deliver(std::move(bytes), size, time, 0);
    }
};

struct zelFileDeliverySession::track {
    zelUInt16 esId = 0;
    // The track whose clock this one runs on, as the file's object descriptors name it; 0 for
    // its own.
    zelUInt16 clockEsId = 0;
    std::unique_ptr<zelM4FFTrackReader> reader;
    stream out;
    zelUInt32 timeScale = 1000;
    bool playing = false;
    bool atEnd = false;
    // The next sample, read ahead: its bytes and times in ms.
    std::unique_ptr<zelUInt8[]> next;
    zelUInt32 nextSize = 0;
    zelInt64 nextDts = 0;
    zelInt64 nextCts = 0;
    // The wall time (steady ms) at which the media time originMs is due.
    zelInt64 originWall = 0;
    zelInt64 originMs = 0;
    zelInt64 positionMs = 0; // where a held flow stands
    // Where the last play from a given time asked to start (seconds; -1 none since the add or
    // the last stop): units before it come only for those after it that need them.
    double playStart = -1.0;
    zelUInt64 sent = 0;
};

zelFileDeliverySession::zelFileDeliverySession(zelDMIFInstanceObserver* observer,
                                               zelFileDeliveryOptions options)
    : m_observer(observer), m_options(options) {
    m_thread = std::thread([this] { loop(); });
}

zelFileDeliverySession::~zelFileDeliverySession() {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Requests never confirmed are confirmed now, on this thread, as failures.
    std::deque<job> outstanding;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        outstanding.swap(m_jobs);
    }
    for (job& work : outstanding)
        work.fail();
    // The channels let go of their streams before the session's end; the streams go first.
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_tracks.clear();
    m_file.reset();
}

std::string zelFileDeliverySession::pathOf(const std::string& address) {
    const std::string scheme = "file://";
    return address.compare(0, scheme.size(), scheme) == 0 ? address.substr(scheme.size()) : address;
}

int zelFileDeliverySession::accept(job work) {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping)
            return 1;
        m_jobs.push_back(std::move(work));
    }
    m_wake.notify_all();
    return 0;
}

// --- Requests --------------------------------------------------------------------------------

int zelFileDeliverySession::serviceAttach(zelDmifAttachParams* params, void*, zelInt32) {
    if (params == nullptr || params->url.isEmpty())
        return 1;
    return accept({params, [this, params] { confirmAttach(params); },
                   [this, params] {
                       params->result = zel::delivery::deliveryLayer;
                       m_observer->serviceAttachConfirm(params);
                   }});
}

void zelFileDeliverySession::confirmAttach(zelDmifAttachParams* params) {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        bool ok = false;
        auto file = std::make_unique<zelM4FFFile>(pathOf(params->url.getText()),
                                                  zelM4FFFile::openExisting, ok);
        const zelUInt8* iod = nullptr;
        const zelUInt64 iodLength = ok ? file->getIODBytes(&iod) : 0;
        if (!ok) {
            params->result = zel::delivery::localFileError(pathOf(params->url.getText()));
            params->cause = zel::delivery::localFileCause(pathOf(params->url.getText()));
        } else if (iodLength == 0 || params->setIod(iod, static_cast<zelUInt32>(iodLength)) != 0) {
            // Without an initial object descriptor there is nothing to play.
            params->result = zel::delivery::unavailable;
            params->cause = "describes no MPEG-4 presentation (it has no initial object descriptor)";
        } else {
            params->result = zel::delivery::success;
            for (const zelM4FFFile::trackEntry& entry : file->getTrackList()) {
                bool opened = false;
                zelM4FFTrackReader reader(file.get(), entry.trackId, opened);
                if (!opened || entry.trackId > 0xFFFF)
                    continue;
                const zelUInt32 scale = reader.getMediaTimeScale();
                const double duration =
                    scale != 0 ? double(reader.getTrackDuration()) / scale : -1.0;
                auto item = std::unique_ptr<zelDmifStreamItem>(new (std::nothrow) zelDmifStreamItem(
                    entry.trackId, streamKindOf(reader.getDecoderConfigAt(0)), 0, duration, nullptr,
                    0));
                if (item)
                    params->streams.push_back(std::move(item));
            }
            m_file = std::move(file);
        }
    }
    m_observer->serviceAttachConfirm(params);
}

int zelFileDeliverySession::channelAdd(zelDmifChannelAddParams* params) {
    if (params == nullptr || params->entries.empty())
        return 1;
    return accept({params, [this, params] { confirmChannelAdd(params); },
                   [this, params] { m_observer->channelAddConfirm(params); }});
}

void zelFileDeliverySession::confirmChannelAdd(zelDmifChannelAddParams* params) {
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        for (zelDmifChannelAddEntry& entry : params->entries) {
            entry.result = zel::delivery::esIdNotInSdp;
            if (!m_file)
                continue;
            auto& slot = m_tracks[entry.esId];
            if (!slot) {
                auto made = std::unique_ptr<track>(new (std::nothrow) track);
                bool ok = false;
                if (made)
                    made->reader.reset(new (std::nothrow)
                                           zelM4FFTrackReader(m_file.get(), entry.esId, ok));
                if (!made || !made->reader || !ok) {
                    m_tracks.erase(entry.esId);
                    continue;
                }
                made->esId = entry.esId;
                if (const zelM4FFTrackAtom* atom = m_file->getTrackAtom(entry.esId)) {
                    if (const zelM4FFES_Descriptor* described = atom->getDeliveryESDescriptorAt(0))
                        made->clockEsId = static_cast<zelUInt16>(
                            described->getDeliveryClockEsId(m_file.get(), entry.esId));
                }
                if (made->reader->getMediaTimeScale() != 0)
                    made->timeScale = made->reader->getMediaTimeScale();
                slot = std::move(made);
                readAhead(*slot);
            }
            entry.result = zel::delivery::success;
            entry.esIdEcho = entry.esId;
            entry.stream = &slot->out;
        }
    }
    m_observer->channelAddConfirm(params);
}

int zelFileDeliverySession::channelDelete(zelDmifChannelIdArray* params) {
    if (params == nullptr || params->entries.empty())
        return 1;
    return accept({params,
                   [this, params] {
                       {
                           const std::lock_guard<std::mutex> guard(m_mutex);
                           for (zelDmifCommandStatus& entry : params->entries) {
                               entry.result = 0;
                               // The stream stays until the session goes: the channel may
                               // still hold it.
                               if (track* t = find(static_cast<zelUInt16>(entry.esId)))
                                   t->playing = false;
                           }
                       }
                       m_observer->channelDeleteConfirm(params);
                   },
                   [this, params] { m_observer->channelDeleteConfirm(params); }});
}

int zelFileDeliverySession::serviceDetach(zelDmifDetachParams* params) {
    if (params == nullptr)
        return 1;
    return accept({params,
                   [this, params] {
                       {
                           const std::lock_guard<std::mutex> guard(m_mutex);
                           for (auto& entry : m_tracks)
                               entry.second->playing = false;
                       }
                       params->entries.clear();
                       m_observer->serviceDetachConfirm(params);
                   },
                   [this, params] {
                       params->entries.clear();
                       m_observer->serviceDetachConfirm(params);
                   }});
}

int zelFileDeliverySession::userCommand(zelDmifChannelList* params) {
    if (params == nullptr || params->entries.empty())
        return 1;
    // Like the network delivery, only PLAY, PAUSE and STOP are taken.
    for (const zelDmifChannelInfo& entry : params->entries) {
        if (parseCommand(entry.getText()).what == command::word::other)
            return 1;
    }
    return accept({params, [this, params] { confirmUserCommand(params); },
                   [this, params] { m_observer->userCommandConfirm(params); }});
}

void zelFileDeliverySession::confirmUserCommand(zelDmifChannelList* params) {
    // A channel takes the units of a play only once it has its confirm: a decode stage still
    // waiting for it would drop what came before.
    std::vector<track*> starting;
    for (zelDmifChannelInfo& entry : params->entries) {
        const command parsed = parseCommand(entry.getText());
        int result = 1;
        switch (parsed.what) {
        case command::word::play:
            result = preparePlay(entry.esId, parsed.from, starting);
            break;
        case command::word::pause:
            result = pause(entry.esId);
            break;
        case command::word::stop:
            result = stop(entry.esId);
            break;
        case command::word::other:
            break;
        }
        if (parsed.what == command::word::pause || parsed.what == command::word::stop) {
            // A later hold of the same tracks wins over an earlier play in the command.
            const std::lock_guard<std::mutex> guard(m_mutex);
            starting.erase(std::remove_if(starting.begin(), starting.end(),
                                          [&](const track* t) {
                                              return t->esId == entry.esId ||
                                                     t->clockEsId == entry.esId;
                                          }),
                           starting.end());
        }
        entry.result = result == 0 ? zel::delivery::success : zel::delivery::playPauseFailed;
    }
    // The record is the session's again once confirmed.
    m_observer->userCommandConfirm(params);
    start(starting);
}

// --- Flow ------------------------------------------------------------------------------------

zelFileDeliverySession::track* zelFileDeliverySession::find(zelUInt16 esId) const {
    const auto at = m_tracks.find(esId);
    return at != m_tracks.end() ? at->second.get() : nullptr;
}

void zelFileDeliverySession::readAhead(track& t) {
    t.next.reset();
    t.nextSize = 0;
    // A sample that cannot be read ends the track: the reader would not move past it.
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt64 dts = 0;
    zelUInt64 cts = 0;
    if (t.reader->readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) != zelM4FFReadOk) {
        t.atEnd = true;
        return;
    }
    t.next.reset(new (std::nothrow) zelUInt8[size + slackBytes]());
    if (!t.next) {
        t.atEnd = true;
        return;
    }
    if (size != 0)
        std::memcpy(t.next.get(), data, size);
    t.nextSize = size;
    t.nextDts = toMs(dts, t.timeScale);
    t.nextCts = toMs(cts, t.timeScale);
    t.atEnd = false;
}

std::vector<zelFileDeliverySession::track*> zelFileDeliverySession::group(zelUInt16 esId) const {
    std::vector<track*> members;
    for (const auto& entry : m_tracks) {
        track& t = *entry.second;
        if (t.esId == esId || t.clockEsId == esId)
            members.push_back(&t);
    }
    return members;
}

bool zelFileDeliverySession::seekToStart(track& t, zelUInt64 at) {
    zelUInt32 sample = 0;
    if (t.reader->seek(at, &sample, nullptr, nullptr) != 0)
        return false;
    const zelM4FFTrackAtom* atom = m_file ? m_file->getTrackAtom(t.esId) : nullptr;
    if (atom && atom->getHandlerType() == zelM4FFCode("soun")) {
        // The reader stands at the first sample composed at or after the time. A sound starts
        // with the one playing at the time, and a unit before that: a sound's frame overlaps the
        // one before it (an AAC frame's first half is completed by the frame before), so the
        // decoder needs that frame; its sound, before the time, is not heard. Not before the
        // media of the segment the time falls in: that unit is not on the timeline.
        const std::vector<zelM4FFEditSegment>& segments = atom->getEditSegments();
        const auto segment =
            std::find_if(segments.begin(), segments.end(),
                         [at](const zelM4FFEditSegment& e) { return at < e.start + e.duration; });
        if (segment == segments.end())
            return true;
        const auto composed = [atom](zelUInt32 number) {
            const zelM4FFSampleLocation where = atom->positionOfSample(number);
            return static_cast<zelInt64>(where.dts) + where.compositionOffset;
        };
        const zelUInt64 into = at > segment->start ? at - segment->start : 0;
        const zelInt64 target = segment->mediaTime + static_cast<zelInt64>(into);
        zelUInt32 start = sample;
        if (start > 1 && composed(start) > target)
            --start;
        if (start > 1 && composed(start - 1) >= segment->mediaTime)
            --start;
        if (start != sample && t.reader->seekToSample(at, start) != 0)
            return t.reader->seek(at, nullptr, nullptr, nullptr) == 0;
        return true;
    }
    // The sample composed at the time may need earlier ones: the play starts at the last sync
    // sample in decoding order up to it, as a server's seek does, and the decoder decodes those
    // before the time without showing them.
    const zelM4FFSyncSampleAtom* sync = atom ? atom->syncSamples() : nullptr;
    if (!sync)
        return true; // every sample is a sync sample
    const std::vector<zelUInt32>& numbers = sync->getEntries();
    const auto after = std::upper_bound(numbers.begin(), numbers.end(), sample);
    if (after == numbers.begin() || *(after - 1) == sample)
        return true;
    // A sync sample outside the segment the time falls in cannot start it: the sample found
    // stays the start.
    if (t.reader->seekToSample(at, *(after - 1)) != 0)
        return t.reader->seek(at, nullptr, nullptr, nullptr) == 0;
    return true;
}

int zelFileDeliverySession::preparePlay(zelUInt16 esId, double fromSeconds,
                                        std::vector<track*>& starting) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (find(esId) == nullptr)
        return 1;
    for (track* t : group(esId)) {
        // A track that plays already goes on where it stands: starting it again would hand
        // its units over twice. One that its clock's play starts in the same command goes
        // from where a play naming it asks (a stream that came while its clock was paused
        // starts where the clock stood, not where it stands itself).
        if (t->playing)
            continue;
        const bool started = std::find(starting.begin(), starting.end(), t) != starting.end();
        if (started && (t->esId != esId || fromSeconds < 0.0))
            continue;
        if (fromSeconds >= 0.0) {
            const zelUInt64 at = static_cast<zelUInt64>(fromSeconds * t->timeScale);
            if (seekToStart(*t, at))
                readAhead(*t);
            else
                t->atEnd = true;
            t->positionMs = static_cast<zelInt64>(fromSeconds * 1000.0);
            t->playStart = fromSeconds;
        }
        if (!started)
            starting.push_back(t);
    }
    return 0;
}

void zelFileDeliverySession::start(const std::vector<track*>& starting) {
    if (starting.empty())
        return;
    {
        // One wall time for all, so that the tracks of one clock stay on one time base.
        const std::lock_guard<std::mutex> guard(m_mutex);
        const zelInt64 now = steadyMs();
        for (track* t : starting) {
            t->originWall = now;
            t->originMs = t->positionMs;
            t->playing = true;
        }
    }
    m_wake.notify_all();
}

int zelFileDeliverySession::play(zelUInt16 esId, double fromSeconds) {
    std::vector<track*> starting;
    const int result = preparePlay(esId, fromSeconds, starting);
    start(starting);
    return result;
}

int zelFileDeliverySession::pause(zelUInt16 esId) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (find(esId) == nullptr)
        return 1;
    const zelInt64 now = steadyMs();
    for (track* t : group(esId)) {
        if (t->playing)
            t->positionMs = t->originMs + (now - t->originWall);
        t->playing = false;
    }
    return 0;
}

int zelFileDeliverySession::stop(zelUInt16 esId) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (find(esId) == nullptr)
        return 1;
    for (track* t : group(esId)) {
        t->playing = false;
        t->positionMs = 0;
        t->playStart = -1.0;
        if (t->reader->seek(0, nullptr, nullptr, nullptr) == 0)
            readAhead(*t);
    }
    return 0;
}

zelUInt64 zelFileDeliverySession::unitsSent(zelUInt16 esId) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    const track* t = find(esId);
    return t ? t->sent : 0;
}

bool zelFileDeliverySession::isAtEnd(zelUInt16 esId) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    const track* t = find(esId);
    return t && t->atEnd && !t->next;
}

void zelFileDeliverySession::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_jobs.empty()) {
            job work = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            work.confirm();
            lock.lock();
            continue;
        }
        // The playing track whose next sample is due first.
        track* due = nullptr;
        zelInt64 dueAt = 0;
        for (auto& entry : m_tracks) {
            track& t = *entry.second;
            if (!t.playing || !t.next)
                continue;
            const zelInt64 at = t.originWall + (t.nextDts - t.originMs) - m_options.leadMs;
            if (!due || at < dueAt) {
                due = &t;
                dueAt = at;
            }
        }
        if (!due) {
            m_wake.wait(lock);
            continue;
        }
        const zelInt64 now = steadyMs();
        if (dueAt > now) {
            m_wake.wait_for(lock, std::chrono::milliseconds(dueAt - now));
            continue;
        }
        zelDeliveryTimeRecord time;
        time.decodingTime = due->nextDts;
        time.compositionTime = due->nextCts;
        time.npt = double(due->nextCts) / 1000.0;
        time.playStart = due->playStart;
        std::unique_ptr<zelUInt8[]> bytes = std::move(due->next);
        const zelUInt32 size = due->nextSize;
        ++due->sent;
        stream& out = due->out;
        readAhead(*due);
        // Tracks live until the session goes, which joins this thread first.
        lock.unlock();
        out.hand(std::move(bytes), size, time);
        lock.lock();
    }
}
