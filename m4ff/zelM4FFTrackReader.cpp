/*
 * Plays one track of a movie file: it turns a time on the track's timeline into a sample and then
 * hands samples out in order with data, times and flags. The constructor resolves the track, opens
 * its data references, places the reader at time 0 and creates the buffers, so reads depend on its
 * having set ok. Seeking goes through findSegment and placeAt, which set the sample, time, chunk
 * and sync cursors together. readNextSample then calls loadChunk whenever the loaded samples are
 * used up. Times passed in and out count in the track's media time scale. Cancelling may happen
 * while a data file is being opened, hence the lock around the streams.
 */
#include "m4ff/zelM4FFTrackReader.h"

#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFCommands.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFFileInputStream.h"
#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFSampleEntries.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"

#include <algorithm>

namespace {

constexpr zelUInt32 smallestSampleBuffer = 4096;
// Room for object descriptor access units, whose references grow into full descriptors.
constexpr zelUInt64 smallestObjectDescriptorBuffer = 65536;

// Computes a * b / c, rounded down, with a 128-bit product so that long durations at high time
// scales don't overflow. A duration of 3000 at 600 units a second becomes 3000 * 48000 / 600 =
// 240000 at 48000. A zero divisor gives 0 and a result beyond 64 bits gives the largest value.
zelUInt64 scale(zelUInt64 a, zelUInt64 b, zelUInt64 c) {
    if (c == 0)
        return 0;
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b / c;
    return product > ~zelUInt64(0) ? ~zelUInt64(0) : static_cast<zelUInt64>(product);
}

} // namespace

// Reports failure through ok, with the reason in m_error. Each early return leaves ok false, and
// it turns true only at the end, once the tables, data references and buffers are all in place.
zelM4FFTrackReader::zelM4FFTrackReader(zelM4FFFile* file, zelUInt32 trackId, bool& ok)
    : m_trackId(trackId), m_file(file) {
    ok = false;
    if (trackId == 0 || !file || !file->findAtom(zelM4FFCode("moov"))) {
        fail("no such track");
        return;
    }
    m_track = file->getTrackAtom(trackId);
    if (!m_track || !m_track->sampleSizes() || !m_track->timeToSample() ||
        !m_track->sampleToChunkTable() || !m_track->chunkOffsets()) {
        fail("the movie has no track " + std::to_string(trackId));
        return;
    }
    m_maxSampleSize = m_track->sampleSizes()->getMaxSampleSize();
    m_mediaTimeScale = m_track->getMediaTimeScale();
    // Must come before loading, since loadChunk finds its data file through the tables filled
    // here. The call has already recorded its own reason when it fails, so nothing is added.
    if (openDataReferences() != 0)
        return;
    // The result is ignored on purpose of the flow: a track without samples or edit segments just
    // starts at its end, and construction still succeeds.
    seek(0, nullptr, nullptr, nullptr);
    for (const zelM4FFEditSegment& segment : m_track->getEditSegments())
        m_trackDuration += segment.duration;

    const zelUInt32 count = m_track->getSampleCount();
    // The buffer must hold the largest sample whole. With two or more samples it is at least 4096
    // bytes, so that one load can gather several small ones: a largest sample of 300 bytes gives
    // 4096 for ten samples, but 300 for a single one.
    const zelUInt32 capacity = m_maxSampleSize > smallestSampleBuffer ? m_maxSampleSize
                               : count >= 2                           ? smallestSampleBuffer
                                                                      : m_maxSampleSize;
    m_samples = std::make_unique<zelM4FFBufferInputStream>(
        m_track->sampleSizes()->getTotalSampleBytes(), capacity);
    // A capacity other than the one asked for is how a failed allocation shows here.
    if (m_samples->getCapacity() != capacity) {
        fail("cannot allocate a sample buffer of " + std::to_string(capacity) + " bytes");
        return;
    }
    if (m_track->getHandlerType() == zelM4FFCode("odsm")) {
        // Ten times the largest sample, but at least 65536 bytes: a largest sample of 8000 gives
        // 80000, one of 500 gives 65536. The multiplication is done in 64 bits so a large sample
        // size can't wrap.
        const zelUInt64 size =
            std::max<zelUInt64>(10 * zelUInt64(m_maxSampleSize), smallestObjectDescriptorBuffer);
        m_objectDescriptors = std::make_unique<zelM4FFBufferInputStream>(size, size);
    }
    ok = true;
}

zelM4FFTrackReader::~zelM4FFTrackReader() = default;

// Keeps the first reason only, since later failures tend to follow from it. It returns false so
// that a caller can pass the result straight on.
bool zelM4FFTrackReader::fail(const std::string& reason) {
    if (m_error.empty())
        m_error = "track " + std::to_string(m_trackId) + ": " + reason;
    return false;
}

// Joins a data reference to the folder of the movie. With the movie "C:\media\a.mp4", the location
// "./tracks/b.dat" gives "C:/media/tracks/b.dat". An empty location, one with a scheme, or a movie
// name without a folder part leaves ok false and returns an empty string.
std::string zelM4FFTrackReader::resolveDataPath(const std::string& movieName,
                                                const std::string& location, bool& ok) {
    ok = false;
    std::string movie = movieName;
    std::replace(movie.begin(), movie.end(), '\\', '/');
    const std::size_t folderEnd = movie.rfind('/');
    if (location.empty() || location.find("://") != std::string::npos || movie.empty() ||
        folderEnd == std::string::npos)
        return {};
    // Only plain names relative to the movie's folder: the server reads whatever they name.
    if (location[0] == '/' || location.find('\\') != std::string::npos)
        return {};
    std::string name = location;
    if (name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    std::size_t start = 0;
    // Compares whole path components, so "a/../b" is refused while "a..b" passes. When no further
    // slash is found, end becomes the length of the name, and start then moves past it and ends
    // the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return {};
        start = end + 1;
    }
    ok = true;
    return movie.substr(0, folderEnd) + "/" + name;
}

// Fills m_entryStreams so that data reference n is found at index n - 1, holding an index into
// m_dataFiles. Returns 0 on success, 12 for a reference type it can't follow, 3 for an unusable
// name or tables that don't agree, and 2 for a file that can't be opened.
int zelM4FFTrackReader::openDataReferences() {
    const zelM4FFAtom* dref = m_track->getRowAtom(zelM4FFTrackAtom::drefRow);
    for (const auto& entry : dref->getChildren()) {
        const auto* url = dynamic_cast<const zelM4FFDataEntryUrlAtom*>(entry.get());
        if (!url) {
            fail("a data reference of type '" + zelM4FFCodeText(entry->getType()) +
                 "' cannot be followed");
            return 12;
        }
        std::string path = m_file->getFileName();
        // Flag 1 marks the data as lying in the movie file itself, so the location is not looked
        // at.
        if (!(url->getFlags() & 1)) {
            bool resolved = false;
            path = resolveDataPath(m_file->getFileName(), url->getLocation(), resolved);
            if (!resolved) {
                fail("the data reference \"" + url->getLocation() +
                     "\" is not a relative file name");
                return 3;
            }
        }
        std::size_t index = m_dataFiles.size();
        // References that name the same path share one entry, and with it one stream. Without a
        // match, index keeps the value m_dataFiles.size(), which the next test takes as "new".
        for (std::size_t i = 0; i < m_dataFiles.size(); ++i) {
            if (m_dataFiles[i].name == path)
                index = i;
        }
        if (index == m_dataFiles.size()) {
            dataFile file;
            file.name = path;
            // The movie file's length is already known, so its stream is left unopened until
            // streamOf needs it. Other files are opened at once, because their length is needed
            // for the checks below.
            if (path == m_file->getFileName() && m_file->getFileLength() != 0) {
                file.length = m_file->getFileLength();
            } else {
                bool ok = false;
                file.stream = std::make_unique<zelM4FFFileInputStream>(path, ok, 32768);
                if (!ok) {
                    fail("cannot open the data file " + path);
                    return 2;
                }
                file.length = file.stream->length();
            }
            m_dataFiles.push_back(std::move(file));
        }
        m_entryStreams.push_back(index);
    }
    // Every sample description in use must name one of these streams, and no sample may
    // be larger than the largest of them (the sample buffer holds a whole sample).
    zelUInt64 longest = 0;
    for (const dataFile& file : m_dataFiles)
        longest = std::max(longest, file.length);
    if (m_maxSampleSize > longest) {
        fail("its 'stsz' gives a sample of " + std::to_string(m_maxSampleSize) +
             " bytes, more than its data files hold (" + std::to_string(longest) + " bytes)");
        return 3;
    }
    for (const auto& run : m_track->sampleToChunkTable()->getEntries()) {
        const zelM4FFAtom* entry = m_track->sampleEntry(run.sampleDescriptionIndex);
        // References count from 1, so 0 can stand for a sample description that doesn't exist, and
        // both cases fail the same test.
        const zelUInt16 index = entry ? zelM4FFSampleEntryDataReferenceIndex(*entry) : 0;
        if (index == 0 || index > m_entryStreams.size()) {
            fail("sample description " + std::to_string(run.sampleDescriptionIndex) +
                 " names data reference " + std::to_string(index) + " of " +
                 std::to_string(m_entryStreams.size()));
            return 3;
        }
    }
    return 0;
}

// Walks the chunks in sample order and describes the first one whose samples reach past its data
// file. An empty string means that none was found, or that the walk stopped early because the
// tables name a reference or chunk that doesn't exist.
std::string zelM4FFTrackReader::findChunkPastItsData() const {
    if (!m_track || m_entryStreams.empty())
        return std::string();
    const zelM4FFSampleToChunkAtom* stsc = m_track->sampleToChunkTable();
    const zelM4FFChunkOffsetAtomProxy* offsets = m_track->chunkOffsets();
    const zelM4FFSampleSizeAtom* sizes = m_track->sampleSizes();
    const zelUInt64 samples = sizes->getSampleCount();
    const auto& runs = stsc->getEntries();
    zelUInt64 sample = 1;
    for (std::size_t row = 0; row < runs.size() && sample <= samples; ++row) {
        const zelM4FFAtom* entry = m_track->sampleEntry(runs[row].sampleDescriptionIndex);
        const zelUInt16 reference = entry ? zelM4FFSampleEntryDataReferenceIndex(*entry) : 0;
        if (reference == 0 || reference > m_entryStreams.size())
            return std::string();
        const zelUInt64 length = m_dataFiles[m_entryStreams[reference - 1]].length;
        const zelUInt32 chunks = m_track->chunksInRun(static_cast<zelUInt32>(row));
        for (zelUInt32 i = 0; i < chunks && sample <= samples; ++i) {
            const zelUInt64 chunk = zelUInt64(runs[row].firstChunk) + i; // 1-based
            if (chunk == 0 || chunk > offsets->getChunkCount())
                return std::string();
            // The last chunk may hold fewer samples than its run says: with 10 samples per chunk
            // and 4 left, 4 are counted.
            const zelUInt64 count =
                std::min<zelUInt64>(runs[row].samplesPerChunk, samples - sample + 1);
            zelUInt64 bytes = 0;
            if (sizes->getConstantSampleSize() != 0) {
                bytes = count * sizes->getConstantSampleSize();
            } else {
                for (zelUInt64 n = sample; n < sample + count; ++n)
                    bytes += sizes->getSampleSize(static_cast<zelUInt32>(n));
            }
            const zelUInt64 start = offsets->getChunkOffset(static_cast<zelUInt32>(chunk - 1));
            // Testing start first keeps length - start from wrapping, and the sum start + bytes,
            // which could overflow, is never formed. For a length of 1000 and a start of 900, 150
            // bytes are reported because 150 > 100.
            if (start > length || bytes > length - start)
                return "track " + std::to_string(m_trackId) + ": chunk " + std::to_string(chunk) +
                       " of its '" + zelM4FFCodeText(offsets->getType()) + "' at offset " +
                       std::to_string(offsets->getStartOffset()) + " holds " +
                       std::to_string(bytes) + " bytes of samples from offset " +
                       std::to_string(start) + ", past the end of its data file (" +
                       std::to_string(length) + " bytes)";
            sample += count;
        }
    }
    return std::string();
}

// Finds the first segment that ends at or after the time, and the media time that belongs to it.
// For a segment that starts at 1000 with media time 200, time 1500 gives 700, while time 400,
// before its start, gives 200. False means no samples, a time past the movie's end, or no segment
// that late.
bool zelM4FFTrackReader::findSegment(zelUInt64 time, std::size_t& segment,
                                     zelUInt64& mediaTime) const {
    if (m_track->getSampleCount() == 0)
        return false;
    const zelUInt64 movieEnd =
        scale(m_file->getDuration(), m_mediaTimeScale, m_track->getMovieTimeScale());
    if (movieEnd < time)
        return false;
    const auto& segments = m_track->getEditSegments();
    for (segment = 0; segment < segments.size(); ++segment) {
        const zelM4FFEditSegment& candidate = segments[segment];
        // The end counts as inside, so a time exactly on the border of two adjoining segments
        // belongs to the earlier one.
        if (candidate.start + candidate.duration < time)
            continue;
        const zelUInt64 base = static_cast<zelUInt64>(candidate.mediaTime);
        mediaTime = candidate.start > time ? base : base + (time - candidate.start);
        return true;
    }
    return false;
}

// Drops the loaded samples before searching, as they belong to the old position. When no segment
// is found the reader is left at its end, and reads report that until a later seek succeeds.
bool zelM4FFTrackReader::restartAt(zelUInt64 time, std::size_t& segment, zelUInt64& mediaTime) {
    m_handedOut = m_loaded = 0;
    m_atEnd = !findSegment(time, segment, mediaTime);
    return !m_atEnd;
}

// Returns 0, or 1 when the time can't be placed, in which case the outputs stay untouched. Null
// outputs are skipped. The decoding time given back is on the track's timeline, not in media time.
int zelM4FFTrackReader::seek(zelUInt64 time, zelUInt32* sample, zelUInt64* dts,
                             zelInt64* compositionOffset) {
    std::size_t segment = 0;
    zelUInt64 mediaTime = 0;
    if (!restartAt(time, segment, mediaTime))
        return 1;
    const zelM4FFEditSegment& found = m_track->getEditSegments()[segment];
    // At or before the segment's start, reading begins with the segment's first sample: a
    // search by composition time would pass over leading samples composed before the start
    // (a track without edit list whose first offsets are negative), and the first of them is
    // the sync sample the others need.
    const zelM4FFSampleLocation location =
        time <= found.start ? found.first : m_track->locateSample(mediaTime);
    placeAt(segment, location, time, mediaTime);
    if (sample)
        *sample = m_sample;
    if (dts)
        *dts = m_dts;
    if (compositionOffset)
        *compositionOffset = location.compositionOffset;
    return 0;
}

// Places the reader on a given sample, with the time choosing the segment. A sample outside that
// segment puts the reader at its end, because reading on from there would ignore the edit's
// bounds.
int zelM4FFTrackReader::seekToSample(zelUInt64 time, zelUInt32 sample) {
    std::size_t segment = 0;
    zelUInt64 mediaTime = 0;
    if (!restartAt(time, segment, mediaTime))
        return 1;
    const zelM4FFEditSegment& found = m_track->getEditSegments()[segment];
    if (sample < found.first.sample || sample > found.lastSample) {
        m_atEnd = true;
        return 1;
    }
    placeAt(segment, m_track->positionOfSample(sample), time, mediaTime);
    return 0;
}

// Sets the cursors that must all describe the same sample: readNextSample and loadChunk step them
// separately and don't compare them again.
void zelM4FFTrackReader::placeAt(std::size_t segment, const zelM4FFSampleLocation& location,
                                 zelUInt64 time, zelUInt64 mediaTime) {
    const zelM4FFEditSegment& found = m_track->getEditSegments()[segment];
    m_segment = segment;
    m_sample = location.sample;
    m_time = location.cursor;
    // A time in an empty edit before the segment lands on the segment's start, which the
    // empty edit's duration moved along the timeline.
    const zelUInt64 placedAt = found.start > time ? found.start : time;
    // Shifts the sample's decoding time from media time to the timeline. A sample decoded at 900
    // for media time 1000, placed at 5000, gets 4900; the unsigned difference wraps below zero in
    // between and the addition brings it back.
    m_dts = location.dts - mediaTime + placedAt;
    m_bytesBefore = m_track->sampleSizes()->getBytesBeforeSample(m_sample);
    m_track->sampleToChunk(m_sample, m_chunk);
    m_syncIndex = m_track->syncSampleIndex(m_sample);
}

// Looks up a composition time without moving the reader. The result is in media time, and found is
// written only when 0 is returned.
int zelM4FFTrackReader::findSampleTime(zelUInt64 time, int mode, zelUInt64* found) {
    std::size_t segment = 0;
    zelUInt64 mediaTime = 0;
    if (!findSegment(time, segment, mediaTime))
        return 1;
    *found = m_track->findSampleByTime(mediaTime, mode);
    return 0;
}

zelM4FFDecoderConfigDescriptor* zelM4FFTrackReader::getDecoderConfigAt(zelUInt64 mediaTime) const {
    return m_track ? m_track->getDecoderConfigAt(mediaTime) : nullptr;
}

// Returns the file's stream, opening it on first use, or null. The lock is let go while the file
// opens, so that cancel doesn't have to wait for a slow open. A failed open stores nothing, so a
// later call tries again. The stream stays owned by the file entry.
zelM4FFInputStream* zelM4FFTrackReader::streamOf(dataFile& file) {
    {
        const std::lock_guard<std::mutex> guard(m_streamsLock);
        if (file.stream)
            return file.stream.get();
        if (m_cancelled)
            return nullptr;
    }
    bool ok = false;
    auto stream = std::make_unique<zelM4FFFileInputStream>(file.name, ok, 32768);
    // A file that changed its length since the movie was read is not the one its tables
    // describe.
    if (!ok || stream->length() != file.length)
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_streamsLock);
    // A cancel that came while it opened holds for it too.
    if (m_cancelled)
        stream->cancel();
    file.stream = std::move(stream);
    return file.stream.get();
}

// The flag covers files not opened yet, and the loop those already open. Both are done under one
// lock, so a stream being stored by streamOf is caught by one or the other.
void zelM4FFTrackReader::cancel() {
    const std::lock_guard<std::mutex> guard(m_streamsLock);
    m_cancelled = true;
    for (dataFile& file : m_dataFiles)
        if (file.stream)
            file.stream->cancel();
}

// Loads consecutive samples, starting at m_sample, and returns how many. It moves m_chunk and
// m_bytesBefore past what was loaded while m_sample stays behind, so it may run only when the
// earlier samples have all been handed out; otherwise the cursors would describe different
// samples.
zelUInt32 zelM4FFTrackReader::loadChunk() {
    const auto& segments = m_track->getEditSegments();
    const auto* sizes = m_track->sampleSizes();
    const auto* runs = m_track->sampleToChunkTable();
    const auto* offsets = m_track->chunkOffsets();
    const zelUInt32 last = segments[m_segment].lastSample;
    // Loading stops at the segment's last sample, since the next segment may continue elsewhere.
    // At least one sample is allowed.
    const zelUInt32 limit = last >= m_sample ? last - m_sample + 1 : 1;
    const zelUInt64 capacity = m_samples->getCapacity();
    const zelUInt64 budget = m_loadLimit != 0 && m_loadLimit < capacity ? m_loadLimit : capacity;
    zelUInt64 skip = 0;
    // Adds up the samples that precede this one in its chunk, as the table gives only the chunk's
    // offset. For the third sample of a chunk these are the two before it.
    for (zelUInt32 before = 1; before < m_chunk.sampleInChunk; ++before)
        skip += sizes->getSampleSize(m_sample - before);
    zelUInt64 loadedBytes = 0;
    zelUInt32 loaded = 0;
    bool first = true;
    m_readError.clear();
    if (capacity == 0 && sizes->getSampleSize(m_sample) != 0)
        return 0;
    while (loaded < limit) {
        if (m_chunk.stscRow >= runs->getEntryCount() || m_chunk.chunk == 0 ||
            m_chunk.chunk > offsets->getChunkCount())
            break;
        const auto& run = runs->getEntries()[m_chunk.stscRow];
        if (m_chunk.sampleInChunk > run.samplesPerChunk)
            break;
        zelUInt32 taken = 0;
        zelUInt64 takenBytes = 0;
        while (m_chunk.sampleInChunk + taken <= run.samplesPerChunk && loaded + taken < limit) {
            // With a capacity of 4096 and a load limit of 1000, a first sample of 1500 bytes is
            // taken, and a following one of 200 is left for the next load because 1700 > 1000.
            const zelUInt32 size = sizes->getSampleSize(m_sample + loaded + taken);
            // The first sample may fill the buffer; the load limit holds for the rest.
            if (loadedBytes + takenBytes + size > (loaded + taken == 0 ? capacity : budget))
                break;
            takenBytes += size;
            ++taken;
        }
        if (taken == 0)
            break;
        const zelM4FFAtom* entry = m_track->sampleEntry(run.sampleDescriptionIndex);
        const zelUInt16 reference = entry ? zelM4FFSampleEntryDataReferenceIndex(*entry) : 0;
        if (reference == 0 || reference > m_entryStreams.size())
            break;
        zelM4FFInputStream* const stream = streamOf(m_dataFiles[m_entryStreams[reference - 1]]);
        if (!stream)
            break;
        const zelUInt64 offset = offsets->getChunkOffset(m_chunk.chunk - 1);
        // Keeps offset + skip within the signed range that the seek takes.
        if (offset > static_cast<zelUInt64>(INT64_MAX) - skip)
            break;
        if (stream->seek(static_cast<zelInt64>(offset + skip), true) == zelM4FFStreamFailure) {
            // A remote file whose server stopped sending fails the seek that waits for it.
            m_readError = stream->getReadError();
            break;
        }
        // Only the first append of a load starts a new window; later chunks continue it, so that
        // samples from several chunks can be read one after the other. On failure the chunk cursor
        // hasn't moved yet, and what was loaded before still counts.
        if (m_samples->appendFrom(*stream, takenBytes, m_bytesBefore,
                                  first ? zelM4FFInputStream::appendNewWindow
                                        : zelM4FFInputStream::appendContinueWindow) ==
            zelM4FFStreamFailure) {
            m_readError = stream->getReadError();
            break;
        }
        loadedBytes += takenBytes;
        loaded += taken;
        // Later chunks are read from their first sample on, so there is nothing more to skip.
        skip = 0;
        first = false;
        // Once the chunk is used up, the cursor moves to the next chunk, and to the next row when
        // the run is done: after chunk 3 of a run of 3 comes chunk 1 of the following row. If 4 of
        // 10 samples were taken, the cursor stays in the chunk at sample 5.
        if (m_chunk.sampleInChunk + taken > run.samplesPerChunk) {
            ++m_chunk.chunk;
            m_chunk.sampleInChunk = 1;
            if (m_chunk.chunkInRun >= m_track->chunksInRun(m_chunk.stscRow)) {
                ++m_chunk.stscRow;
                m_chunk.chunkInRun = 1;
            } else {
                ++m_chunk.chunkInRun;
            }
        } else {
            m_chunk.sampleInChunk += taken;
        }
        if (loadedBytes >= capacity)
            break;
    }
    m_bytesBefore += loadedBytes;
    return loaded;
}

// Gives the buffer's memory back between reads. Both counts return to 0, which makes the next read
// load again from the cursors.
void zelM4FFTrackReader::releaseSampleBuffer() {
    // A sample whose conversion failed stays loaded for the next read, and so do the chunk's
    // samples not yet handed out.
    if (!m_samples || m_handedOut != m_loaded)
        return;
    m_samples->releaseStorage();
    m_loaded = m_handedOut = 0;
}

bool zelM4FFTrackReader::holdsSampleBuffer() const {
    return m_samples && m_samples->holdsStorage();
}

// Hands out the current sample and then steps to the next. Outputs may be null and are written
// only on success. The data pointer leads into the reader's own buffers, so the caller doesn't own
// it and must be done with it before the reader loads, converts or releases again.
int zelM4FFTrackReader::readNextSample(const zelUInt8** data, zelUInt32* size, zelUInt64* dts,
                                       zelUInt64* cts, zelUInt32* duration, zelUInt32* flags) {
    if (m_atEnd || !m_samples)
        return zelM4FFEndOfTrack;
    if (m_sample == 0 || m_sample > m_track->getSampleCount()) {
        m_atEnd = true;
        return zelM4FFEndOfTrack;
    }
    // Nothing is loaded after a seek, a release or a segment change, or everything loaded has been
    // handed out. A load that yields nothing leaves the sample unchanged, so the call can be
    // repeated.
    if (m_loaded == 0 || m_handedOut == m_loaded) {
        m_loaded = loadChunk();
        if (m_loaded == 0)
            return zelM4FFNothingLoaded;
        m_handedOut = 0;
    }
    const zelUInt32 sampleSize = m_track->sampleSizes()->getSampleSize(m_sample);
    const zelUInt8* bytes = nullptr;
    if (m_samples->readPointer(&bytes, sampleSize) == zelM4FFStreamFailure)
        return zelM4FFBufferReadFailed;

    const bool hasOffsets = m_track->compositionOffsets() != nullptr;
    // A sample composed before the start of the track's timeline is composed at its start.
    const zelInt64 offset = hasOffsets ? m_track->compositionOffset(m_time) : 0;
    // Negating offset + 1 and adding 1 afterwards gives the magnitude even for the smallest 64-bit
    // value, which can't be negated directly. With a decoding time of 100, an offset of -300 gives
    // 0 and one of -40 gives 60.
    const bool beforeStart = offset < 0 && static_cast<zelUInt64>(-(offset + 1)) + 1 > m_dts;
    const zelUInt64 compositionTime = beforeStart ? 0 : m_dts + static_cast<zelUInt64>(offset);
    const zelUInt32 delta = m_track->sampleDelta(m_time);
    zelUInt32 sampleFlags = compositionTime != m_dts ? zelUInt32(zelM4FFCompositionDiffers) : 0u;
    const zelM4FFSyncSampleAtom* sync = m_track->syncSamples();
    // Without a sync table every sample is a sync sample. Otherwise m_syncIndex points, counting
    // from 1, at the next entry not below the current sample, so one comparison is enough and no
    // search is needed.
    if (!sync || (m_syncIndex >= 1 && m_syncIndex <= sync->getEntryCount() &&
                  sync->getEntries()[m_syncIndex - 1] == m_sample))
        sampleFlags |= zelM4FFSyncSample;

    zelUInt32 handedSize = sampleSize;
    // Converted whether or not the track has "mpod" references: even object descriptors
    // without ES_ID references carry the file form's tags until they are converted.
    if (m_objectDescriptors && m_convertObjectDescriptors) {
        m_objectDescriptors->reset();
        zelM4FFBufferInputStream unit(bytes, sampleSize);
        bool converted = false;
        zelM4FFODCommandList commands(m_file, m_track, compositionTime, unit, *m_objectDescriptors,
                                      converted);
        if (!converted) {
            // The cursor stays on this sample, so the buffer goes back to it as well.
            m_samples->seek(-static_cast<zelInt64>(sampleSize), false);
            return zelM4FFConversionFailed;
        }
        bytes = m_objectDescriptors->data();
        handedSize = static_cast<zelUInt32>(m_objectDescriptors->getHeldBytes());
    }
    if (data)
        *data = bytes;
    if (size)
        *size = handedSize;
    if (dts)
        *dts = m_dts;
    if (cts)
        *cts = compositionTime;
    if (duration)
        *duration = delta;
    if (flags)
        *flags = sampleFlags;
    ++m_handedOut;
    m_lastSample = m_sample;

    const auto& segments = m_track->getEditSegments();
    // The segment's last sample leads to the next segment, whose cursors were worked out when the
    // segments were built. After the last segment m_segment is no longer a valid index, and
    // m_atEnd keeps later reads from using it.
    if (m_sample >= segments[m_segment].lastSample) {
        if (++m_segment >= segments.size()) {
            m_atEnd = true;
        } else {
            const zelM4FFEditSegment& next = segments[m_segment];
            m_sample = next.first.sample;
            m_time = next.first.cursor;
            m_bytesBefore = next.bytesBefore;
            m_chunk = next.firstChunk;
            m_syncIndex = next.firstSyncIndex;
            // The same shift as in placeAt: a segment start of 9000, a first decoding time of 2900
            // and a media time of 3000 give 8900.
            m_dts = next.start + next.first.dts - static_cast<zelUInt64>(next.mediaTime);
            // Samples still in the buffer follow the old segment, so the next read has to load
            // afresh.
            m_loaded = m_handedOut = 0;
        }
    } else {
        ++m_sample;
        m_track->advance(m_time);
        // The delta is taken as a signed 32-bit number, so 0xFFFFFFFF moves the decoding time back
        // by 1 instead of far ahead.
        m_dts += static_cast<zelUInt64>(static_cast<zelInt64>(static_cast<zelInt32>(delta)));
        // Moves on only past a sync sample: with entries 1 and 31 the index becomes 2 after sample
        // 1 and stays there until sample 31 is handed out.
        if (sync && (sampleFlags & zelM4FFSyncSample))
            ++m_syncIndex;
    }
    return zelM4FFReadOk;
}
