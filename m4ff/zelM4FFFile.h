#pragma once

#include "m4ff/zelM4FFAtom.h"
#include "m4ff/zelM4FFBitWriter.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class zelM4FFBaseDescriptor;
class zelM4FFBufferInputStream;
class zelM4FFTrackAtom;

// One MP4 file: its atom tree, read at construction, with its tracks, clock track and the
// initial object descriptor in its delivery form (or a new empty movie for writing).
class zelM4FFFile {
public:
    enum : int { openExisting = 0, createNew = 1 };

    struct trackEntry {
        zelUInt32 trackId;
        zelUInt32 handlerType;
    };

    // ok tells whether the object is usable; getError says why not.
    zelM4FFFile(const std::string& name, int mode, bool& ok);
    ~zelM4FFFile();

    zelM4FFFile(const zelM4FFFile&) = delete;
    zelM4FFFile& operator=(const zelM4FFFile&) = delete;

    const std::string& getFileName() const { return m_name; }
    const std::string& getError() const { return m_error; }
    zelUInt32 getTrackCount() const { return static_cast<zelUInt32>(m_trackIds.size()); }
    const zelUInt32* getTrackIds() const { return m_trackIds.data(); }
    const std::vector<trackEntry>& getTrackList() const { return m_tracks; }
    zelUInt32 getTimeScale() const { return m_timeScale; }
    zelUInt64 getDuration() const { return m_duration; }
    zelUInt64 getFileLength() const { return m_fileLength; }
    zelUInt32 getClockTrackId() const { return m_clockTrackId; }
    // The delivery-form initial object descriptor; the bytes live as long as the file.
    zelUInt64 getIODBytes(const zelUInt8** bytes) const;
    zelM4FFAtom* findAtom(zelUInt32 type) const;
    zelM4FFTrackAtom* getTrackAtom(zelUInt32 trackId) const;
    zelM4FFBaseDescriptor* getIOD() const;
    const zelM4FFAtom::atomList& getTopLevelAtoms() const { return m_atoms; }

    // The writing side.
    void appendTopLevelAtom(std::unique_ptr<zelM4FFAtom> atom) {
        m_atoms.push_back(std::move(atom));
    }
    zelM4FFBitWriter& getBitWriter() { return *m_writer; }
    zelUInt64 getCreationTime() const { return m_creationTime; }

    bool buildMovie();
    bool createMovie();

private:
    bool open();
    bool fail(const std::string& reason);
    void chooseClockTrack();

    zelUInt64 m_creationTime = 0;
    zelUInt64 m_modificationTime = 0;
    zelUInt32 m_timeScale = 0;
    zelUInt64 m_duration = 0;
    std::string m_name;
    zelM4FFAtom::atomList m_atoms;
    zelUInt64 m_fileLength = 0;
    zelUInt32 m_clockTrackId = 0;
    std::vector<zelUInt32> m_trackIds;
    // The tracks of an opened movie by ID (the first of equal IDs), so that a lookup does not
    // walk thousands of tracks; empty while a movie is being written.
    std::unordered_map<zelUInt32, zelM4FFTrackAtom*> m_trackIndex;
    std::vector<trackEntry> m_tracks;
    std::unique_ptr<zelM4FFBufferInputStream> m_iod;
    std::unique_ptr<zelM4FFBitWriter> m_writer;
    std::string m_error;
};
