/*
 * Opens an MP4 file into a tree of atoms, or sets up a new movie, and answers lookups of atoms,
 * tracks and the initial object descriptor. Opening reads the top-level atoms in file order, then
 * buildMovie checks the movie, builds each track's edit segments and fills the track tables. Only
 * then is the clock track chosen and the initial object descriptor converted into a memory buffer,
 * since the conversion receives this file as its context. Failures travel up as false, with the
 * reason kept in m_error.
 */
#include "m4ff/zelM4FFFile.h"

#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFFileInputStream.h"
#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"

#include <ctime>

namespace {

constexpr zelUInt32 moovType = zelM4FFCode("moov");
constexpr zelUInt32 trakType = zelM4FFCode("trak");
// The 66 years between the two epochs hold 17 leap days: (66 * 365 + 17) * 86400 = 2082844800.
constexpr zelUInt64 secondsFrom1904To1970 = 2082844800;
constexpr zelUInt64 iodBufferSize = 4096;

// A higher number wins, so sound (9) beats video (8). A handler not in the table gets 0 and ranks
// below every listed one.
int handlerPriority(zelUInt32 handler) {
    struct rank {
        const char code[5];
        int priority;
    };
    static const rank ranks[] = {{"crsm", 10}, {"soun", 9}, {"vide", 8}, {"odsm", 7}, {"sdsm", 6},
                                 {"ipsm", 5},  {"mjsm", 4}, {"hint", 3}, {"m7sm", 2}, {"ocsm", 1}};
    for (const rank& entry : ranks) {
        if (zelM4FFCode(entry.code) == handler)
            return entry.priority;
    }
    return 0;
}

} // namespace

zelM4FFFile::zelM4FFFile(const std::string& name, int mode, bool& ok)
    : m_name(name), m_writer(std::make_unique<zelM4FFBitWriter>()) {
    // Any mode other than the two below leaves ok false and the object without a movie.
    ok = false;
    if (mode == openExisting) {
        ok = open();
    } else if (mode == createNew) {
        createMovie();
        ok = true;
    }
}

zelM4FFFile::~zelM4FFFile() = default;

// Keeps the first reason, so a general message from an outer step cannot replace the specific one.
// It returns false so that callers can report and leave in one statement.
bool zelM4FFFile::fail(const std::string& reason) {
    if (m_error.empty())
        m_error = reason;
    return false;
}

bool zelM4FFFile::open() {
    bool ok = false;
    zelM4FFFileInputStream stream(m_name, ok, 32768);
    if (!ok)
        return fail("cannot open " + m_name);
    m_fileLength = stream.length();
    // The context points to the local stream, so neither may be used once this method returns.
    zelM4FFReadContext context;
    context.stream = &stream;
    while (!stream.isEof()) {
        // The limit is what remains of the file: at position 24 of 1000 bytes, the atom may take
        // up to 976.
        auto atom = readAtom(context, 0, m_fileLength - context.position, ok);
        if (!ok)
            return fail(context.error.empty()
                            ? "cannot read the atom at offset " + std::to_string(context.position)
                            : context.error);
        // Reached only after the check, so a failed atom is dropped while those read before it
        // stay in the list.
        m_atoms.push_back(std::move(atom));
    }
    return buildMovie();
}

zelM4FFAtom* zelM4FFFile::findAtom(zelUInt32 type) const {
    // Searches the top level only; of several atoms with the same type, the first in the list
    // wins.
    for (const auto& atom : m_atoms) {
        if (atom->getType() == type)
            return atom.get();
    }
    return nullptr;
}

zelM4FFTrackAtom* zelM4FFFile::getTrackAtom(zelUInt32 trackId) const {
    // Once the index has an entry, it alone decides for nonzero IDs: an ID it lacks gives null
    // without a search of the tree. ID 0 goes to findChild.
    if (trackId != 0 && !m_trackIndex.empty()) {
        const auto found = m_trackIndex.find(trackId);
        return found == m_trackIndex.end() ? nullptr : found->second;
    }
    zelM4FFAtom* movie = findAtom(moovType);
    return movie ? dynamic_cast<zelM4FFTrackAtom*>(movie->findChild(trakType, trackId)) : nullptr;
}

zelM4FFBaseDescriptor* zelM4FFFile::getIOD() const {
    zelM4FFAtom* movie = findAtom(moovType);
    const auto* iods = movie ? dynamic_cast<const zelM4FFObjectDescriptorAtom*>(
                                   movie->findChild(zelM4FFCode("iods")))
                             : nullptr;
    return iods ? iods->getDescriptor() : nullptr;
}

// Gives null and 0 while no converted descriptor is held, as for a movie without tracks. Otherwise
// the bytes belong to m_iod, so they must not be used after this object is gone.
zelUInt64 zelM4FFFile::getIODBytes(const zelUInt8** bytes) const {
    if (!m_iod) {
        *bytes = nullptr;
        return 0;
    }
    *bytes = m_iod->data();
    return m_iod->getHeldBytes();
}

bool zelM4FFFile::buildMovie() {
    zelM4FFAtom* movie = findAtom(moovType);
    if (!movie)
        return fail("the file holds no movie ('moov')");
    if (!movie->findChild(zelM4FFCode("iods")))
        return fail("the movie has no initial object descriptor ('iods')");
    const auto* header =
        dynamic_cast<const zelM4FFMovieHeaderAtom*>(movie->findChild(zelM4FFCode("mvhd")));
    if (!header)
        return fail("the movie has no header ('mvhd')");
    m_timeScale = header->getTimeScale();
    m_duration = header->getDuration();
    // Checked before the loop, because the edit segments are built with this scale.
    if (m_timeScale == 0)
        return fail("the movie time scale is 0");

    for (const auto& child : movie->getChildren()) {
        auto* track = dynamic_cast<zelM4FFTrackAtom*>(child.get());
        if (!track || child->getType() != trakType)
            continue;
        std::string reason;
        if (track->buildEditSegments(this, m_timeScale, m_duration, &reason) != 0)
            return fail(reason);
        m_tracks.push_back({track->getTrackId(), track->getHandlerType()});
        // emplace keeps the first track of a duplicate ID, whereas m_tracks lists both. With two
        // tracks of ID 7, lookups return the earlier one.
        m_trackIndex.emplace(track->getTrackId(), track);
    }
    // A movie without tracks opens successfully, with no descriptor converted. The early return
    // also guarantees chooseClockTrack a first entry to start from.
    if (m_tracks.empty()) {
        m_clockTrackId = 0;
        return true;
    }
    for (const trackEntry& track : m_tracks)
        m_trackIds.push_back(track.trackId);
    chooseClockTrack();

    zelM4FFBaseDescriptor* iod = getIOD();
    if (!iod)
        return fail("the 'iods' atom holds no descriptor");
    m_iod = std::make_unique<zelM4FFBufferInputStream>(iodBufferSize, iodBufferSize);
    zelM4FFDeliveryContext context;
    context.file = this;
    context.output = m_iod.get();
    if (iod->writeDeliveryForm(context) < 0) {
        // Dropping the buffer keeps getIODBytes from handing out a partly written descriptor.
        m_iod.reset();
        return fail("the initial object descriptor cannot be converted (a track it names is "
                    "missing or has no ES descriptor, or it exceeds 4096 bytes)");
    }
    return true;
}

// The track that a sync reference of the highest handler priority names, the first such
// reference in track order; without references the first track of the highest priority. One
// pass with a table of priorities by track ID: a movie of thousands of tracks opens at once.
void zelM4FFFile::chooseClockTrack() {
    std::unordered_map<zelUInt32, int> priorities;
    priorities.reserve(m_tracks.size());
    for (const trackEntry& entry : m_tracks)
        priorities.emplace(entry.trackId, handlerPriority(entry.handlerType));
    bool synced = false;
    int syncedPriority = 0;
    const trackEntry* best = &m_tracks.front();
    for (const trackEntry& entry : m_tracks) {
        // The strict comparison keeps the earlier track on a tie: with video, sound, sound, the
        // second track is best.
        if (handlerPriority(entry.handlerType) > handlerPriority(best->handlerType))
            best = &entry;
        const zelM4FFTrackAtom* track = getTrackAtom(entry.trackId);
        zelUInt32 reference = 0;
        if (!track || !track->getSyncTrackRef(reference))
            continue;
        // A reference of 0 stands for the track itself.
        if (reference == 0)
            reference = entry.trackId;
        const auto named = priorities.find(reference);
        // A reference to an ID that is not in the movie ranks 0, yet it still wins if no other
        // reference ranks higher.
        const int priority = named == priorities.end() ? 0 : named->second;
        // The first reference is taken whatever its priority. If track 1 names a video track (8)
        // and track 3 a sound track (9), the sound track replaces it; a later equal one would not.
        if (!synced || priority > syncedPriority) {
            synced = true;
            syncedPriority = priority;
            m_clockTrackId = reference;
        }
    }
    if (!synced)
        m_clockTrackId = best->trackId;
}

bool zelM4FFFile::createMovie() {
    bool ok = false;
    // The movie atom comes first because it is the parent of the header and 'iods' atoms below.
    zelM4FFAtom* movie = createAtom(this, nullptr, 0, moovType, 0, ok);
    if (!ok)
        return false;
    auto* header = static_cast<zelM4FFMovieHeaderAtom*>(
        createAtom(this, movie, 0, zelM4FFCode("mvhd"), 0, ok));
    // Both the pointer and ok are tested after each call, and the short circuit stops at the first
    // failure. The header is not used before this check.
    if (!ok || !createAtom(this, movie, 0, zelM4FFCode("iods"), 0, ok) || !ok ||
        !createAtom(this, nullptr, 0, zelM4FFCode("mdat"), 0, ok) || !ok)
        return false;
    // The header counts seconds from 1904, so Unix time 0 becomes 2082844800.
    const zelUInt64 now = static_cast<zelUInt64>(std::time(nullptr)) + secondsFrom1904To1970;
    header->setTimes(now, now);
    // One tick is a millisecond: a duration of 2500 means 2.5 seconds.
    header->setTimeScale(1000);
    header->setDuration(0);
    // Track IDs start at 1, as the MP4 format does not allow 0.
    header->setNextTrackId(1);
    m_creationTime = m_modificationTime = now;
    return true;
}
