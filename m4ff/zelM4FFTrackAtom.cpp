/*
 * Resolves a track's atoms into a table of rows, checks that the sample tables agree, and answers
 * lookups by sample number or media time. Reading the children comes first, then initTrackAtom
 * fills m_table, and checkTables refuses files whose tables contradict each other. A media time
 * leads to a sample with cursors into the time tables, from there to a chunk, and from the chunk's
 * run to a sample entry and its descriptor. buildEditSegments joins these lookups into segments
 * that the track keeps. Samples, chunks and sample entries are numbered from 1, and 0 stands for
 * none.
 */
#include "m4ff/zelM4FFTrackAtom.h"

#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFSampleEntries.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"

#include <algorithm>
#include <cstdio>

namespace {

// The parent is an index into the rows themselves: "elst" names 5, the row of "edts". A parent has
// to stand before its children because initTrackAtom fills the table in ascending order, and a
// required row needs a parent that is required too.
struct tableRow {
    zelUInt32 code;
    int parent;
    bool required;
};

// The track's atoms by row: each row holds the first child of its parent row's atom.
const tableRow rows[zelM4FFTrackAtom::rowCount] = {
    {zelM4FFCode("moov"), 0, true},   {zelM4FFCode("mvhd"), 0, true},
    {zelM4FFCode("trak"), 0, true},   {zelM4FFCode("tkhd"), 2, true},
    {zelM4FFCode("tref"), 2, false},  {zelM4FFCode("edts"), 2, false},
    {zelM4FFCode("elst"), 5, false},  {zelM4FFCode("mdia"), 2, true},
    {zelM4FFCode("mdhd"), 7, true},   {zelM4FFCode("hdlr"), 7, true},
    {zelM4FFCode("minf"), 7, true},   {zelM4FFCode("vmhd"), 10, false},
    {zelM4FFCode("smhd"), 10, false}, {zelM4FFCode("hmhd"), 10, false},
    {zelM4FFCode("nmhd"), 10, false}, {zelM4FFCode("dinf"), 10, true},
    {zelM4FFCode("dref"), 15, true},  {zelM4FFCode("stbl"), 10, true},
    {zelM4FFCode("stts"), 17, true},  {zelM4FFCode("ctts"), 17, false},
    {zelM4FFCode("stss"), 17, false}, {zelM4FFCode("stsd"), 17, true},
    {zelM4FFCode("stsz"), 17, true},  {zelM4FFCode("stsc"), 17, true},
    {zelM4FFCode("co64"), 17, false}, {zelM4FFCode("stsh"), 17, false},
    {zelM4FFCode("stdp"), 17, false},
};

// Editing budget: segments times table rows that building the edit segments may walk.
constexpr zelUInt64 editWorkBudget = 200000000;

// a x b / c without overflow of the product; c is not 0.
zelUInt64 scale(zelUInt64 a, zelUInt64 b, zelUInt64 c) {
    // The product of two 64-bit values fits in 128 bits. The quotient is rounded down: 1500 x
    // 90000 / 600 gives 225000.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b / c;
    // A quotient beyond 64 bits is held at the largest value instead of being cut to its low bits.
    return product > ~zelUInt64(0) ? ~zelUInt64(0) : static_cast<zelUInt64>(product);
}

// Composition times are decoding times plus signed offsets; values from the file may be
// anything, so the arithmetic wraps instead of overflowing.
zelInt64 wrapAdd(zelInt64 a, zelInt64 b) {
    // Unsigned addition wraps by definition, while signed overflow is undefined in C++.
    return static_cast<zelInt64>(static_cast<zelUInt64>(a) + static_cast<zelUInt64>(b));
}

zelInt64 wrapSub(zelInt64 a, zelInt64 b) {
    return static_cast<zelInt64>(static_cast<zelUInt64>(a) - static_cast<zelUInt64>(b));
}

// A decoding time of 3000 with an offset of -1000 gives 2000.
zelInt64 compositionTime(zelUInt64 dts, zelInt64 offset) {
    return wrapAdd(static_cast<zelInt64>(dts), offset);
}

// Gives null both for a null atom and for an atom of another class, so callers need a single test.
template <class T> const T* as(zelM4FFAtom* atom) {
    return dynamic_cast<const T*>(atom);
}

} // namespace

bool zelM4FFTrackAtom::readBody(zelM4FFReadContext& context) {
    // The order matters: initTrackAtom searches the children that readChildren has just built.
    return readChildren(context) && initTrackAtom(context);
}

bool zelM4FFTrackAtom::initTrackAtom(zelM4FFReadContext& context) {
    // Starts from an empty table so that no pointer of an earlier fill remains.
    m_table.fill(nullptr);
    m_table[trakRow] = this;
    for (int row = tkhdRow; row < rowCount; ++row) {
        // A missing optional parent simply leaves its children null: without "edts", the "elst"
        // row is null and the track is still accepted.
        zelM4FFAtom* parent = m_table[rows[row].parent];
        m_table[row] = parent ? parent->findChild(rows[row].code) : nullptr;
        if (rows[row].required && !m_table[row])
            return failAtomRead(context, *this,
                                "the track has no '" + zelM4FFCodeText(rows[row].code) + "' atom");
    }
    // Finding an atom by its code does not prove its class, so the casts are tested as well.
    const auto* header = as<zelM4FFTrackHeaderAtom>(m_table[tkhdRow]);
    const auto* handler = as<zelM4FFHandlerAtom>(m_table[hdlrRow]);
    if (!header || !handler)
        return failAtomRead(context, *this, "the track's header or handler is malformed");
    m_trackId = header->getTrackId();
    m_handlerType = handler->getHandlerType();

    m_hasSyncRef = m_hasDependsOnRef = false;
    m_odTrackIds.clear();
    // The first usable reference of a type wins. Two "sync" references naming tracks 3 and 5 leave
    // 3, and an empty one is passed over. For "sync" and "dpnd" the first id is kept, for "mpod"
    // the whole list.
    if (zelM4FFAtom* references = m_table[trefRow]) {
        for (const auto& child : references->getChildren()) {
            const auto* reference = dynamic_cast<const zelM4FFTrackReferenceTypeAtom*>(child.get());
            if (!reference)
                continue;
            const auto& ids = reference->getTrackIds();
            if (reference->getType() == zelM4FFCode("sync") && !ids.empty() && !m_hasSyncRef) {
                m_hasSyncRef = true;
                m_syncTrackId = ids.front();
            } else if (reference->getType() == zelM4FFCode("dpnd") && !ids.empty() &&
                       !m_hasDependsOnRef) {
                m_hasDependsOnRef = true;
                m_dependsOnTrackId = ids.front();
            } else if (reference->getType() == zelM4FFCode("mpod") && m_odTrackIds.empty()) {
                m_odTrackIds = ids;
            }
        }
    }
    // A dependency makes the read fail; it is reported here because the message needs the track id
    // set above.
    if (m_hasDependsOnRef)
        return failAtomRead(context, *this,
                            "track " + std::to_string(m_trackId) + " depends on another track");

    // Both codes are looked up because the table names "co64" alone. "stbl" is a required row, so
    // the pointer is not null here.
    zelM4FFAtom* co64 = m_table[stblRow]->findChild(zelM4FFCode("co64"));
    zelM4FFAtom* stco = m_table[stblRow]->findChild(zelM4FFCode("stco"));
    // Having both is reported but not refused; "co64" is then used.
    if (co64 && stco)
        std::printf("ERROR: zelM4FFTrackAtom::initTrackAtom(): Both stco and co64 present\n");
    if (!co64 && !stco) {
        std::printf("ERROR: zelM4FFTrackAtom::initTrackAtom(): Missing stco and co64 atoms\n");
        return failAtomRead(context, *this, "the track has neither 'stco' nor 'co64'");
    }
    // Has to be set before checkTables, which reads the offsets through this row.
    m_table[chunkOffsetRow] = co64 ? co64 : stco;
    return checkTables(context);
}

// The lookups trust these relations between the tables, so a file that breaks them is refused.
bool zelM4FFTrackAtom::checkTables(zelM4FFReadContext& context) const {
    const std::string track = "track " + std::to_string(m_trackId) + ": ";
    const auto* mdhd = as<zelM4FFMediaHeaderAtom>(m_table[mdhdRow]);
    const auto* stts = timeToSample();
    const auto* stsc = sampleToChunkTable();
    const auto* stsz = sampleSizes();
    const auto* offsets = chunkOffsets();
    // From here on these five tables exist with the expected classes, which buildEditSegments
    // relies on when it uses "stts" and "stsc" without a test.
    if (!mdhd || !stts || !stsc || !stsz || !offsets)
        return failAtomRead(context, *this, track + "a sample table atom is malformed");
    // A scale of 0 would turn the start and duration of all edits into 0 in buildEditSegments.
    if (mdhd->getTimeScale() == 0)
        return failAtomRead(context, *this, track + "the media time scale is 0");
    const zelUInt32 samples = stsz->getSampleCount();
    // "stts" may time more samples than "stsz" holds, but not fewer, so that every sample has a
    // decoding time.
    if (stts->getTotalSamples() < samples)
        return failAtomRead(context, *this,
                            track + "'stts' times " + std::to_string(stts->getTotalSamples()) +
                                " samples, 'stsz' holds " + std::to_string(samples));
    const zelUInt32 chunks = offsets->getChunkCount();
    const zelUInt32 descriptions = static_cast<zelUInt32>(m_table[stsdRow]->getChildren().size());
    const auto& runs = stsc->getEntries();
    // Counts the samples that all runs together have room for, in 64 bits.
    zelUInt64 mapped = 0;
    for (std::size_t row = 0; row < runs.size(); ++row) {
        const auto& run = runs[row];
        const std::string which = track + "'stsc' row " + std::to_string(row + 1) + " ";
        // First chunks have to rise strictly and stay within 1 to the chunk count, because
        // chunksInRun gets a run's length by subtracting neighbours.
        if (run.firstChunk == 0 || run.firstChunk > chunks ||
            (row > 0 && run.firstChunk <= runs[row - 1].firstChunk))
            return failAtomRead(context, *this,
                                which + "starts at chunk " + std::to_string(run.firstChunk) +
                                    " of " + std::to_string(chunks));
        // The index counts from 1, as sampleEntry expects, so both 0 and a value above the number
        // of entries are refused.
        if (run.sampleDescriptionIndex == 0 || run.sampleDescriptionIndex > descriptions)
            return failAtomRead(context, *this,
                                which + "names sample description " +
                                    std::to_string(run.sampleDescriptionIndex) + " of " +
                                    std::to_string(descriptions));
        // With 5 chunks, a run from chunk 1 with 3 samples each and a run from chunk 4 with 2 each
        // map 3 x 3 + 2 x 2 = 13 samples. The following row is still unchecked here; if it does
        // not rise, chunksInRun gives 0 and the next pass refuses it.
        mapped += zelUInt64(chunksInRun(static_cast<zelUInt32>(row))) * run.samplesPerChunk;
    }
    // Spare room in the chunks is accepted; too little would leave samples without a chunk.
    if (mapped < samples)
        return failAtomRead(context, *this,
                            track + "the chunks hold " + std::to_string(mapped) +
                                " samples, 'stsz' holds " + std::to_string(samples));
    return true;
}

// Gives 0 when there is no usable media header.
zelUInt32 zelM4FFTrackAtom::getMediaTimeScale() const {
    const auto* mdhd = as<zelM4FFMediaHeaderAtom>(m_table[mdhdRow]);
    return mdhd ? mdhd->getTimeScale() : 0;
}

zelUInt64 zelM4FFTrackAtom::getMediaDuration() const {
    const auto* mdhd = as<zelM4FFMediaHeaderAtom>(m_table[mdhdRow]);
    return mdhd ? mdhd->getDuration() : 0;
}

// The caller's variable is written only when the result is true.
bool zelM4FFTrackAtom::getSyncTrackRef(zelUInt32& trackId) const {
    if (m_hasSyncRef)
        trackId = m_syncTrackId;
    return m_hasSyncRef;
}

bool zelM4FFTrackAtom::getDependsOnTrackRef(zelUInt32& trackId) const {
    if (m_hasDependsOnRef)
        trackId = m_dependsOnTrackId;
    return m_hasDependsOnRef;
}

const zelM4FFTimeToSampleAtom* zelM4FFTrackAtom::timeToSample() const {
    return as<zelM4FFTimeToSampleAtom>(m_table[sttsRow]);
}

// Null is normal here: the table is optional, and without it the composition offsets count as 0.
const zelM4FFCompositionOffsetAtom* zelM4FFTrackAtom::compositionOffsets() const {
    return as<zelM4FFCompositionOffsetAtom>(m_table[cttsRow]);
}

const zelM4FFSampleToChunkAtom* zelM4FFTrackAtom::sampleToChunkTable() const {
    return as<zelM4FFSampleToChunkAtom>(m_table[stscRow]);
}

const zelM4FFSampleSizeAtom* zelM4FFTrackAtom::sampleSizes() const {
    return as<zelM4FFSampleSizeAtom>(m_table[stszRow]);
}

const zelM4FFChunkOffsetAtomProxy* zelM4FFTrackAtom::chunkOffsets() const {
    return as<zelM4FFChunkOffsetAtomProxy>(m_table[chunkOffsetRow]);
}

const zelM4FFSyncSampleAtom* zelM4FFTrackAtom::syncSamples() const {
    return as<zelM4FFSyncSampleAtom>(m_table[stssRow]);
}

zelUInt32 zelM4FFTrackAtom::getSampleCount() const {
    const auto* stsz = sampleSizes();
    return stsz ? stsz->getSampleCount() : 0;
}

// A cursor past the last row gives 0, so time stands still beyond the table.
zelUInt32 zelM4FFTrackAtom::sampleDelta(const zelM4FFTimeCursor& cursor) const {
    const auto* stts = timeToSample();
    if (!stts || cursor.sttsRow >= stts->getEntryCount())
        return 0;
    return stts->getEntries()[cursor.sttsRow].sampleDelta;
}

zelInt64 zelM4FFTrackAtom::compositionOffset(const zelM4FFTimeCursor& cursor) const {
    const auto* ctts = compositionOffsets();
    if (!ctts || cursor.cttsRow >= ctts->getEntryCount())
        return 0;
    return ctts->getEntries()[cursor.cttsRow].sampleOffset;
}

// Moves both halves of the cursor by the same number of samples, since "stts" and "ctts" split the
// samples into runs of their own. With row counts 2 and 3, a cursor at row 0, index 1 that moves
// by 2 reaches 3, takes off 2 and ends at row 1, index 1.
void zelM4FFTrackAtom::advance(zelM4FFTimeCursor& cursor, zelUInt64 samples) const {
    // Past a table's last row the index keeps counting, as offsets there are 0.
    const auto move = [samples](zelUInt32& row, zelUInt32& index, const auto& entries) {
        zelUInt64 at = zelUInt64(index) + samples;
        // The comparison also steps over rows with a count of 0, so the cursor does not come to
        // rest on an empty row.
        while (row < entries.size() && at >= entries[row].sampleCount) {
            at -= entries[row].sampleCount;
            ++row;
        }
        index = static_cast<zelUInt32>(at);
    };
    if (const auto* stts = timeToSample())
        move(cursor.sttsRow, cursor.sttsIndex, stts->getEntries());
    if (const auto* ctts = compositionOffsets())
        move(cursor.cttsRow, cursor.cttsIndex, ctts->getEntries());
}

// Steps back one sample and takes its delta off the decoding time. It works on a copy, so when
// there is no earlier sample it returns false with the cursor and the time unchanged.
bool zelM4FFTrackAtom::retreat(zelM4FFTimeCursor& cursor, zelUInt64& dts) const {
    const auto* stts = timeToSample();
    if (!stts)
        return false;
    zelM4FFTimeCursor before = cursor;
    if (before.sttsIndex > 0) {
        --before.sttsIndex;
    } else {
        const auto& entries = stts->getEntries();
        zelUInt32 row = before.sttsRow;
        // Empty rows are skipped, as their count minus 1 would wrap. With counts 4, 0 and 2, going
        // back from row 2, index 0 lands on row 0, index 3.
        do {
            if (row == 0)
                return false;
            --row;
        } while (entries[row].sampleCount == 0);
        before.sttsRow = row;
        before.sttsIndex = entries[row].sampleCount - 1;
    }
    if (const auto* ctts = compositionOffsets()) {
        // Past the last "ctts" row the index kept counting in advance, so it is counted down here
        // before a row is entered again.
        if (before.cttsIndex > 0) {
            --before.cttsIndex;
        } else {
            const auto& entries = ctts->getEntries();
            zelUInt32 row = before.cttsRow;
            do {
                if (row == 0)
                    return false;
                --row;
            } while (entries[row].sampleCount == 0);
            before.cttsRow = row;
            before.cttsIndex = entries[row].sampleCount - 1;
        }
    }
    cursor = before;
    // A delta lasts from its own sample to the next, so the one to subtract belongs to the sample
    // just reached; the cursor has to be stored first.
    dts -= sampleDelta(cursor);
    return true;
}

// Finds a sample's decoding time and its places in both time tables. With "stts" rows of 2 samples
// at delta 100 and 3 at delta 50, sample 4 has 3 samples before it: the first row uses up 2 and
// adds 200, the last one adds 50, which gives 250 at row 1, index 1.
zelM4FFSampleLocation zelM4FFTrackAtom::positionOfSample(zelUInt32 sample) const {
    zelM4FFSampleLocation location;
    const auto* stts = timeToSample();
    // Sample 0 returns an untouched location, which also keeps sample - 1 from wrapping.
    if (!stts || sample == 0)
        return location;
    location.sample = sample;
    zelUInt64 before = sample - 1;
    const auto& times = stts->getEntries();
    zelUInt32 row = 0;
    while (row < times.size() && before >= times[row].sampleCount) {
        before -= times[row].sampleCount;
        location.dts += zelUInt64(times[row].sampleCount) * times[row].sampleDelta;
        ++row;
    }
    location.cursor.sttsRow = row;
    location.cursor.sttsIndex = static_cast<zelUInt32>(before);
    // Past the last row there is no delta, so the time stays at the sum of the rows.
    if (row < times.size())
        location.dts += before * times[row].sampleDelta;
    if (const auto* ctts = compositionOffsets()) {
        // "ctts" has its own runs, so the count starts again from the first sample.
        zelUInt64 left = sample - 1;
        const auto& offsets = ctts->getEntries();
        zelUInt32 offsetRow = 0;
        while (offsetRow < offsets.size() && left >= offsets[offsetRow].sampleCount) {
            left -= offsets[offsetRow].sampleCount;
            ++offsetRow;
        }
        location.cursor.cttsRow = offsetRow;
        location.cursor.cttsIndex = static_cast<zelUInt32>(left);
    }
    location.compositionOffset = compositionOffset(location.cursor);
    return location;
}

// Finds the sample with the earliest composition time at or after the given time, walking back
// from the last sample. With samples at 0, 100, 200 and 300, a time of 150 gives the one at 200.
// The walk ends at the first run that reaches below the target, so samples decoded before that are
// not looked at.
zelM4FFSampleLocation zelM4FFTrackAtom::locateSample(zelUInt64 mediaTime) const {
    const auto* stts = timeToSample();
    const zelUInt32 count = getSampleCount();
    if (!stts || stts->getEntryCount() == 0 || count == 0)
        return {};
    const zelInt64 target = static_cast<zelInt64>(mediaTime);
    zelM4FFSampleLocation last = positionOfSample(count);
    // When the last decoded sample is composed before the target, it is the answer and no walk is
    // made.
    if (compositionTime(last.dts, last.compositionOffset) < target)
        return last;

    // Walk backward in runs of samples that share their "stts" and "ctts" rows, inside which
    // the composition time grows by the row's delta from one sample to the next.
    const bool hasOffsets = compositionOffsets() != nullptr;
    zelM4FFSampleLocation best;
    zelInt64 bestTime = 0;
    zelM4FFSampleLocation end = last; // the last sample of the current run
    for (;;) {
        // The run reaches back to where the nearer of the two rows begins, so one delta and one
        // offset hold for all of it. At "stts" index 7 and "ctts" index 2 it has 3 samples.
        zelUInt64 length = zelUInt64(end.cursor.sttsIndex) + 1;
        if (hasOffsets)
            length = std::min<zelUInt64>(length, zelUInt64(end.cursor.cttsIndex) + 1);
        length = std::min<zelUInt64>(length, end.sample);
        const zelUInt64 delta = sampleDelta(end.cursor);
        const zelInt64 offset = compositionOffset(end.cursor);
        const zelInt64 endTime = compositionTime(end.dts, offset);
        if (endTime < target)
            break;
        // There are length - 1 steps between the first and the last sample of the run.
        const zelUInt64 startDts = end.dts - (length - 1) * delta;
        const zelInt64 startTime = compositionTime(startDts, offset);
        // Stays below the run's length. For a run ending at 900 with delta 100 and a target of
        // 650, 250 / 100 rounds down to 2 steps back, the sample at 700; a third step would fall
        // below the target. If the whole run lies at or after the target, its first sample is
        // taken.
        zelUInt64 chosen; // samples back from the run's end
        if (delta == 0)
            chosen = 0; // equal times: the later sample stays
        else if (startTime >= target)
            chosen = length - 1;
        else
            chosen = static_cast<zelUInt64>(wrapSub(endTime, target)) / delta;
        const zelInt64 chosenTime = wrapSub(endTime, static_cast<zelInt64>(chosen * delta));
        // A sample of 0 means nothing was found yet. The comparison is strict, so of equal times
        // the one met first, the later sample, stays.
        if (best.sample == 0 || chosenTime < bestTime) {
            best = end;
            best.sample = end.sample - static_cast<zelUInt32>(chosen);
            best.dts = end.dts - chosen * delta;
            // The steps back do not leave the run, so neither index can drop below 0.
            best.cursor.sttsIndex -= static_cast<zelUInt32>(chosen);
            if (hasOffsets)
                best.cursor.cttsIndex -= static_cast<zelUInt32>(chosen);
            best.compositionOffset = offset;
            bestTime = chosenTime;
        }
        if (delta != 0 && startTime < target)
            break; // the sample before the chosen one lies before the target
        // Goes to the run's first sample, then one further back, which enters an earlier row in at
        // least one of the tables.
        zelM4FFSampleLocation start = end;
        start.sample = end.sample - static_cast<zelUInt32>(length - 1);
        start.dts = startDts;
        start.cursor.sttsIndex -= static_cast<zelUInt32>(length - 1);
        if (hasOffsets)
            start.cursor.cttsIndex -= static_cast<zelUInt32>(length - 1);
        if (start.sample <= 1 || !retreat(start.cursor, start.dts))
            break;
        start.sample -= 1;
        // The step back may have changed the "ctts" row, so the offset is looked up again.
        start.compositionOffset = compositionOffset(start.cursor);
        end = start;
    }
    return best.sample ? best : last;
}

// Returns a composition time, not a sample number, and 0 for a track without samples. Mode 2 looks
// for the closest match among the samples decoded by the time; other modes take the sample that
// locateSample finds.
zelUInt64 zelM4FFTrackAtom::findSampleByTime(zelUInt64 mediaTime, int mode) const {
    const auto* stts = timeToSample();
    const zelUInt32 count = getSampleCount();
    if (!stts || stts->getEntryCount() == 0 || count == 0)
        return 0;
    if (mode != 2) {
        const zelM4FFSampleLocation found = locateSample(mediaTime);
        return static_cast<zelUInt64>(compositionTime(found.dts, found.compositionOffset));
    }
    // Forward over the samples decoded by the time, run by run: an exact composition time
    // wins, then the nearest below, then the nearest above; the earlier sample on a tie.
    const zelInt64 target = static_cast<zelInt64>(mediaTime);
    const auto* ctts = compositionOffsets();
    bool haveExact = false, haveBelow = false, haveAbove = false;
    zelInt64 below = 0, above = 0;
    zelM4FFSampleLocation run = positionOfSample(1);
    for (;;) {
        const auto& times = stts->getEntries();
        if (run.cursor.sttsRow >= times.size())
            break;
        // Counts what is left of the row from the cursor on, then shortens it to the rest of the
        // "ctts" row and to the samples that "stsz" holds.
        zelUInt64 length = zelUInt64(times[run.cursor.sttsRow].sampleCount) - run.cursor.sttsIndex;
        if (ctts && run.cursor.cttsRow < ctts->getEntryCount())
            length = std::min<zelUInt64>(
                length, zelUInt64(ctts->getEntries()[run.cursor.cttsRow].sampleCount) -
                            run.cursor.cttsIndex);
        length = std::min<zelUInt64>(length, zelUInt64(count) - run.sample + 1);
        const zelUInt64 delta = sampleDelta(run.cursor);
        const zelInt64 dts = static_cast<zelInt64>(run.dts);
        // How many samples of the run are decoded by the target (the first sample always is).
        zelUInt64 taken;
        // A run that starts after the target adds nothing, except that sample 1 is taken so that
        // there is something to answer with. Otherwise, from time 0 with delta 100 and a target of
        // 250, 250 / 100 + 1 = 3 samples are taken: 0, 100 and 200.
        if (dts > target)
            taken = run.sample == 1 ? 1 : 0;
        else if (delta == 0)
            taken = length;
        else
            taken = std::min<zelUInt64>(length,
                                        static_cast<zelUInt64>(wrapSub(target, dts)) / delta + 1);
        if (taken == 0)
            break;
        const zelInt64 first = compositionTime(run.dts, compositionOffset(run.cursor));
        const zelInt64 lastTaken = wrapAdd(first, static_cast<zelInt64>((taken - 1) * delta));
        // Has a meaning only when the run does not start after the target; the uses below test
        // that first.
        const zelUInt64 fromFirst = static_cast<zelUInt64>(wrapSub(target, first));
        // Inside the run, a time is exact when its distance from the first sample is a multiple of
        // the delta. A delta of 0 is handled apart to avoid dividing by it.
        if (!haveExact && first <= target && target <= lastTaken &&
            (delta == 0 ? first == target : fromFirst % delta == 0))
            haveExact = true;
        if (first < target) {
            // Subtracting 1 keeps the result strictly below the target. From 100 with delta 100
            // and target 300, (200 - 1) / 100 = 1 step gives 200.
            const zelUInt64 steps =
                delta == 0 ? 0 : std::min<zelUInt64>(taken - 1, (fromFirst - 1) / delta);
            const zelInt64 best = wrapAdd(first, static_cast<zelInt64>(steps * delta));
            if (!haveBelow || best > below) {
                below = best;
                haveBelow = true;
            }
        }
        if (lastTaken > target) {
            // One step more than fits gives the first time strictly above: 200 / 100 + 1 = 3 steps
            // from 100 give 400. With a delta of 0 this branch is entered only when the first time
            // lies above the target, so there is no division by 0.
            const zelUInt64 steps = first > target ? 0 : fromFirst / delta + 1;
            const zelInt64 best = wrapAdd(first, static_cast<zelInt64>(steps * delta));
            if (!haveAbove || best < above) {
                above = best;
                haveAbove = true;
            }
        }
        // A run taken in part means the next sample is decoded after the target, so the search can
        // stop.
        if (taken < length || run.sample + length > count)
            break;
        // The delta was read before the cursor moves, so the time added still belongs to the run
        // just finished.
        advance(run.cursor, length);
        run.dts += length * delta;
        run.sample += static_cast<zelUInt32>(length);
    }
    if (haveExact)
        return mediaTime;
    return static_cast<zelUInt64>(haveBelow ? below : above);
}

// Counts the chunks from this run's first chunk to the next run's, or through the last chunk for
// the last run. With 10 chunks and runs starting at 1 and 5, the results are 4 and 6.
zelUInt32 zelM4FFTrackAtom::chunksInRun(zelUInt32 stscRow) const {
    const auto* stsc = sampleToChunkTable();
    const auto* offsets = chunkOffsets();
    if (!stsc || !offsets || stscRow >= stsc->getEntryCount())
        return 0;
    const auto& runs = stsc->getEntries();
    const zelUInt32 first = runs[stscRow].firstChunk;
    const zelUInt32 next =
        stscRow + 1 < runs.size() ? runs[stscRow + 1].firstChunk : offsets->getChunkCount() + 1;
    // Rows out of order give 0 instead of a wrapped difference; checkTables calls this before it
    // has checked the next row.
    return next > first ? next - first : 0;
}

// Adds up the runs until they cover the sample, then counts back from the run's end. With chunks 1
// and 2 holding 4 samples each, sample 6 gives a total of 8 and an excess of 2: chunk 2 - 2 / 4 =
// 2 of the run, and sample 4 - 2 % 4 = 2 in that chunk. Returns 0 with a cleared cursor when no
// run covers the sample.
zelUInt32 zelM4FFTrackAtom::sampleToChunk(zelUInt32 sample, zelM4FFChunkCursor& cursor) const {
    cursor = {};
    const auto* stsc = sampleToChunkTable();
    if (!stsc || stsc->getEntryCount() == 0 || sample == 0)
        return 0;
    const auto& runs = stsc->getEntries();
    zelUInt64 total = 0;
    for (zelUInt32 row = 0; row < runs.size(); ++row) {
        const zelUInt32 perChunk = runs[row].samplesPerChunk;
        const zelUInt64 chunks = chunksInRun(row);
        total += chunks * perChunk;
        // Runs of 0 samples per chunk are passed over, which also keeps the divisions below from
        // dividing by 0.
        if (perChunk == 0 || total < sample)
            continue;
        const zelUInt64 excess = total - sample;
        cursor.chunkInRun = static_cast<zelUInt32>(chunks - excess / perChunk);
        cursor.sampleInChunk = static_cast<zelUInt32>(perChunk - excess % perChunk);
        // Both numbers count from 1, so one is taken off: the second chunk of a run starting at
        // chunk 5 is chunk 6.
        cursor.chunk = cursor.chunkInRun + runs[row].firstChunk - 1;
        cursor.stscRow = row;
        return cursor.chunk;
    }
    return 0;
}

// Gives the 1-based position of the first entry at or after the sample, taking the entries as
// ascending. For entries 1, 31 and 61, sample 32 gives 3 and sample 62 gives 4, one past the end.
// 0 means the track has no "stss".
zelUInt32 zelM4FFTrackAtom::syncSampleIndex(zelUInt32 sample) const {
    const auto* stss = syncSamples();
    if (!stss)
        return 0;
    const auto& entries = stss->getEntries();
    for (zelUInt32 i = 0; i < entries.size(); ++i) {
        if (entries[i] >= sample)
            return i + 1;
    }
    return static_cast<zelUInt32>(entries.size()) + 1;
}

zelM4FFAtom* zelM4FFTrackAtom::sampleEntry(zelUInt32 index) const {
    zelM4FFAtom* stsd = m_table[stsdRow];
    // 0 is refused before index - 1 is formed. The pointer returned still belongs to the "stsd"
    // atom.
    if (!stsd || index == 0 || index > stsd->getChildren().size())
        return nullptr;
    return stsd->getChildren()[index - 1].get();
}

zelM4FFTrackAtom::zelM4FFTrackAtom(const zelM4FFAtomHeader& header)
    : zelM4FFContainerAtom(header) {}

// Defined here, where the descriptor's full type is known, because destroying the entries of
// m_madeDescriptors needs it.
zelM4FFTrackAtom::~zelM4FFTrackAtom() = default;

zelUInt32 zelM4FFTrackAtom::sampleEntryIndexAt(zelUInt64 mediaTime) const {
    const zelM4FFSampleLocation found = locateSample(mediaTime);
    zelM4FFChunkCursor cursor;
    // A chunk other than 0 proves that the table exists and that the cursor's row is valid. If the
    // sample has no chunk, as in an empty track, the first sample entry is assumed.
    if (sampleToChunk(found.sample, cursor) != 0)
        return sampleToChunkTable()->getEntries()[cursor.stscRow].sampleDescriptionIndex;
    return 1;
}

// Gives only a descriptor stored in the file: null when the entry is of another class or has none.
// getDeliveryESDescriptorAt makes one up in that case.
zelM4FFES_Descriptor* zelM4FFTrackAtom::getESDescriptorAt(zelUInt64 mediaTime) const {
    const auto* entry =
        dynamic_cast<const zelM4FFSampleEntry*>(sampleEntry(sampleEntryIndexAt(mediaTime)));
    return entry ? entry->getESDescriptor() : nullptr;
}

namespace {

// Object types registered for sample entries that carry no ES descriptor of their own.
zelUInt8 objectTypeOfEntry(zelUInt32 code) {
    struct known {
        // Four characters and the closing null.
        const char code[5];
        zelUInt8 objectType;
    };
    static const known entries[] = {
        {"avc1", 0x21}, {"avc2", 0x21}, {"avc3", 0x21}, {"avc4", 0x21},
        {"hvc1", 0x23}, {"hev1", 0x23}, {".mp3", 0x6B}, {"jpeg", 0x6C},
        {"png ", 0x6D}, {"ac-3", 0xA5}, {"ec-3", 0xA6},
    };
    for (const known& entry : entries) {
        if (zelM4FFCode(entry.code) == code)
            return entry.objectType;
    }
    return 0xFF; // no object type specified: H.263, AMR and the like have none
}

// The stream type of a handler, 0 when it names none.
zelUInt8 streamTypeOfHandler(zelUInt32 handler) {
    struct known {
        const char code[5];
        zelUInt8 streamType;
    };
    static const known handlers[] = {
        {"odsm", 0x01}, {"crsm", 0x02}, {"sdsm", 0x03}, {"vide", 0x04}, {"soun", 0x05},
        {"m7sm", 0x06}, {"ipsm", 0x07}, {"ocsm", 0x08}, {"mjsm", 0x09},
    };
    for (const known& entry : handlers) {
        if (zelM4FFCode(entry.code) == handler)
            return entry.streamType;
    }
    // getDeliveryESDescriptorAt takes 0 as a sign that no descriptor can be made.
    return 0;
}

} // namespace

// Prefers the stored descriptor and otherwise builds one from the handler type and the entry's
// code. The built one is kept per sample entry index, so later calls for that entry return the
// same pointer, and the track keeps ownership. Although const, the method fills this cache.
zelM4FFES_Descriptor* zelM4FFTrackAtom::getDeliveryESDescriptorAt(zelUInt64 mediaTime) const {
    const zelUInt32 index = sampleEntryIndexAt(mediaTime);
    const zelM4FFAtom* entry = sampleEntry(index);
    if (!entry)
        return nullptr;
    if (const auto* known = dynamic_cast<const zelM4FFSampleEntry*>(entry)) {
        if (zelM4FFES_Descriptor* stored = known->getESDescriptor())
            return stored;
    }
    // A reference to the slot, so that filling it below stores the descriptor. When no stream type
    // is known the slot stays empty and the next call tries again.
    auto& made = m_madeDescriptors[index];
    if (made)
        return made.get();
    const zelUInt8 streamType = streamTypeOfHandler(m_handlerType);
    if (streamType == 0)
        return nullptr;
    auto config = std::make_unique<zelM4FFDecoderConfigDescriptor>();
    config->setObjectTypeIndication(objectTypeOfEntry(entry->getType()));
    config->setStreamType(streamType);
    auto sl = std::make_unique<zelM4FFSLConfigDescriptor>();
    sl->setPredefined(2);
    made = std::make_unique<zelM4FFES_Descriptor>();
    made->setDecoderConfig(std::move(config));
    made->setSLConfig(std::move(sl));
    return made.get();
}

// Goes by the stored descriptor, so an entry whose descriptor was built for delivery gives null
// here.
zelM4FFDecoderConfigDescriptor* zelM4FFTrackAtom::getDecoderConfigAt(zelUInt64 mediaTime) const {
    const zelM4FFES_Descriptor* descriptor = getESDescriptorAt(mediaTime);
    return descriptor ? descriptor->getDecoderConfig() : nullptr;
}

// Rebuilds the segments from the edit list, with starts and durations turned from movie time into
// media time. Returns 0 on success. On failure it returns editListTooLong, whatever the cause,
// leaves no segments, and writes the cause to reason unless that is null.
int zelM4FFTrackAtom::buildEditSegments(zelM4FFFile* file, zelUInt32 movieTimeScale,
                                        zelUInt64 movieDuration, std::string* reason) {
    m_ownerFile = file;
    m_movieTimeScale = movieTimeScale;
    m_segments.clear();
    const auto* stsz = sampleSizes();
    const auto* elst = as<zelM4FFEditListAtom>(m_table[elstRow]);
    const auto fail = [&](const std::string& why) {
        if (reason)
            *reason = "track " + std::to_string(m_trackId) + ": " + why;
        // Drops the segments made before the failure, so callers do not see half an edit list.
        m_segments.clear();
        return editListTooLong;
    };
    if (!stsz)
        return fail("no sample sizes");
    const zelUInt32 count = stsz->getSampleCount();
    const auto segmentAt = [&](zelUInt32 edit, zelInt64 mediaTime, zelUInt64 start,
                               zelUInt64 duration) {
        zelM4FFEditSegment segment;
        segment.editNumber = edit;
        segment.mediaTime = mediaTime;
        segment.start = start;
        segment.duration = duration;
        segment.first = locateSample(static_cast<zelUInt64>(mediaTime));
        segment.bytesBefore = stsz->getBytesBeforeSample(segment.first.sample);
        sampleToChunk(segment.first.sample, segment.firstChunk);
        segment.firstSyncIndex = syncSampleIndex(segment.first.sample);
        // The end is looked up like the start, so the last sample is the one at or after the end
        // of the edit, or the track's last sample when the edit runs past it.
        segment.lastSample = locateSample(static_cast<zelUInt64>(mediaTime) + duration).sample;
        // Asking for the bytes before the next sample includes the last one. With sizes 10, 20 and
        // 30 and a segment of samples 2 to 3, bytesBefore is 10 and this is 60, so the segment
        // spans 50 bytes.
        segment.bytesThroughLast = stsz->getBytesBeforeSample(zelUInt64(segment.lastSample) + 1);
        return segment;
    };

    // Without edits, one segment covers the whole track. An empty track starts at sample 0, which
    // has no chunk.
    if (!elst || elst->getEntries().empty()) {
        zelM4FFEditSegment whole;
        whole.first = positionOfSample(count ? 1 : 0);
        sampleToChunk(whole.first.sample, whole.firstChunk);
        whole.firstSyncIndex = syncSampleIndex(1);
        whole.duration = getMediaDuration();
        whole.lastSample = count;
        whole.bytesThroughLast = stsz->getTotalSampleBytes();
        m_segments.push_back(whole);
        return 0;
    }
    // The scaling below divides by this value. The case without edits has returned already and
    // does not need it.
    if (movieTimeScale == 0)
        return fail("the movie time scale is 0");
    const auto* stts = timeToSample();
    const auto* stsc = sampleToChunkTable();
    // Building a segment may walk the samples and the table rows, so the cost grows with edits
    // times their sum. For 100000 samples, 1000 edits stay within the budget unless the tables
    // have about as many rows again, and 3000 edits exceed it.
    const zelUInt64 work = zelUInt64(elst->getEntries().size()) *
                           (zelUInt64(count) + stts->getEntryCount() + stsc->getEntryCount() + 1);
    if (work > editWorkBudget)
        return fail("an edit list of " + std::to_string(elst->getEntries().size()) +
                    " edits is too long for a track of " + std::to_string(count) + " samples");
    const zelUInt32 mediaTimeScale = getMediaTimeScale();
    zelUInt64 elapsed = 0;
    zelUInt32 edit = 0;
    for (const auto& entry : elst->getEntries()) {
        ++edit;
        // A negative media time marks an edit that shows no media. It makes no segment, but its
        // number and its duration still count: after such an edit of 600 at movie scale 600, the
        // next segment starts at 48000 in a 48000 media scale.
        if (entry.mediaTime >= 0) {
            m_segments.push_back(
                segmentAt(edit, entry.mediaTime, scale(elapsed, mediaTimeScale, movieTimeScale),
                          scale(entry.segmentDuration, mediaTimeScale, movieTimeScale)));
        }
        // Tested before adding, since the sum would wrap and could then pass the check against the
        // movie's duration.
        if (entry.segmentDuration > ~zelUInt64(0) - elapsed)
            return fail("the edit list's durations overflow");
        elapsed += entry.segmentDuration;
    }
    // Both values are in movie time units. A list shorter than the movie is accepted.
    if (elapsed > movieDuration)
        return fail("the edit list lasts " + std::to_string(elapsed) + ", the movie " +
                    std::to_string(movieDuration));
    return 0;
}
