/*
 * Checks the explanations given for a location that can't be played: a cause in words and an error
 * code for local files, a cause for data URLs and for locations with a scheme, and whether a
 * location is one to be fetched. Broken movies are made in a scratchFolder by cutting a whole
 * movie short or by overwriting one 32-bit field that boxAt() finds. Causes are compared word for
 * word, except for faults inside the movie, where chosen pieces are looked for.
 */
#include "client2/delivery/zelLocationCause.h"
#include "client2/delivery/zelDeliveryErrors.h"
#include "runtime/zelTypes.h"
#include "tests/client2/delivery/RefusingPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

// A folder of its own for one test, removed with it.
struct scratchFolder {
    fs::path path;
    scratchFolder() {
        // mkdtemp() writes the unique name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kemro-cause-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~scratchFolder() {
        // With an error code, remove_all() reports a failure there instead of throwing out of a
        // destructor, which would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const fs::path at = path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller uses the path.
        std::ofstream(at, std::ios::binary) << bytes;
        return at.string();
    }
};

std::string readAll(const std::string& path) {
    // A file that can't be opened yields an empty string, which is why callers check the size
    // before cutting or changing the movie.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LocationCause, NamesWhatIsWrongWithALocalFile) {
    const scratchFolder folder;
    const std::string movie = readAll(dataDir + "/m4ff/media_video_audio.mp4");
    ASSERT_GT(movie.size(), 2000u);
    const std::string fifo = (folder.path / "pipe.mp4").string();
    // Nothing writes to the FIFO, so a check that opened it for reading in the ordinary blocking
    // way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder.path / "clip.mp4");
    // The 35-byte movie stops within a box header. The 'free' file is a single 8-byte box, just
    // its header; its length is passed because the bytes begin with zeros, and the literal is
    // split because \x08 would otherwise take the following f as another hex digit. The name of
    // 8000 characters is beyond what Linux allows.
    const struct {
        const char* what;
        std::string path;
        const char* cause;
    } cases[] = {
        {"a missing file", (folder.path / "missing.mp4").string(), "does not exist"},
        {"a directory", (folder.path / "clip.mp4").string(), "is a directory"},
        {"a FIFO", fifo, "is a FIFO, not a file"},
        {"a device", "/dev/null", "is a device, not a file"},
        {"an empty file", folder.file("empty.mp4", ""), "is empty"},
        {"a text file", folder.file("notes.mp4", "this is a text file, not a movie\n"),
         "is not an MP4 file"},
        {"a truncated movie", folder.file("cut.mp4", movie.substr(0, movie.size() / 2)),
         "is truncated (its 'mdat' box runs past the end)"},
        {"a movie cut in a box header", folder.file("head.mp4", movie.substr(0, 35)),
         "is truncated (a box header is cut short)"},
        {"boxes without a movie", folder.file("free.mp4", std::string("\0\0\0\x08" "free", 8)),
         "is damaged (it has no movie box)"},
        {"a movie without an initial object descriptor",
         dataDir + "/m4ff/mp4_sp_aac_noiods.mp4",
         "is not an MPEG-4 presentation (its movie has no initial object descriptor)"},
        {"a whole movie", dataDir + "/m4ff/media_video_audio.mp4", "could not be played"},
        {"a name too long", (folder.path / std::string(8000, 'x')).string(),
         "has a name too long for the system"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::delivery::localFileCause(c.path), c.cause) << c.what;
}

// The offset of the box at the end of path, reading the sizes of the boxes on the way; each step
// names a type, "trak:3" the third box of that type among its siblings. npos when there is none.
std::size_t boxAt(const std::string& movie, const std::vector<std::string>& path) {
    // Box sizes are big-endian: 00 00 01 10 reads as 272. The cast to zelUInt8 comes first so that
    // a byte of 0x80 or more isn't sign-extended where char is signed.
    const auto u32 = [&](std::size_t at) {
        return (zelUInt32(zelUInt8(movie[at])) << 24) | (zelUInt32(zelUInt8(movie[at + 1])) << 16) |
               (zelUInt32(zelUInt8(movie[at + 2])) << 8) | zelUInt32(zelUInt8(movie[at + 3]));
    };
    std::size_t start = 0;
    std::size_t end = movie.size();
    std::size_t found = std::string::npos;
    for (const std::string& step : path) {
        const std::string type = step.substr(0, 4);
        const int n = step.size() > 5 ? std::stoi(step.substr(5)) : 1;
        // Cleared for each step, or a missing child would return its parent's offset.
        found = std::string::npos;
        int seen = 0;
        // At least 8 bytes must remain for size and type. A size under 8 ends the search, since a
        // size of 0 would keep the loop in place for ever.
        for (std::size_t at = start; at + 8 <= end && u32(at) >= 8; at += u32(at)) {
            if (movie.compare(at + 4, 4, type) == 0 && ++seen == n) {
                found = at;
                break;
            }
        }
        if (found == std::string::npos)
            return found;
        // The next step searches only this box's contents, from behind its 8-byte header to its
        // end. A box with fields of its own before its children can therefore only be the last
        // step.
        start = found + 8;
        end = found + u32(found);
    }
    return found;
}

// A box inside the movie that breaks its structure is named with its fault, as a box at the top
// of the file is: the movie reader's words say which box it is, where it stands and what is
// wrong with it.
TEST(LocationCause, NamesTheBoxOfAFaultInsideTheMovie) {
    const scratchFolder folder;
    const std::string movie = readAll(dataDir + "/m4ff/media_video_audio.mp4");
    ASSERT_GT(movie.size(), 2000u);
    // The sample tables of the movie's first track, and of its third, which gives each sample its
    // own size.
    const auto table = [](const char* box, const char* track = "trak") {
        return std::vector<std::string>{"moov", track, "mdia", "minf", "stbl", box};
    };
    struct Case {
        const char* what;
        std::vector<std::string> path;
        std::size_t field; // offset of the 32-bit field changed, from the box's start
        zelUInt32 value;
        const char* named; // what the cause says, pieces parted by "|"
    };
    // Field offsets include the 8 bytes of size and type, so 0 is the box size. After 4 bytes of
    // version and flags, 12 is the row count of 'stco', 'stts' and 'stsc'; in 'stsz' 16 is the
    // sample count and 20 the first sample's size. The texts give the values in decimal,
    // 0x7fffffff as 2147483647 and 0x7fff0000 as 2147418112, while 0x6D7034FC is the type 'mp4'
    // followed by the byte FC.
    const Case cases[] = {
        {"a table box that runs past its parent", table("stsz"), 0, 0x7fffffff,
         "'stsz'|in 'moov/trak/mdia/minf/stbl'|runs past the end of 'stbl'|2147483647"},
        {"a track that runs past the movie",
         {"moov", "trak"},
         0,
         0x7fffffff,
         "'trak'|runs past the end of 'moov'"},
        {"a box shorter than its header",
         {"moov", "trak", "mdia", "mdhd"},
         0,
         4,
         "'mdhd'|in 'moov/trak/mdia'|fewer than its header"},
        {"a box of size 0 inside the movie", table("stco"), 0, 0,
         "'stco'|in 'moov/trak/mdia/minf/stbl'|size 0"},
        {"sample sizes counting more samples than their box holds", table("stsz", "trak:3"), 16,
         0x7fffffff, "'stsz'|in 'moov/trak/mdia/minf/stbl'|2147483647 entries"},
        {"chunk offsets counting more chunks than their box holds", table("stco"), 12, 1000,
         "'stco'|1000 entries"},
        {"decoding times counting more rows than their box holds", table("stts"), 12, 1000,
         "'stts'|1000 entries"},
        {"chunk runs counting more rows than their box holds", table("stsc"), 12, 1000,
         "'stsc'|1000 entries"},
        {"a sample larger than the file", table("stsz", "trak:3"), 20, 0x7fffffff,
         "'stsz'|2147483647 bytes|more than its data files hold"},
        {"a chunk past the end of the file", table("stco"), 16, 0x7fff0000,
         "track 1: chunk 1 of its 'stco'|from offset 2147418112|past the end of its data file"},
        {"a top box whose size misses the next header", {"ftyp"}, 0, 32,
         "no box header at offset 32|the 'ftyp' box at offset 0 of 32 bytes"},
        // The scene's track, whose sample entry type is garbled: its boxes are whole, but the
        // delivery leaves the stream out and the presentation shows nothing.
        {"a stream of the initial object descriptor whose sample entry is of no known type",
         table("stsd"), 20, 0x6D7034FC,
         "'trak' at offset 177 in 'moov'|track 1, a stream of the initial object "
         "descriptor, has no ES descriptor|sample entry is of type 'mp4\\xFC' at offset 467"},
    };
    for (const Case& c : cases) {
        std::string changed = movie;
        const std::size_t at = boxAt(changed, c.path);
        ASSERT_NE(at, std::string::npos) << c.what;
        // Stores the value big-endian, as boxAt() reads it: 1000 becomes 00 00 03 E8. The file
        // keeps its length.
        for (int i = 0; i < 4; ++i)
            changed[at + c.field + i] = static_cast<char>(c.value >> (24 - 8 * i));
        const std::string cause =
            zel::delivery::localFileCause(folder.file("changed.mp4", changed));
        EXPECT_EQ(cause.rfind("is damaged (", 0), 0u) << c.what << ": " << cause;
        const std::string named = c.named;
        // For the last piece bar is npos, so substr() takes the rest and at becomes npos, which
        // ends the loop. Each piece is sought in the whole cause, so their order isn't checked.
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t bar = named.find('|', at);
            const std::string piece = named.substr(at, bar == std::string::npos ? bar : bar - at);
            EXPECT_NE(cause.find(piece), std::string::npos)
                << c.what << ": " << piece << " in " << cause;
            at = bar == std::string::npos ? bar : bar + 1;
        }
    }
}

// "Not found" is the error of a path where no file is; a file that is there and cannot be played
// is unavailable, whatever is wrong with it.
TEST(LocationCause, CallsOnlyAFileThatIsNotThereNotFound) {
    const scratchFolder folder;
    // The third path goes through a regular file as if it were a folder, and the fourth has a name
    // too long to exist; both count as not found. An existing directory or device is unavailable.
    const struct {
        std::string path;
        zelInt32 error;
    } cases[] = {
        {(folder.path / "missing.mp4").string(), zel::delivery::fileNotFound},
        {(folder.path / "missing" / "a.mp4").string(), zel::delivery::fileNotFound},
        {folder.file("notes.txt", "x") + "/a.mp4", zel::delivery::fileNotFound},
        {(folder.path / std::string(8000, 'x')).string(), zel::delivery::fileNotFound},
        {folder.path.string(), zel::delivery::unavailable},
        {folder.file("notes.mp4", "this is a text file, not a movie\n"),
         zel::delivery::unavailable},
        {dataDir + "/m4ff/mp4_sp_aac_noiods.mp4", zel::delivery::unavailable},
        {"/dev/null", zel::delivery::unavailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::delivery::localFileError(c.path), c.error) << c.path;
}

TEST(LocationCause, NamesWhatIsWrongWithADataUrlOrAScheme) {
    const scratchFolder folder;
    // Held until the end of the test, because its destructor frees the port and a server could
    // then answer there.
    const refusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    const struct {
        const char* location;
        std::string cause;
    } dataUrls[] = {
        {"data:application/sdp", "is not a valid data URL (no comma before its data)"},
        {"data:application/sdp;base64,@@@@****",
         "is not a valid data URL (its Base64 is malformed)"},
        {"data:text/plain,hello", "is not a session description (media type \"text/plain\")"},
        {"data:application/sdp,", "holds no data"},
        {"data:application/sdp;base64,aGVsbG8=", "holds no usable session description"},
    };
    for (const auto& c : dataUrls)
        EXPECT_EQ(zel::delivery::dataUrlCause(c.location), c.cause) << c.location;
    const struct {
        std::string location;
        std::string cause;
    } schemes[] = {
        {"gopher://127.0.0.1/a.mp4", "has a scheme that is not played (\"gopher\")"},
        {"file://" + (folder.path / "missing.mp4").string(), "does not exist"},
        {"file://" + folder.path.string(), "is a directory"},
        {"http://127.0.0.1:" + std::to_string(refusing.port) + "/a.mp4",
         "cannot be reached (Connection refused)"},
        {"ftp://127.0.0.1:" + std::to_string(refusing.port) + "/a.mp4",
         "cannot be reached (Connection refused)"},
        {"/plain/path.mp4", ""},
    };
    for (const auto& c : schemes)
        EXPECT_EQ(zel::delivery::schemeCause(c.location), c.cause) << c.location;
    const struct {
        const char* location;
        bool fetched;
    } fetched[] = {
        {"http://h/a.mp4", true}, {"HTTP://h/a.mp4", true},   {"ftp://h/a.mp4", true},
        {"https://h/a.mp4", false}, {"rtsp://h/a.mp4", false}, {"file:///a.mp4", false},
        {"/plain/http://a.mp4", false}, {"data:,http://", false},
    };
    for (const auto& c : fetched)
        EXPECT_EQ(zel::delivery::isFetchedLocation(c.location), c.fetched) << c.location;
}

} // namespace
