// The atom catalogue: the four-character codes of ISO/IEC 14496-12 and ISO/IEC 14496-14
// that have a class of their own. Every other code is read as an unknown atom.

#include "m4ff/zelM4FFAtomTables.h"

#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFSampleEntries.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"

namespace {

// Gives a constructor call the shape of a plain function, so that the table can store it as a
// pointer. One instantiation exists per class, and T must derive from zelM4FFAtom and be
// constructible from a header. The caller owns the atom returned.
template <class T> std::unique_ptr<zelM4FFAtom> make(const zelM4FFAtomHeader& header) {
    return std::make_unique<T>(header);
}

// Names for the second column, so that a row reads as a plain atom or as one with version and
// flags. A wrong value here would shift the start of the fields by the four bytes that version and
// flags take.
constexpr bool plain = false;
constexpr bool full = true;

// Codes are unique, so the order of rows has no effect on a lookup. Several codes may share one
// class: the eight from nmhd to mjhd build the same media header atom, and stco and co64 build the
// same proxy. Such a class is handed nothing but the header to tell its codes apart. Codes have
// exactly four characters, which is why "url " and "urn " end in a blank. The created flags are 1
// for tkhd and vmhd and 0 in the other rows.
const zelM4FFAtomClass catalogue[] = {
    // Movie-level atoms.
    {zelM4FFCode("moov"), plain, 0, make<zelM4FFMovieAtom>},
    {zelM4FFCode("mvhd"), full, 0, make<zelM4FFMovieHeaderAtom>},
    {zelM4FFCode("iods"), full, 0, make<zelM4FFObjectDescriptorAtom>},
    {zelM4FFCode("mdat"), plain, 0, make<zelM4FFMediaDataAtom>},
    {zelM4FFCode("free"), plain, 0, make<zelM4FFFreeSpaceAtom>},
    {zelM4FFCode("skip"), plain, 0, make<zelM4FFFreeSpaceAtom>},
    {zelM4FFCode("udta"), plain, 0, make<zelM4FFUserDataAtom>},
    {zelM4FFCode("cprt"), full, 0, make<zelM4FFCopyrightAtom>},
    {zelM4FFCode("trak"), plain, 0, make<zelM4FFTrackAtom>},
    // Track and media atoms.
    {zelM4FFCode("tkhd"), full, 1, make<zelM4FFTrackHeaderAtom>},
    {zelM4FFCode("tref"), plain, 0, make<zelM4FFTrackReferenceAtom>},
    {zelM4FFCode("dpnd"), plain, 0, make<zelM4FFTrackReferenceTypeAtom>},
    {zelM4FFCode("hint"), plain, 0, make<zelM4FFTrackReferenceTypeAtom>},
    {zelM4FFCode("ipir"), plain, 0, make<zelM4FFTrackReferenceTypeAtom>},
    {zelM4FFCode("mpod"), plain, 0, make<zelM4FFTrackReferenceTypeAtom>},
    {zelM4FFCode("sync"), plain, 0, make<zelM4FFTrackReferenceTypeAtom>},
    {zelM4FFCode("edts"), plain, 0, make<zelM4FFEditAtom>},
    {zelM4FFCode("elst"), full, 0, make<zelM4FFEditListAtom>},
    {zelM4FFCode("mdia"), plain, 0, make<zelM4FFMediaAtom>},
    {zelM4FFCode("mdhd"), full, 0, make<zelM4FFMediaHeaderAtom>},
    {zelM4FFCode("hdlr"), full, 0, make<zelM4FFHandlerAtom>},
    {zelM4FFCode("minf"), plain, 0, make<zelM4FFMediaInformationAtom>},
    {zelM4FFCode("vmhd"), full, 1, make<zelM4FFVideoMediaHeaderAtom>},
    {zelM4FFCode("smhd"), full, 0, make<zelM4FFSoundMediaHeaderAtom>},
    {zelM4FFCode("hmhd"), full, 0, make<zelM4FFHintMediaHeaderAtom>},
    {zelM4FFCode("nmhd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("odhd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("crhd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("sdhd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("m7hd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("ochd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("iphd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("mjhd"), full, 0, make<zelM4FFMpeg4MediaHeaderAtom>},
    {zelM4FFCode("dinf"), plain, 0, make<zelM4FFDataInformationAtom>},
    {zelM4FFCode("dref"), full, 0, make<zelM4FFDataReferenceAtom>},
    {zelM4FFCode("url "), full, 0, make<zelM4FFDataEntryUrlAtom>},
    {zelM4FFCode("urn "), full, 0, make<zelM4FFDataEntryUrnAtom>},
    // Sample table atoms.
    {zelM4FFCode("stbl"), plain, 0, make<zelM4FFSampleTableAtom>},
    {zelM4FFCode("stts"), full, 0, make<zelM4FFTimeToSampleAtom>},
    {zelM4FFCode("ctts"), full, 0, make<zelM4FFCompositionOffsetAtom>},
    {zelM4FFCode("stsc"), full, 0, make<zelM4FFSampleToChunkAtom>},
    {zelM4FFCode("stsz"), full, 0, make<zelM4FFSampleSizeAtom>},
    {zelM4FFCode("stco"), full, 0, make<zelM4FFChunkOffsetAtomProxy>},
    {zelM4FFCode("co64"), full, 0, make<zelM4FFChunkOffsetAtomProxy>},
    {zelM4FFCode("stss"), full, 0, make<zelM4FFSyncSampleAtom>},
    {zelM4FFCode("stsh"), full, 0, make<zelM4FFShadowSyncSampleAtom>},
    {zelM4FFCode("stdp"), full, 0, make<zelM4FFDegradationPriorityAtom>},
    // Sample description and sample entries.
    {zelM4FFCode("stsd"), full, 0, make<zelM4FFSampleDescriptionAtom>},
    {zelM4FFCode("mp4v"), plain, 0, make<zelM4FFVisualSampleEntry>},
    {zelM4FFCode("mp4a"), plain, 0, make<zelM4FFAudioSampleEntry>},
    {zelM4FFCode("mp4s"), plain, 0, make<zelM4FFMpegSampleEntry>},
    {zelM4FFCode("esds"), full, 0, make<zelM4FFESDAtom>},
};

} // namespace

// The result points into the static table, so it stays valid while the program runs and must not
// be freed. A caller has to test it for null before using make or the flags.
const zelM4FFAtomClass* findAtomClass(zelUInt32 type) {
    for (const zelM4FFAtomClass& entry : catalogue) {
        // Compares the whole 32-bit code, so case and blanks count: "url " matches its row, while
        // "URL " falls through to null.
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}
