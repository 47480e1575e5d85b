/*
 * Turns a movieSpec with its trackSpecs into the bytes of a complete file, which tempFolder can
 * put on disk for code that opens files by path. buildMovie works in one pass: it cuts the samples
 * into chunks, places the chunks in the media data while noting their offsets, then writes each
 * track's tables from those offsets and closes with the movie header. The media data comes before
 * the movie atom, so offsets are final before any table is written and do not depend on the size
 * of the tables. Fields left at their defaults are filled with consistent values; fields that are
 * set go in as given, even when they contradict each other, so tests can describe odd files.
 */
#pragma once

// Builds small MP4 files with chosen tables, references and descriptors, and writes them to a
// temporary folder, for the file, track and reader tests.

#include "AtomBytes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace m4fftest {

// The length of sizes decides how many samples the track has; the other lists are not checked
// against it.
struct trackSpec {
    // Not made unique by buildMovie: tracks of one movie that leave this alone all get ID 1.
    zelUInt32 id = 1;
    std::string handler = "vide";
    zelUInt32 timeScale = 1000;
    bool mediaDurationGiven = false;
    zelUInt64 mediaDuration = 0; // the sum of the deltas unless given
    // Feeds "stsz" and, where no sample data is given, the length of the pattern made for each
    // sample.
    std::vector<zelUInt32> sizes;
    std::vector<std::pair<zelUInt32, zelUInt32>> stts; // one row of delta 100 unless given
    // Rows of sample count and offset. Offsets are stored as 32-bit patterns, so a negative one
    // for version 1 is passed in two's complement, for example 0xFFFFFFFF for -1.
    std::vector<std::pair<zelUInt32, zelUInt32>> ctts;
    zelUInt8 cttsVersion = 0;
    // Kept apart from the list so that a "stss" with no rows can be written, which differs from
    // having no "stss" at all.
    bool hasStss = false;
    std::vector<zelUInt32> stss;
    // Rows of first chunk, samples per chunk and sample description index, with chunks counted
    // from 1.
    std::vector<std::array<zelUInt32, 3>> stsc; // one sample per chunk unless given
    bool constantSize = false;                  // "stsz" with one size for all samples
    bool useCo64 = false;
    // Takes precedence over useCo64 and omitChunkOffsets.
    bool bothChunkOffsetTables = false; // "co64" and "stco"
    bool omitChunkOffsets = false;
    // Rows of duration and media time; a media time of -1 marks an empty edit.
    std::vector<std::pair<zelUInt64, zelInt64>> elst;
    // Track IDs for the "tref" children of the same names; an empty list leaves its child out.
    std::vector<zelUInt32> mpod, sync, dpnd;
    bytes esDescriptor;               // file form; a plain ES descriptor unless given
    std::string sampleEntry = "mp4s"; // any other code gets an entry without "esds"
    std::vector<bytes> drefEntries;   // one self-contained "url " unless given
    zelUInt16 dataReferenceIndex = 1;
    // May cover only the first samples; the rest get the pattern. "stsz" is still written from
    // sizes, so the lengths have to agree there for later samples of a chunk to be found.
    std::vector<bytes> samples; // sample data; a pattern unless given
};

// Durations here are in units of the movie's own timeScale, while each track's media counts in the
// track's timeScale.
struct movieSpec {
    zelUInt32 timeScale = 1000;
    bool durationGiven = false;
    zelUInt64 duration = 0; // the longest track unless given
    bool hasIods = true;
    bytes iod; // an MP4_IOD naming every track with ES_ID_Inc unless given
    std::vector<trackSpec> tracks;
    bool interleave = false; // the tracks' chunks alternate in "mdat" instead of following
};

// An ES descriptor with a decoder configuration and the SL configuration of MP4 files.
inline bytes plainESDescriptor(zelUInt8 streamType = 4, zelUInt8 objectType = 0x20) {
    // The second byte holds the stream type in its upper six bits and a reserved 1 in the lowest,
    // so type 4 becomes 0x11.
    const bytes config = builder()
                             .u8(objectType)
                             .u8((streamType << 2) | 1)
                             .u24(1000)
                             .u32(64000)
                             .u32(32000)
                             .raw(descriptor(0x05, bytes{0, 0, 1, 0xB0}));
    // The ES_ID is 0 because in a file the track ID identifies the stream.
    return descriptor(0x03, concat({builder().u16(0).u8(0), descriptor(0x04, config),
                                    descriptor(0x06, bytes{2})}));
}

// Both the track ID and the index enter the pattern, so a sample read from the wrong track or
// position normally shows: track 1 starts its first sample with 31 and its second with 38, track 2
// its first with 62.
inline bytes sampleData(const trackSpec& track, std::size_t index) {
    if (index < track.samples.size())
        return track.samples[index];
    bytes data(track.sizes[index]);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<zelUInt8>(track.id * 31 + index * 7 + i);
    return data;
}

// The file's bytes: "ftyp", "mdat" with every track's chunks, then "moov".
inline bytes buildMovie(const movieSpec& movie) {
    const bytes ftyp = atom("ftyp", builder().code("mp42").u32(0).code("mp42").code("isom"));
    bytes media;
    // Where the payload of "mdat" starts: 24 bytes of "ftyp" plus the 8-byte "mdat" header, so the
    // first chunk lies at offset 32.
    const zelUInt64 mediaStart = ftyp.size() + 8;
    // Each track's chunks as the bytes of their samples, then placed in "mdat".
    std::vector<std::vector<bytes>> chunks;
    for (const trackSpec& track : movie.tracks) {
        std::vector<std::array<zelUInt32, 3>> runs = track.stsc;
        if (runs.empty())
            runs.push_back({1, 1, 1});
        chunks.emplace_back();
        std::size_t sample = 0;
        // Each row covers the chunks from its first chunk up to the next row's. With rows {1, 2,
        // 1} and {3, 1, 1} and five samples, chunks 1 and 2 take two samples each and chunk 3
        // takes the last. The single chunk for a final row of 0 samples matters: no sample is ever
        // used up there, so an open-ended row would never finish.
        for (std::size_t row = 0; row < runs.size(); ++row) {
            // A run without samples gets one (empty) chunk; the last run as many as needed.
            const zelUInt32 nextFirst = row + 1 < runs.size() ? runs[row + 1][0]
                                        : runs[row][1] == 0   ? runs[row][0] + 1
                                                              : ~0u;
            // Running out of samples ends the chunks too, so rows beyond the last sample add none,
            // although "stsc" still lists them.
            for (zelUInt32 chunk = runs[row][0]; chunk < nextFirst && sample < track.sizes.size();
                 ++chunk) {
                bytes& chunkData = chunks.back().emplace_back();
                for (zelUInt32 k = 0; k < runs[row][1] && sample < track.sizes.size();
                     ++k, ++sample) {
                    const bytes data = sampleData(track, sample);
                    chunkData.insert(chunkData.end(), data.begin(), data.end());
                }
            }
        }
    }
    std::vector<std::vector<zelUInt64>> chunkOffsets(movie.tracks.size());
    // The offset has to be noted before the chunk is appended, since it is the size of the media
    // so far that tells where the chunk begins.
    const auto place = [&](std::size_t track, std::size_t chunk) {
        chunkOffsets[track].push_back(mediaStart + media.size());
        media.insert(media.end(), chunks[track][chunk].begin(), chunks[track][chunk].end());
    };
    // Interleaving places the first chunk of every track, then every second chunk, and so on; a
    // track with fewer chunks drops out early. Either way a track's own chunks are placed in
    // order, as its offset table needs.
    if (movie.interleave) {
        std::size_t most = 0;
        for (const auto& list : chunks)
            most = std::max(most, list.size());
        for (std::size_t chunk = 0; chunk < most; ++chunk)
            for (std::size_t track = 0; track < chunks.size(); ++track)
                if (chunk < chunks[track].size())
                    place(track, chunk);
    } else {
        for (std::size_t track = 0; track < chunks.size(); ++track)
            for (std::size_t chunk = 0; chunk < chunks[track].size(); ++chunk)
                place(track, chunk);
    }

    zelUInt64 longest = 0;
    std::vector<bytes> traks;
    for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
        const trackSpec& track = movie.tracks[t];
        std::vector<std::pair<zelUInt32, zelUInt32>> stts = track.stts;
        if (stts.empty() && !track.sizes.empty())
            stts.push_back({static_cast<zelUInt32>(track.sizes.size()), 100});
        // Summed even when a duration is given, which then replaces the sum. The time table keeps
        // its rows, so the two can disagree on purpose.
        zelUInt64 mediaDuration = 0;
        for (const auto& row : stts)
            mediaDuration += zelUInt64(row.first) * row.second;
        if (track.mediaDurationGiven)
            mediaDuration = track.mediaDuration;
        // Converts to movie units, rounding down: 300 units at 600 per second become 500 at 1000
        // per second. A time scale of 0 gives duration 0 instead of a division by zero.
        const zelUInt64 inMovie =
            track.timeScale ? mediaDuration * movie.timeScale / track.timeScale : 0;
        longest = std::max<zelUInt64>(longest, inMovie);

        builder sttsBody;
        sttsBody.u32(static_cast<zelUInt32>(stts.size()));
        for (const auto& row : stts)
            sttsBody.u32(row.first).u32(row.second);
        bytes tables = fullAtom("stts", 0, 0, sttsBody);
        if (!track.ctts.empty()) {
            builder body;
            body.u32(static_cast<zelUInt32>(track.ctts.size()));
            for (const auto& row : track.ctts)
                body.u32(row.first).u32(row.second);
            tables = concat({tables, fullAtom("ctts", track.cttsVersion, 0, body)});
        }
        if (track.hasStss) {
            builder body;
            body.u32(static_cast<zelUInt32>(track.stss.size()));
            for (const zelUInt32 s : track.stss)
                body.u32(s);
            tables = concat({tables, fullAtom("stss", 0, 0, body)});
        }
        // The start common to all sample entries: six reserved bytes and the index of the "dref"
        // entry, which counts from 1.
        const bytes entryFields = builder().zeros(6).u16(track.dataReferenceIndex);
        const bytes esds = fullAtom(
            "esds", 0, 0, track.esDescriptor.empty() ? plainESDescriptor() : track.esDescriptor);
        // Another entry holds the visual entry's fields, zero, and no ES descriptor.
        const bytes entry =
            track.sampleEntry == "mp4s"
                ? atom("mp4s", concat({entryFields, esds}))
                : atom(track.sampleEntry.c_str(), concat({entryFields, builder().zeros(70)}));
        tables = concat({tables, fullAtom("stsd", 0, 0, concat({builder().u32(1), entry}))});
        builder stsz;
        // A nonzero first field means one size for all samples and no list after the count. Only
        // the first entry of sizes is written, but the chunks were filled using every entry.
        if (track.constantSize && !track.sizes.empty()) {
            stsz.u32(track.sizes[0]).u32(static_cast<zelUInt32>(track.sizes.size()));
        } else {
            stsz.u32(0).u32(static_cast<zelUInt32>(track.sizes.size()));
            for (const zelUInt32 size : track.sizes)
                stsz.u32(size);
        }
        tables = concat({tables, fullAtom("stsz", 0, 0, stsz)});
        // Repeats the default used for cutting the chunks, and the two must stay the same or the
        // table would not describe the data. A track without samples gets an empty table here.
        std::vector<std::array<zelUInt32, 3>> runs = track.stsc;
        if (runs.empty() && !track.sizes.empty())
            runs.push_back({1, 1, 1});
        builder stsc;
        stsc.u32(static_cast<zelUInt32>(runs.size()));
        for (const auto& run : runs)
            stsc.u32(run[0]).u32(run[1]).u32(run[2]);
        tables = concat({tables, fullAtom("stsc", 0, 0, stsc)});
        // The narrow form keeps the low 32 bits of each offset, which is enough for files below 4
        // GiB.
        const auto offsetTable = [&](bool wide) {
            builder offsets;
            offsets.u32(static_cast<zelUInt32>(chunkOffsets[t].size()));
            for (const zelUInt64 offset : chunkOffsets[t]) {
                if (wide)
                    offsets.u64(offset);
                else
                    offsets.u32(static_cast<zelUInt32>(offset));
            }
            return fullAtom(wide ? "co64" : "stco", 0, 0, offsets);
        };
        if (track.bothChunkOffsetTables)
            tables = concat({tables, offsetTable(true), offsetTable(false)});
        else if (!track.omitChunkOffsets)
            tables = concat({tables, offsetTable(track.useCo64)});

        std::vector<bytes> entries = track.drefEntries;
        // Flag 1 on a "url " entry says the media is in this same file, so no location follows.
        if (entries.empty())
            entries.push_back(fullAtom("url ", 0, 1, {}));
        bytes drefBody = builder().u32(static_cast<zelUInt32>(entries.size()));
        for (const bytes& entry : entries)
            drefBody = concat({drefBody, entry});
        const bytes minf = atom(
            "minf", concat({fullAtom("nmhd", 0, 0, {}),
                            atom("dinf", fullAtom("dref", 0, 0, drefBody)), atom("stbl", tables)}));
        const bytes mdia =
            atom("mdia", concat({fullAtom("mdhd", 0, 0,
                                          builder()
                                              .u32(0)
                                              .u32(0)
                                              .u32(track.timeScale)
                                              .u32(static_cast<zelUInt32>(mediaDuration))
                                              .u16(0x55C4)
                                              .u16(0)),
                                 fullAtom("hdlr", 0, 0,
                                          builder()
                                              .u32(0)
                                              .text(track.handler.substr(0, 4))
                                              .zeros(12)
                                              .text("handler")
                                              .u8(0)),
                                 minf}));
        // Version 0, so the duration has 32 bits, and it counts in movie units, unlike the one in
        // "mdhd".
        builder tkhd;
        tkhd.u32(0)
            .u32(0)
            .u32(track.id)
            .u32(0)
            .u32(static_cast<zelUInt32>(inMovie))
            .zeros(8)
            .u32(0)
            .u16(0)
            .u16(0);
        for (const zelUInt32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
            tkhd.u32(m);
        tkhd.u32(0).u32(0);
        bytes trak = fullAtom("tkhd", 0, 1, tkhd);
        bytes references;
        // Pairs each atom code with a pointer to its list, so the lists are not copied.
        for (const auto& reference :
             {std::make_pair("mpod", &track.mpod), std::make_pair("sync", &track.sync),
              std::make_pair("dpnd", &track.dpnd)}) {
            if (reference.second->empty())
                continue;
            builder ids;
            for (const zelUInt32 id : *reference.second)
                ids.u32(id);
            references = concat({references, atom(reference.first, ids)});
        }
        if (!references.empty())
            trak = concat({trak, atom("tref", references)});
        // Written as version 1, whose 64-bit fields hold any duration or media time a spec can
        // state. The cast keeps the bits of a negative time, and the last two fields are a rate of
        // 1.0.
        if (!track.elst.empty()) {
            builder edits;
            edits.u32(static_cast<zelUInt32>(track.elst.size()));
            for (const auto& edit : track.elst)
                edits.u64(edit.first).u64(static_cast<zelUInt64>(edit.second)).u16(1).u16(0);
            trak = concat({trak, atom("edts", fullAtom("elst", 1, 0, edits))});
        }
        traks.push_back(atom("trak", concat({trak, mdia})));
    }

    bytes iod = movie.iod;
    if (iod.empty()) {
        builder body;
        // The descriptor ID 1 sits above the six low bits, making 0x4F; the URL bit 0x20 is clear,
        // so the five profile bytes follow directly.
        body.u16((1 << 6) | 0xF).u8(0xFF).u8(0xFF).u8(0xFE).u8(0xFE).u8(0xFF);
        for (const trackSpec& track : movie.tracks)
            body.raw(descriptor(0x0E, builder().u32(track.id)));
        iod = descriptor(0x10, body);
    }
    const zelUInt64 duration = movie.durationGiven ? movie.duration : longest;
    builder mvhd;
    mvhd.u32(0)
        .u32(0)
        .u32(movie.timeScale)
        .u32(static_cast<zelUInt32>(duration))
        .u32(0x10000)
        .u16(0x100)
        .u16(0)
        .zeros(8);
    for (const zelUInt32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        mvhd.u32(m);
    // One above the track count, which is the next free ID when the tracks are numbered from 1
    // without gaps.
    mvhd.zeros(24).u32(static_cast<zelUInt32>(movie.tracks.size() + 1));
    bytes moovBody = fullAtom("mvhd", 0, 0, mvhd);
    if (movie.hasIods)
        moovBody = concat({moovBody, fullAtom("iods", 0, 0, iod)});
    for (const bytes& trak : traks)
        moovBody.insert(moovBody.end(), trak.begin(), trak.end());
    return concat({ftyp, atom("mdat", media), atom("moov", moovBody)});
}

// A temporary folder that holds written files and is removed with everything in it.
class tempFolder {
public:
    tempFolder() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. If it fails, m_path stays empty.
        char pattern[] = "/tmp/kemro-m4ff-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~tempFolder() {
        // An empty path means no folder was made, and then there is nothing to remove.
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    // A copy would remove the folder while the other object still uses it.
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    std::string write(const std::string& name, const bytes& data) const {
        const std::string path = m_path + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the returned path can be opened at once.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace m4fftest
