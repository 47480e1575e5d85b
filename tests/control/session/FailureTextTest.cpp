/*
 * Pins down the exact wording of playback failure messages. The free functions join an engine
 * text, a location and a cause, and shorten a long location. The causes object keeps state between
 * calls: begin sets the location, note offers causes, and causeFor and describe read what was
 * kept, so begin has to come before the notes that belong to it.
 */
#include "control/session/zelFailureText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FailureText, PutsTheLocationAndItsCauseAfterTheEnginesText) {
    struct Case {
        const char* text;
        std::string location;
        const char* cause;
        std::string expected;
    };
    // 7 + 200 + 4 = 211 characters, past the 120 shown whole, so the message keeps the first and
    // last 60 around "..." and tells the full length.
    const std::string longPath = "/media/" + std::string(200, 'x') + ".mp4";
    // An empty cause leaves no trailing space, and an empty location drops the cause too, since
    // the cause reads as a predicate of the location.
    const Case cases[] = {
        {"Requested file was not found", "clip.mp4", "is a directory",
         "Requested file was not found: clip.mp4 is a directory"},
        {"Error connecting to server", "rtsp://127.0.0.1:9/a.mp4",
         "cannot be reached (Connection refused)",
         "Error connecting to server: rtsp://127.0.0.1:9/a.mp4 cannot be reached (Connection "
         "refused)"},
        {"nothing to show within 30 s", "clip.mp4", "", "nothing to show within 30 s: clip.mp4"},
        {"could not open the presentation", "", "is a directory",
         "could not open the presentation"},
        {"Requested file was not found", longPath, "does not exist",
         "Requested file was not found: " + longPath.substr(0, 60) + "..." +
             longPath.substr(longPath.size() - 60) + " (211 characters) does not exist"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zelFailureText(c.text, c.location, c.cause), c.expected) << c.expected;
}

TEST(FailureText, ShowsAShortLocationWhole) {
    const std::string limit(120, 'a');
    EXPECT_EQ(zelShownLocation(limit), limit);
    EXPECT_EQ(zelShownLocation(""), "");
    // One character past the limit gives 60 + 3 + 60 + 17 = 140, longer than the 121 put in.
    EXPECT_EQ(zelShownLocation(limit + "b").size(), 60 + 3 + 60 + std::string(" (121 characters)").size());
}

TEST(FailureCauses, GiveAFailureWithoutACauseTheFirstOneTold) {
    zelFailureCauses causes;
    causes.begin("clip.mp4");
    EXPECT_EQ(causes.describe("Media Player Adapter Error"), "Media Player Adapter Error: clip.mp4");
    // An empty note must not take the place of the first cause, or the real one after it would be
    // lost.
    causes.note("");
    causes.note("is truncated (its 'mdat' box runs past the end)");
    causes.note("does not exist");
    EXPECT_EQ(causes.causeFor(""), "is truncated (its 'mdat' box runs past the end)");
    // A cause passed in wins for that call only; the noted one still serves the next describe.
    EXPECT_EQ(causes.causeFor("is empty"), "is empty");
    EXPECT_EQ(causes.describe("nothing to show within 30 s"),
              "nothing to show within 30 s: clip.mp4 is truncated (its 'mdat' box runs past the "
              "end)");
    EXPECT_EQ(causes.describe("Requested file was not found", "is empty"),
              "Requested file was not found: clip.mp4 is empty");
}

TEST(FailureCauses, ForgetTheCausesOfTheLastPresentationAtTheNext) {
    zelFailureCauses causes;
    causes.begin("first.mp4");
    causes.note("is a directory");
    // No note follows this begin, so a cause left from the first location would show up below.
    causes.begin("rtsp://127.0.0.1/second.mp4");
    EXPECT_EQ(causes.location(), "rtsp://127.0.0.1/second.mp4");
    EXPECT_EQ(causes.causeFor(""), "");
    EXPECT_EQ(causes.describe("Error from RTSP server"),
              "Error from RTSP server: rtsp://127.0.0.1/second.mp4");
}

} // namespace
