#pragma once

// Running `kemrotool render` from a test and reading the PNG it writes. The PNGs stay in the
// build tree (build/render) for a person to look at.

#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace render_test {


inline const std::string kData = KEMRO_TEST_DATA_DIR;
inline const std::string kOut = KEMRO_RENDER_OUT;

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline ToolRun run(const std::string& command) {
    mkdir(kOut.c_str(), 0755);
    // CTest runs the cases as processes side by side: each run has files of its own.
    static int runs = 0;
    const std::string stem = kOut + "/run-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
    const std::string out = stem + ".out";
    const std::string err = stem + ".err";
    const int status = std::system((command + " >" + out + " 2>" + err).c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // top row first
    bool empty() const { return rgb.empty(); }
    const unsigned char* at(int x, int y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

inline Image readPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Image image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        image.rgb.clear();
    }
    return image;
}

// Renders the file at the time into the kept folder; the picture, or empty with the failure
// recorded.
inline Image render(const std::string& file, long ms, const std::string& extra = "") {
    const std::string png = kOut + "/" + file + "-" + std::to_string(ms) + ".png";
    const ToolRun result = run(std::string(KEMROTOOL) + " render " + kData + "/m4ff/" + file +
                           ".mp4 --at " + std::to_string(ms) + " " + png + " " + extra);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Streams no decoder takes are passed over with a warning; nothing else may be said.
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("render: warning: no decoder takes stream ", 0), 0u) << line;
    }
    return result.exitCode == 0 ? readPng(png) : Image();
}

inline ::testing::AssertionResult near(const unsigned char* pixel, int r, int g, int b, int tolerance) {
    const int got[3] = {pixel[0], pixel[1], pixel[2]};
    const int want[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not within "
                   << tolerance << " of (" << r << ", " << g << ", " << b << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// A peer's output read whole; empty when the peer is missing or fails.
inline std::string peer(const std::string& command) {
    const ToolRun result = run(command);
    return result.exitCode == 0 ? result.out : std::string();
}

} // namespace render_test
