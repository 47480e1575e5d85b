// `kemrotool mp4 FILE [--samples] [--od]`: prints an MP4 file as the engine reads it: its
// atom tree, its tracks, the initial object descriptor in its delivery form and, on request,
// every sample of every track (as the file stores it) and the delivery form of every object
// descriptor access unit.

#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelMd5.h"
#include "tools/kemrotool.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Opens an MP4 file through the engine's own classes and writes what they report to standard
// output as plain lines. runMp4 parses the arguments, prints the atom tree by recursion through
// printAtom and details, then one summary line per track and the descriptor bytes in hex. The
// optional listings come last, each over a fresh reader for one track; they walk samples with the
// same calls and differ mainly in whether object descriptor samples are converted. A nonzero
// result from a listing ends the run there, after whatever has already been printed.
std::string hex(const zelUInt8* bytes, zelUInt64 count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (zelUInt64 i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Gives the extra text for the atom types named below and an empty string for other types. Each
// text starts with its own space, so printAtom can append it directly after the offset.
std::string details(const zelM4FFAtom& atom) {
    // The URL is the one text here without a natural bound, so its format cuts it at 100
    // characters to keep the closing quote inside the buffer.
    char text[160] = "";
    // The first cast that succeeds decides the text. In the URL case flag bit 0 selects a format
    // without a placeholder, and the location argument is then simply ignored.
    if (const auto* mvhd = dynamic_cast<const zelM4FFMovieHeaderAtom*>(&atom))
        std::snprintf(text, sizeof text, " timescale %u duration %" PRIu64, mvhd->getTimeScale(),
                      mvhd->getDuration());
    else if (const auto* tkhd = dynamic_cast<const zelM4FFTrackHeaderAtom*>(&atom))
        std::snprintf(text, sizeof text, " track %u", tkhd->getTrackId());
    else if (const auto* mdhd = dynamic_cast<const zelM4FFMediaHeaderAtom*>(&atom))
        std::snprintf(text, sizeof text, " timescale %u duration %" PRIu64, mdhd->getTimeScale(),
                      mdhd->getDuration());
    else if (const auto* hdlr = dynamic_cast<const zelM4FFHandlerAtom*>(&atom))
        std::snprintf(text, sizeof text, " handler %s",
                      zelM4FFCodeText(hdlr->getHandlerType()).c_str());
    else if (const auto* elst = dynamic_cast<const zelM4FFEditListAtom*>(&atom))
        std::snprintf(text, sizeof text, " edits %zu", elst->getEntries().size());
    else if (const auto* stsz = dynamic_cast<const zelM4FFSampleSizeAtom*>(&atom))
        std::snprintf(text, sizeof text, " samples %u", stsz->getSampleCount());
    else if (const auto* chunks = dynamic_cast<const zelM4FFChunkOffsetAtomProxy*>(&atom))
        std::snprintf(text, sizeof text, " chunks %u", chunks->getChunkCount());
    else if (const auto* url = dynamic_cast<const zelM4FFDataEntryUrlAtom*>(&atom))
        std::snprintf(text, sizeof text, (url->getFlags() & 1) ? " self-contained" : " \"%.100s\"",
                      url->getLocation().c_str());
    return text;
}

// Prints the atom before its children, so the lines read as a tree from the top. The indent is 2 *
// depth + 2 spaces: 2 for a top-level atom, 6 at depth 2.
void printAtom(const zelM4FFAtom& atom, int depth) {
    std::printf("%*s%s %" PRIu64 " @%" PRIu64 "%s\n", 2 * depth + 2, "",
                zelM4FFCodeText(atom.getType()).c_str(), atom.getTotalSize(), atom.getStartOffset(),
                details(atom).c_str());
    for (const auto& child : atom.getChildren())
        printAtom(*child, depth + 1);
}

// One line per sample of the track as the file stores it.
int printSamples(zelM4FFFile& file, zelUInt32 trackId) {
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok)
        return failWith("%s", reader.getError().c_str());
    // The reader converts object descriptor samples unless told otherwise. This must come before
    // the first read, or sizes and digests would describe the delivery form instead of the stored
    // bytes.
    reader.setObjectDescriptorConversion(false);
    // There are two normal ways out: a read that reports the end of the track, which also covers a
    // track with nothing to read, and isAtEnd after a printed sample.
    for (;;) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0, duration = 0, flags = 0;
        zelUInt64 dts = 0, cts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags);
        if (status == zelM4FFEndOfTrack)
            return 0;
        // The reader's number still belongs to the last sample it delivered, so one is added to
        // name the one that failed: after sample 7 the message says 8.
        if (status != zelM4FFReadOk)
            return failWith("track %u: sample %u cannot be read (status %d)", trackId,
                            reader.getLastSampleNumber() + 1, status);
        // The times are cast to signed so that one below zero prints as negative instead of as a
        // huge unsigned number. The digest lets two listings be compared without dumping the
        // samples.
        std::printf("track %u sample %u size %u dts %" PRId64 " cts %" PRId64 " sync %d md5 %s\n",
                    trackId, reader.getLastSampleNumber(), size, static_cast<zelInt64>(dts),
                    static_cast<zelInt64>(cts), (flags & zelM4FFSyncSample) ? 1 : 0,
                    zelMd5Hex(data, size).c_str());
        if (reader.isAtEnd())
            return 0;
    }
}

// The delivery form of every object descriptor access unit of the track.
int printDeliveryUnits(zelM4FFFile& file, zelUInt32 trackId) {
    bool ok = false;
    // Conversion stays at the reader's default here, which is what yields the delivery form.
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok)
        return failWith("%s", reader.getError().c_str());
    while (!reader.isAtEnd()) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        zelUInt64 dts = 0, cts = 0;
        const int status = reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr);
        if (status == zelM4FFEndOfTrack)
            break;
        if (status != zelM4FFReadOk)
            return failWith("track %u: object descriptor unit %u cannot be converted (status %d)",
                            trackId, reader.getLastSampleNumber() + 1, status);
        std::printf("track %u unit %u cts %" PRId64 " delivery %s\n", trackId,
                    reader.getLastSampleNumber(), static_cast<zelInt64>(cts),
                    hex(data, size).c_str());
    }
    return 0;
}

int runMp4(int argc, char** argv) {
    const char* name = nullptr;
    bool samples = false;
    bool units = false;
    // Options and the file name may come in any order. A second plain word is refused because name
    // is already set, and so is an unknown word that starts with a dash.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0)
            samples = true;
        else if (std::strcmp(argv[i], "--od") == 0)
            units = true;
        else if (!name && argv[i][0] != '-')
            name = argv[i];
        else
            return failWith("mp4: unexpected argument \"%s\"", argv[i]);
    }
    if (!name)
        return failWith("mp4: which file? (kemrotool mp4 FILE [--samples] [--od])");
    bool ok = false;
    zelM4FFFile file(name, zelM4FFFile::openExisting, ok);
    if (!ok) {
        // Most reasons leave the file unnamed; the one for a file that cannot be opened names it
        // already, and saying it twice reads as two errors.
        const std::string& reason = file.getError();
        if (reason.find(name) != std::string::npos)
            return failWith("%s", reason.c_str());
        return failWith("%s: %s", name, reason.c_str());
    }

    std::printf("file %s length %" PRIu64 "\natoms:\n", name, file.getFileLength());
    for (const auto& atom : file.getTopLevelAtoms())
        printAtom(*atom, 0);
    std::printf("movie timescale %u duration %" PRIu64 " clock track %u\n", file.getTimeScale(),
                file.getDuration(), file.getClockTrackId());
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        const zelM4FFTrackAtom* track = file.getTrackAtom(entry.trackId);
        // The track's duration is the sum of its edit segments, not the media header's value:
        // segments of 1000 and 500 give 1500, and no segments give 0.
        zelUInt64 duration = 0;
        for (const zelM4FFEditSegment& segment : track->getEditSegments())
            duration += segment.duration;
        std::printf(
            "track %u handler %s timescale %u samples %u duration %" PRIu64 " segments %zu\n",
            entry.trackId, zelM4FFCodeText(entry.handlerType).c_str(), track->getMediaTimeScale(),
            track->getSampleCount(), duration, track->getEditSegments().size());
    }
    const zelUInt8* iod = nullptr;
    const zelUInt64 iodLength = file.getIODBytes(&iod);
    // The temporary string from hex lives until the end of the whole printf statement, so its
    // c_str pointer stays valid for the call.
    std::printf("iod %s\n", iodLength ? hex(iod, iodLength).c_str() : "(none)");

    // With both options set, an object descriptor track is listed twice in a row, first as stored
    // and then in delivery form.
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        if (samples) {
            if (const int result = printSamples(file, entry.trackId))
                return result;
        }
        if (units && entry.handlerType == zelM4FFCode("odsm")) {
            if (const int result = printDeliveryUnits(file, entry.trackId))
                return result;
        }
    }
    return 0;
}

// Constructing this object registers the command. The last string lists its options; one that
// takes a value would carry a trailing equals sign, and these two take none.
const kemroCommandRegistrar registrar({"mp4", "FILE [--samples] [--od]",
                                       "print an MP4 file: atoms, tracks, IOD, samples", runMp4,
                                       "--samples --od"});

} // namespace
