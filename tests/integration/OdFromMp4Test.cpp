// The object descriptor reader against what the MP4 reader hands out: the delivery-form IOD
// and object descriptor access units of every test file, and the "esds" of plain files.

#include "client2/od/zelODBlock.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFSampleEntries.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR);

std::vector<std::string> mp4Names() {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list; the file counts at the end of the
    // test then fail.
    if (DIR* dir = opendir((dataDir + "/m4ff").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Asking for more than four characters leaves out a file called just ".mp4", whose
            // base name would be empty.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting keeps runs and their failure output comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts what a read leaves over: bodies no field read, and file-form references.
class LeftOverCounter : public zelBitBufferTrace {
public:
    void onInstance(int, const char*, zelUInt32 tag, zelUInt32) override {
        // These tags count as file form. The delivered bytes should have had such descriptors
        // replaced by complete ones, so expectWholeRoundTrip wants this count to stay at zero.
        if (tag == 0x0E || tag == 0x0F || tag == 0x10 || tag == 0x11)
            ++fileFormInstances;
    }
    void onField(int, const char*, int, zelUInt32) override {}
    void onDouble(int, const char*, double) override {}
    void onBytes(int, const char*, const zelUInt8*, zelUInt32) override {}
    // Adds up over the whole read, so a single unread body anywhere in the block shows in the
    // total.
    void onUnread(int, const zelUInt8*, zelUInt32 count) override { unreadBytes += count; }

    zelUInt32 unreadBytes = 0;
    int fileFormInstances = 0;
};

// One ES descriptor as the scene dump prints it; absent flags are false. The clock reference
// and the random access flag are left out: the delivery form decides them by its own rules
// (the file's clock track; random access points marked in every expanded predefined
// configuration), which the dump's authoring tool does not share.
struct Stream {
    zelUInt32 esId = 0;
    zelUInt32 objectTypeIndication = 0;
    zelUInt32 streamType = 0;
    Bytes decoderSpecificInfo;
    bool bifsConfig = false;
    zelUInt32 nodeIdBits = 0;
    zelUInt32 routeIdBits = 0;
    // Sync layer settings by the names the dump uses. The maps are compared whole, so a name
    // present on one side only makes two streams differ.
    std::map<std::string, zelUInt32> sl;

    // Does not look at bifsConfig. The two widths are compared instead, and they stay 0 in a
    // stream without such a configuration.
    bool operator==(const Stream& other) const {
        return esId == other.esId && objectTypeIndication == other.objectTypeIndication &&
               streamType == other.streamType && decoderSpecificInfo == other.decoderSpecificInfo &&
               nodeIdBits == other.nodeIdBits && routeIdBits == other.routeIdBits && sl == other.sl;
    }
};

// GoogleTest prints a failed comparison through this operator. Of the decoder specific info it
// shows only the size, so two streams that differ just in those bytes print alike.
std::ostream& operator<<(std::ostream& out, const Stream& s) {
    out << "ES " << s.esId << " oti " << s.objectTypeIndication << " type " << s.streamType
        << " dsi " << s.decoderSpecificInfo.size() << " bytes";
    if (s.bifsConfig)
        out << " nodeIDbits " << s.nodeIdBits << " routeIDbits " << s.routeIdBits;
    for (const auto& [name, value] : s.sl)
        out << " " << name << " " << value;
    return out;
}

// The order must match the flags array in streamOf, which is paired with this one index by index.
const char* const slFlags[] = {"useAccessUnitStartFlag",
                               "useAccessUnitEndFlag",
                               "hasRandomAccessUnitsOnlyFlag",
                               "usePaddingFlag",
                               "useTimeStampsFlag",
                               "useIdleFlag",
                               "durationFlag"};

// Presetting the flags to 0 makes a flag the dump leaves out compare as false. It also tells
// streamsOfDump which keys are flags, since that accepts only names already in the map.
Stream emptyStream() {
    Stream stream;
    for (const char* flag : slFlags)
        stream.sl[flag] = 0;
    return stream;
}

Bytes unescape(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Turns "%41" into the single byte 0x41. A percent sign with fewer than two characters
        // after it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<zelUInt8>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Skips the two hex digits; the loop's own increment passes the percent sign.
            i += 2;
        } else {
            out.push_back(static_cast<zelUInt8>(text[i]));
        }
    }
    return out;
}

// Takes the first part by value, so the caller's bytes stay as they were.
Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The ES descriptors of a scene dump, by ES id: the lines between "ES_Descriptor {" and its
// closing brace are "name value" pairs.
std::map<zelUInt32, Stream> streamsOfDump(const std::string& name) {
    std::map<zelUInt32, Stream> streams;
    std::ifstream file(dataDir + "/od/dumps/" + name + ".dump.bt");
    std::string line;
    Stream stream;
    // Counts the open braces of the current descriptor, with 0 meaning outside of one. The opening
    // line sets it to 1 directly and is not counted again, because the loop moves on to the next
    // line.
    int depth = 0;
    while (std::getline(file, line)) {
        if (depth == 0) {
            if (line.find("ES_Descriptor {") != std::string::npos) {
                // Starts afresh so that no value of the previous descriptor carries over.
                stream = emptyStream();
                depth = 1;
            }
            continue;
        }
        // Nested blocks raise the depth and their closing braces lower it, so their fields land in
        // the same Stream and only the outermost closing brace ends it.
        depth += static_cast<int>(std::count(line.begin(), line.end(), '{'));
        depth -= static_cast<int>(std::count(line.begin(), line.end(), '}'));
        std::istringstream words(line);
        std::string key;
        std::string value;
        // Only the first two words count, and a value ends at the first white space. On a line
        // with just a closing brace the value stays empty and the key matches no branch.
        words >> key >> value;
        // A device name arrives in quotes, and the bytes built from it are a length and the bare
        // characters: "Mouse" with its quotes has 7 characters, so the result is 5 followed by the
        // five letters. The last branch takes only the flag names preset by emptyStream; other
        // keys are ignored.
        if (key == "ES_ID")
            stream.esId = std::stoul(value);
        else if (key == "objectTypeIndication")
            stream.objectTypeIndication = std::stoul(value);
        else if (key == "streamType")
            stream.streamType = std::stoul(value);
        else if (key == "info")
            stream.decoderSpecificInfo = unescape(value);
        else if (key == "deviceName") // an input sensor's configuration: counted name
            stream.decoderSpecificInfo = concat({static_cast<zelUInt8>(value.size() - 2)},
                                                Bytes(value.begin() + 1, value.end() - 1));
        else if (key == "decSpecificInfo" && value == "BIFSConfig")
            stream.bifsConfig = true;
        else if (key == "nodeIDbits")
            stream.nodeIdBits = std::stoul(value);
        else if (key == "routeIDbits")
            stream.routeIdBits = std::stoul(value);
        else if (key == "timeStampResolution" || key == "timeStampLength")
            stream.sl[key] = std::stoul(value);
        else if (stream.sl.count(key) != 0)
            stream.sl[key] = value == "true" ? 1 : 0;
        // Runs on the line that closes the descriptor. A later descriptor with the same id would
        // replace the earlier one.
        if (depth == 0)
            streams[stream.esId] = stream;
    }
    return streams;
}

// The same of a parsed descriptor. A BIFS configuration of the first version starts with its
// node and route id widths, 5 bits each.
Stream streamOf(const zelES_Descriptor& es) {
    Stream stream = emptyStream();
    stream.esId = es.esId.getValue();
    const zelDecoderConfigDescriptor& config = es.decoderConfig;
    stream.objectTypeIndication = config.objectTypeIndication.getValue();
    stream.streamType = config.streamType.getValue();
    if (const zelDecoderSpecificInfo* info = config.getDecoderSpecificInfo()) {
        const Bytes bytes(info->data.getBytes(), info->data.getBytes() + info->data.getCount());
        // The dump spells a BIFS configuration out as named widths and not as raw bytes. The bytes
        // are therefore decoded here and decoderSpecificInfo stays empty; for other streams the
        // bytes are kept.
        if (stream.streamType == 3 && stream.objectTypeIndication == 1 && bytes.size() >= 2) {
            stream.bifsConfig = true;
            stream.nodeIdBits = bytes[0] >> 3;
            // The second width straddles the byte boundary: three bits from the first byte, two
            // from the next. The bytes 0x2A 0x40 give 0x2A >> 3 = 5 for nodes and (2 << 2) | 1 = 9
            // for routes.
            stream.routeIdBits = ((bytes[0] & 7u) << 2) | (bytes[1] >> 6);
        } else {
            stream.decoderSpecificInfo = bytes;
        }
    }
    const zelSLConfigDescriptor& sl = es.slConfig;
    // Same order as slFlags; an entry added to or moved in one must be added or moved in the
    // other.
    const zelScalarField* flags[] = {&sl.useAccessUnitStartFlag,
                                     &sl.useAccessUnitEndFlag,
                                     &sl.hasRandomAccessUnitsOnlyFlag,
                                     &sl.usePaddingFlag,
                                     &sl.useTimeStampsFlag,
                                     &sl.useIdleFlag,
                                     &sl.durationFlag};
    for (std::size_t i = 0; i < std::size(slFlags); ++i)
        stream.sl[slFlags[i]] = flags[i]->getValue();
    // Both time stamp entries are set on this side without condition, so a dump descriptor has to
    // name them too for the comparison to hold.
    stream.sl["timeStampResolution"] = sl.timeStampResolution.getValue();
    stream.sl["timeStampLength"] = sl.timeStampLength.getValue();
    return stream;
}

// Adds to the map the caller keeps for one file, so an ES id must be unique across the IOD and all
// its object descriptor updates. The checks do not stop the loop, and a repeated id overwrites the
// earlier entry.
void collect(const zelObjectDescriptorBase& descriptor, std::map<zelUInt32, Stream>& streams) {
    for (int i = 0; i < descriptor.esDescriptors.getCount(); ++i) {
        const zelES_Descriptor& es = *descriptor.esDescriptors.getAt(i);
        EXPECT_EQ(streams.count(es.esId.getValue()), 0u) << "ES " << es.esId.getValue();
        // An expanded reference carries its stream's whole configuration.
        EXPECT_NE(es.decoderConfig.streamType.getValue(), 0u) << "ES " << es.esId.getValue();
        EXPECT_NE(es.slConfig.timeStampResolution.getValue(), 0u) << "ES " << es.esId.getValue();
        streams[es.esId.getValue()] = streamOf(es);
    }
}

// Reads a block whole, without leftovers, and writes it back byte for byte.
template <class Block, class Reader>
void expectWholeRoundTrip(const Bytes& bytes, Block& block, Reader reader,
                          const std::string& what) {
    // The reader is a template parameter because the IOD and the command list have read functions
    // of their own, each for its own block type. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    SCOPED_TRACE(what);
    LeftOverCounter counter;
    const zelODReadOutcome outcome =
        reader(bytes.data(), static_cast<zelUInt32>(bytes.size()), block, &counter);
    // The fault text may be null, which must not reach the stream.
    ASSERT_EQ(outcome.result, zel::od::ok) << (outcome.fault ? outcome.fault : "");
    EXPECT_FALSE(outcome.overrun);
    EXPECT_EQ(outcome.position, bytes.size());
    // A reference left in the file form would show as a tag of its own or an unread body.
    EXPECT_EQ(counter.fileFormInstances, 0);
    EXPECT_EQ(counter.unreadBytes, 0u);
    Bytes written;
    ASSERT_EQ(zel::od::writeBlock(block, written), zel::od::ok);
    EXPECT_EQ(written, bytes);
}

bool hasDump(const std::string& name) {
    return std::ifstream(dataDir + "/od/dumps/" + name + ".dump.bt").good();
}

} // namespace

// Gathers the streams of a file first from its IOD and then from the samples of its object
// descriptor tracks, with each block going through expectWholeRoundTrip before collect. If the
// file has a dump, the gathered map is compared with it at the end.
TEST(OdFromMp4, ReadsTheDeliveredDescriptorsOfEveryFileAsTheSceneDumpShowsThem) {
    int filesWithIod = 0;
    int dumpsCompared = 0;
    for (const std::string& name : mp4Names()) {
        SCOPED_TRACE(name);
        bool ok = false;
        zelM4FFFile file(dataDir + "/m4ff/" + name + ".mp4", zelM4FFFile::openExisting, ok);
        if (!ok) {
            // The reader refuses only movies without an IOD here.
            EXPECT_NE(file.getError().find("iods"), std::string::npos) << file.getError();
            continue;
        }
        ASSERT_NE(file.getIOD(), nullptr);
        ++filesWithIod;

        const zelUInt8* iodData = nullptr;
        const zelUInt64 iodLength = file.getIODBytes(&iodData);
        ASSERT_GT(iodLength, 0u);
        const Bytes iodBytes(iodData, iodData + iodLength);
        zelInitialObjectDescriptor iod;
        expectWholeRoundTrip(iodBytes, iod, zel::od::readInitialObjectDescriptor, "IOD");
        // 0x02 is the tag of an IOD in the delivery form, and it is not among the tags
        // LeftOverCounter counts.
        EXPECT_EQ(iod.getTag(), 0x02u);
        std::map<zelUInt32, Stream> streams;
        collect(iod, streams);

        for (const auto& track : file.getTrackList()) {
            // Only tracks with the "odsm" handler carry object descriptor commands; the samples of
            // the others are not read.
            if (track.handlerType != zelM4FFCode("odsm"))
                continue;
            zelM4FFTrackReader reader(&file, track.trackId, ok);
            ASSERT_TRUE(ok) << reader.getError();
            while (!reader.isAtEnd()) {
                const zelUInt8* data = nullptr;
                zelUInt32 size = 0;
                const int status =
                    reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr);
                // A second way out of the loop, for an end that shows only when the next sample is
                // asked for.
                if (status == zelM4FFEndOfTrack)
                    break;
                ASSERT_EQ(status, zelM4FFReadOk);
                const Bytes unit(data, data + size);
                zelODCommandList commands;
                expectWholeRoundTrip(unit, commands, zel::od::readCommands,
                                     "OD access unit " +
                                         std::to_string(reader.getLastSampleNumber()));
                for (int c = 0; c < commands.getCount(); ++c) {
                    // The cast gives null for commands of other kinds, and the inner loop then
                    // does not run. Those commands have still been through the round trip above.
                    const auto* update =
                        dynamic_cast<zelObjectDescriptorUpdate*>(commands.getAt(c));
                    for (int d = 0; update != nullptr && d < update->objectDescriptors.getCount();
                         ++d) {
                        const zelObjectDescriptorBase* od = update->getObjectDescriptor(d);
                        ASSERT_NE(od, nullptr);
                        collect(*od, streams);
                    }
                }
            }
        }

        if (!hasDump(name))
            continue;
        ++dumpsCompared;
        const std::map<zelUInt32, Stream> expected = streamsOfDump(name);
        // Equal sizes together with finding every expected id below mean that both maps hold the
        // same ids.
        EXPECT_EQ(streams.size(), expected.size());
        for (const auto& [esId, stream] : expected) {
            const auto found = streams.find(esId);
            ASSERT_NE(found, streams.end()) << "ES " << esId;
            EXPECT_EQ(found->second, stream);
        }
    }
    // The first count is a lower bound, so files without a dump may be added freely. The second is
    // exact: a dump that is added, lost or renamed changes it, and both fail if no files are
    // found.
    EXPECT_GE(filesWithIod, 25);
    EXPECT_EQ(dumpsCompared, 25);
}
