#include "client2/delivery/zelLocationCause.h"
#include "tests/client2/delivery/RefusingPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

// A folder of its own for one test, removed with it.
struct scratchFolder {
    fs::path path;
    scratchFolder() {
        char name[] = "/tmp/kemro-cause-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~scratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        const fs::path at = path / name;
        std::ofstream(at, std::ios::binary) << bytes;
        return at.string();
    }
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LocationCause, NamesWhatIsWrongWithALocalFile) {
    const scratchFolder folder;
    const std::string movie = readAll(dataDir + "/m4ff/media_video_audio.mp4");
    ASSERT_GT(movie.size(), 2000u);
    const std::string fifo = (folder.path / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder.path / "clip.mp4");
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

TEST(LocationCause, NamesWhatIsWrongWithADataUrlOrAScheme) {
    const scratchFolder folder;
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
