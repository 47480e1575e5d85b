// `kemrotool render` on the project's scene files: pixels of the frames it writes, checked
// against the colours the scenes declare and against djpeg's and ffmpeg's decodes of the
// pictures they show.

#include "RenderTool.h"

namespace {

using namespace render_test;

class RenderFixtures : public RenderTest {};

TEST_F(RenderFixtures, DrawsTheTwoDimensionalShapesInTheirDeclaredColours) {
    const Image image = render("shapes2d", 0);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 320); // the scene's own size, not the default 640 x 480
    ASSERT_EQ(image.height, 240);
    EXPECT_TRUE(near(image.at(2, 2), 242, 242, 216, 2)) << "background";
    EXPECT_TRUE(near(image.at(60, 70), 229, 25, 25, 2)) << "red rectangle";
    // Blue (0.1, 0.3, 0.9) at transparency 0.4 over the background.
    EXPECT_TRUE(near(image.at(260, 70), 112, 142, 224, 4)) << "blended blue rectangle";
}

TEST_F(RenderFixtures, ShowsTheStillPictureAsDjpegDecodesItAndTheVideoPictureDueAsFfmpegDoes) {
    const Image image = render("media_video_audio", 1000);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 400);
    const std::string ppm = peer("djpeg -pnm " + kData + "/image/jpeg_baseline_420.jpg");
    if (ppm.empty()) {
        GTEST_SKIP() << "djpeg is not available";
    }
    // P6, width, height, 255, then the pixels.
    std::istringstream header(ppm);
    std::string magic;
    int jw = 0, jh = 0, maxValue = 0;
    header >> magic >> jw >> jh >> maxValue;
    const size_t start = ppm.size() - static_cast<size_t>(jw) * jh * 3;
    ASSERT_EQ(jw, 160);
    // The 160 x 120 Rectangle at (110, 60) about the centre of the 400 x 300 scene.
    const int texels[][2] = {{10, 10}, {50, 60}, {80, 30}, {120, 100}, {150, 110}, {40, 90}};
    for (const auto& t : texels) {
        const auto* want =
            reinterpret_cast<const unsigned char*>(ppm.data() + start + (t[1] * jw + t[0]) * 3);
        EXPECT_TRUE(near(image.at(230 + t[0], 30 + t[1]), want[0], want[1], want[2], 3))
            << "texel " << t[0] << ", " << t[1];
    }

    // The picture due at 1000 ms is the sixteenth at 15 per second; ffmpeg's decode, in RGB by
    // ffmpeg's own conversion (studio-range BT.601, each chroma sample over its 2 x 2 pixels),
    // is the reference.
    const std::string rgb24 =
        peer("ffmpeg -v error -i " + kData +
             "/m4ff/media_video_audio.mp4 -map 0:v:0 -frames:v 16 -vf "
             "scale=in_range=limited:out_range=full:in_color_matrix=bt601:"
             "flags=neighbor+full_chroma_int+accurate_rnd+bitexact -f rawvideo -pix_fmt rgb24 -");
    if (rgb24.empty()) {
        GTEST_SKIP() << "ffmpeg is not available";
    }
    const int fw = 176, fh = 144;
    const size_t frameBytes = fw * fh * 3;
    ASSERT_EQ(rgb24.size(), 16 * frameBytes);
    const auto* f = reinterpret_cast<const unsigned char*>(rgb24.data()) + 15 * frameBytes;
    auto rgb = [&](int x, int y, int out[3]) {
        for (int i = 0; i < 3; ++i) {
            out[i] = f[(y * fw + x) * 3 + i];
        }
    };
    // The 176 x 144 Bitmap at (-90, 40) about the centre.
    const int samples[][2] = {{10, 10}, {50, 60}, {80, 30}, {120, 100}, {150, 110}, {170, 140}};
    for (const auto& s : samples) {
        int want[3];
        rgb(s[0], s[1], want);
        EXPECT_TRUE(near(image.at(22 + s[0], 38 + s[1]), want[0], want[1], want[2], 6))
            << "video pixel " << s[0] << ", " << s[1];
    }
}

TEST_F(RenderFixtures, ClearsToTheFirstSkyColourAndLightsTheRedBox) {
    const Image image = render("primitives3d", 0);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 640);
    EXPECT_TRUE(near(image.at(3, 3), 12, 12, 76, 1));
    // The Box left of centre, lit by the scene's directional lights.
    const unsigned char* box = image.at(105, 255);
    EXPECT_GT(box[0], 2 * box[1]);
    EXPECT_GT(box[0], 2 * box[2]);
    EXPECT_GT(box[0], 60);
}

TEST_F(RenderFixtures, DrawsTheOrderedGroupInItsOrderNotItsChildren) {
    // At 500 ms the sliding circle (order 1) lies under the half-transparent orange rectangle
    // (order 3, the first child): the rectangle is drawn last, over the circle.
    const Image image = render("quant2d", 500);
    ASSERT_FALSE(image.empty());
    const unsigned char* overlap = image.at(163, 138);
    // Orange (0.90, 0.45, 0.10) at alpha 0.74 over green (0.10, 0.61, 0.32).
    EXPECT_TRUE(near(overlap, 177, 126, 40, 6));
}

// od_esd_update names two movies and a still picture, takes od:30 away for od:50 at 2.5 s and
// at 3 s removes od:10 and od:40, naming od:40 for the first movie: from then on neither movie
// shows, and the still picture is od:50's.
TEST_F(RenderFixtures, ShowsOnlyTheObjectsTheDescriptorsInForceName) {
    const Image before = render("od_esd_update", 2600);
    const Image after = render("od_esd_update", 3000);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after.width, 400);
    const unsigned char background[3] = {51, 51, 63};
    const auto isBackground = [&](const unsigned char* p) {
        return near(p, background[0], background[1], background[2], 2);
    };
    // The first movie's bitmap at (-100, 60), the second's rectangle at (0, -80).
    EXPECT_FALSE(isBackground(before.at(100, 90))) << "the first movie at 2.6 s";
    EXPECT_FALSE(near(before.at(200, 230), 0, 0, 0, 8)) << "the second movie at 2.6 s";
    EXPECT_TRUE(isBackground(after.at(100, 90))) << "od:40 is gone at 3 s";
    EXPECT_TRUE(near(after.at(200, 230), 0, 0, 0, 0)) << "an empty texture at 3 s";
    EXPECT_FALSE(near(after.at(300, 40), 0, 0, 0, 8)) << "od:50's picture";
}

TEST_F(RenderFixtures, FailsWithOneLineWhenItCannotRender) {
    struct Case {
        const char* name;
        std::string arguments;
        const char* says;
    };
    const Case cases[] = {
        {"no scene stream", kData + "/m4ff/mp4_sp_aac_iods.mp4 --at 0 " + kOut + "/x.png",
         "no scene stream"},
        {"bad time", kData + "/m4ff/shapes2d.mp4 --at soon " + kOut + "/x.png", "bad time"},
        {"negative time", kData + "/m4ff/shapes2d.mp4 --at -5 " + kOut + "/x.png", "bad time"},
        {"unwritable output", kData + "/m4ff/shapes2d.mp4 --at 0 /no/such/folder/x.png",
         "cannot write"},
        {"bad size", kData + "/m4ff/shapes2d.mp4 --at 0 " + kOut + "/x.png --size 0x9", "bad size"},
        {"bad first tick", kData + "/m4ff/shapes2d.mp4 --at 0 " + kOut + "/x.png --first-tick x",
         "bad first tick"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(std::string(KEMROTOOL) + " render " + c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.name << ": " << result.err;
    }
}

TEST_F(RenderFixtures, PrintsOneLineWithSizeTimeUnitsAndPictures) {
    const std::string png = kOut + "/line.png";
    const ToolRun result = run(std::string(KEMROTOOL) + " render " + kData +
                               "/m4ff/media_video_audio.mp4 --at 1000 " + png + " --size 200x100");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "render: 400x300 at 1000 ms, 1 scene units, 2 pictures -> " + png + "\n");
}

} // namespace
