/*
 * Declares in-memory forms of the atoms that describe a track, split by how much they do
 * themselves. Pure containers inherit everything from their base, while leaf atoms override the
 * trio that reads, writes and sizes a body, and those three must describe the same layout. Values
 * stay in their file encoding, so callers of the accessors deal with raw fixed-point numbers,
 * packed codes and time-scale units. Setters change fields only, without checks and without
 * updating the atom's size, so sizes have to be computed again after a change and before writing.
 */
#pragma once

#include "m4ff/zelM4FFFullAtom.h"

#include <array>
#include <string>

// The atoms of a track besides its sample table: header, references, edit list, media
// header, handler, media information headers and data references.

class zelM4FFTrackReferenceAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;
};

// Adds no behaviour of its own; the edit list inside is an ordinary child.
class zelM4FFEditAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;
};

class zelM4FFMediaAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;
};

// Inherits its writing and sizing, unlike the data information atom below, which overrides both.
class zelM4FFMediaInformationAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;
};

// Writes and counts only its first child.
class zelM4FFDataInformationAtom : public zelM4FFContainerAtom {
public:
    using zelM4FFContainerAtom::zelM4FFContainerAtom;

    // Overridden together with computeSize(); changing one alone would make the header's size
    // wrong.
    void write() override;
    zelUInt64 computeSize() override;
};

// Holds the track's ID, times and presentation values. The version is not chosen here from the
// values: times or durations above 4294967295 need version 1, since version 0 gives them 32 bits
// in the file.
class zelM4FFTrackHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getTrackId() const { return m_trackId; }
    zelUInt64 getDuration() const { return m_duration; }
    zelUInt64 getCreationTime() const { return m_creationTime; }
    // Width and height are 16.16 fixed-point numbers, so 640 pixels is 640 * 65536 = 41943040.
    // setSize() expects the same form.
    zelUInt32 getWidth() const { return m_width; }
    zelUInt32 getHeight() const { return m_height; }
    void setTrackId(zelUInt32 id) { m_trackId = id; }
    // Counted in the movie's time scale, not in that of the track's media.
    void setDuration(zelUInt64 duration) { m_duration = duration; }
    void setTimes(zelUInt64 creation, zelUInt64 modification);
    void setSize(zelUInt32 width, zelUInt32 height);

private:
    zelUInt64 m_creationTime = 0;
    zelUInt64 m_modificationTime = 0;
    zelUInt32 m_trackId = 0;
    // Reserved fields are stored so that reading and writing an atom gives back the same values.
    zelUInt32 m_reserved1 = 0;
    zelUInt64 m_duration = 0;
    std::array<zelUInt32, 2> m_reserved2{};
    // Two 16-bit values kept as one word, layer in the upper half and alternate group in the
    // lower.
    zelUInt32 m_layerAndGroup = 0;
    zelUInt16 m_volume = 0;
    zelUInt16 m_reserved3 = 0;
    std::array<zelUInt32, 9> m_matrix{};
    zelUInt32 m_width = 0;
    zelUInt32 m_height = 0;
};

// "dpnd", "hint", "ipir", "mpod" and "sync": a list of track IDs.
class zelM4FFTrackReferenceTypeAtom : public zelM4FFAtom {
public:
    using zelM4FFAtom::zelM4FFAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<zelUInt32>& getTrackIds() const { return m_trackIds; }
    // Appends without looking for duplicates, and the order of calls is the order in the file.
    void appendTrackId(zelUInt32 id) { m_trackIds.push_back(id); }

private:
    std::vector<zelUInt32> m_trackIds;
};

// Maps the movie's timeline to the media's, one row per edit, played in order. Segment lengths and
// media positions use different time scales, so they cannot be added or compared without
// converting.
class zelM4FFEditListAtom : public zelM4FFFullAtom {
public:
    // The members have no default values, so a caller should start from entry{} as readBody()
    // does, or unset fields would reach the file.
    struct entry {
        zelUInt64 segmentDuration; // movie time scale
        zelInt64 mediaTime;        // media time scale; -1 for an empty edit
        // The rate is a 16.16 number in two halves: 1 and 0 mean normal speed.
        zelUInt16 mediaRateInteger;
        zelUInt16 mediaRateFraction;
    };
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::vector<entry>& getEntries() const { return m_entries; }
    // Takes rows as they are. A list whose last row has a media time of -1 can be written, but
    // readBody() rejects it.
    void appendEntry(const entry& edit) { m_entries.push_back(edit); }

private:
    std::vector<entry> m_entries;
};

// Gives the media its own clock. A duration of 90000 at a time scale of 30000 lasts 3 seconds.
class zelM4FFMediaHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getTimeScale() const { return m_timeScale; }
    zelUInt64 getDuration() const { return m_duration; }
    zelUInt8 getPad() const { return m_pad; }
    // Three 5-bit codes, not characters: add 0x60 to get a lowercase letter, so 5, 14 and 7 are
    // "eng".
    const std::array<zelUInt8, 3>& getLanguage() const { return m_language; }
    void setTimeScale(zelUInt32 timeScale) { m_timeScale = timeScale; }
    void setDuration(zelUInt64 duration) { m_duration = duration; }
    // Expects codes from 0 to 31. Passing letters would not fit, as write() gives each code five
    // bits.
    void setLanguage(zelUInt8 first, zelUInt8 second, zelUInt8 third);

private:
    zelUInt64 m_creationTime = 0;
    zelUInt64 m_modificationTime = 0;
    // Units per second; a new atom counts in milliseconds until this is set.
    zelUInt32 m_timeScale = 1000;
    zelUInt64 m_duration = 0;
    zelUInt8 m_pad = 0;
    std::array<zelUInt8, 3> m_language{};
    zelUInt16 m_preDefined = 0;
};

// Tells what kind of media the track holds through a four-character code packed into 32 bits,
// along with a readable name.
class zelM4FFHandlerAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt32 getHandlerType() const { return m_handlerType; }
    const std::string& getName() const { return m_name; }
    void setHandlerType(zelUInt32 type) { m_handlerType = type; }
    void setName(const std::string& name) { m_name = name; }

private:
    zelUInt32 m_preDefined = 0;
    zelUInt32 m_handlerType = 0;
    std::array<zelUInt8, 12> m_reserved{};
    // Held without its closing zero; write() and computeSize() add that byte.
    std::string m_name;
};

class zelM4FFVideoMediaHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    // graphicsmode in the upper 16 bits, then the three opcolor values.
    zelUInt64 getValue() const { return m_value; }

private:
    // Four 16-bit fields in one number. The graphics mode is m_value >> 48 and the last colour is
    // m_value & 0xFFFF.
    zelUInt64 m_value = 0;
};

class zelM4FFSoundMediaHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    // balance in the upper half.
    zelUInt32 getValue() const { return m_value; }

private:
    // The balance is signed 8.8 fixed point in the upper 16 bits, with the reserved half below; 0
    // is centred.
    zelUInt32 m_value = 0;
};

class zelM4FFHintMediaHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    zelUInt16 getMaxPduSize() const { return m_maxPduSize; }
    zelUInt32 getAverageBitrate() const { return m_avgBitrate; }

private:
    zelUInt16 m_maxPduSize = 0;
    zelUInt16 m_avgPduSize = 0;
    zelUInt32 m_maxBitrate = 0;
    zelUInt32 m_avgBitrate = 0;
    zelUInt32 m_slidingAvgBitrate = 0;
};

// "nmhd", "odhd", "crhd", "sdhd", "m7hd", "ochd", "iphd" and "mjhd": version and flags only.
class zelM4FFMpeg4MediaHeaderAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;
};

// Overrides only the reading; writing and sizing come from the entry list base, which works from
// the same children.
class zelM4FFDataReferenceAtom : public zelM4FFEntryListAtom {
public:
    using zelM4FFEntryListAtom::zelM4FFEntryListAtom;

    bool readBody(zelM4FFReadContext& context) override;
};

class zelM4FFDataEntryUrlAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    // Empty for an entry whose data lies in the movie's own file (flags 1).
    std::string getLocation() const { return m_location; }
    void setLocation(const std::string& location) { m_location = location; }
    // Replaces the whole flags word. Setting 1 keeps m_location in memory but leaves it out of the
    // written atom and its size, so set flags before computing sizes.
    void setFlags(zelUInt32 flags) { m_flags = flags; }

private:
    std::string m_location;
};

// Names its resource by a URN and may add a location. Both strings are left out of the written
// atom when the flags are 1.
class zelM4FFDataEntryUrnAtom : public zelM4FFFullAtom {
public:
    using zelM4FFFullAtom::zelM4FFFullAtom;

    bool readBody(zelM4FFReadContext& context) override;
    void write() override;
    zelUInt64 computeSize() override;

    const std::string& getName() const { return m_name; }
    const std::string& getLocation() const { return m_location; }

private:
    std::string m_name;
    std::string m_location;
};
