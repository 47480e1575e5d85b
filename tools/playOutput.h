#pragma once

// The output of `kemrotool play`: one line per event of the run on the standard output it was
// given, the engine's own prints moved to standard error, the failures the engine tells, and
// the sound written as a WAV file.

#include "client2/engine/zelUserInterface.h"
#include "control/session/zelFailureText.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kemroplay {

// From here on the run's lines go to the standard output given; what the engine prints goes to
// standard error.
void separateOutput();
void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
zelInt64 steadyMs();

// The run's loop sleeps between its looks until its next deadline, or until the engine tells
// something the loop acts on (a failure, a play state, an end, a media command to run, the
// presentation attached, the first frame shown): wakeLoop, from any thread, ends the wait at
// once; a wake told while the loop was busy ends its next wait.
void wakeLoop();
void waitForLoop(zelInt64 milliseconds);

// With KEMRO_PLAY_MEMORY set, the memory at each stop goes to standard error.
void sampleMemory();
void reportMemory(zelUInt32 stop);
// The same once a minute of the run, counted from its open, for long plays without stops.
void reportMemoryEachMinute(zelInt64 sinceOpenMs);

// The raw samples SDL's disk driver wrote, as a WAV file of 16-bit stereo at 48 kHz. With
// deviceFrames (the frames the player gave the device, 0 for unknown), what the driver wrote
// before them is left out: the silence it writes, as fast as it can, while the device is still
// paused at its open. The WAV's frames are then the device's, as its timing log counts them.
// The WAV of the device's logged blocks (all of the raw file when deviceFrames is 0), found in
// the raw file by the first of them with sound (markFrame, mark) when it is given.
bool writeWav(const std::string& rawPath, const std::string& wavPath, zelUInt64 deviceFrames = 0,
              zelUInt64 markFrame = 0, const std::vector<zelUInt8>& mark = {});
// One line on standard error when the sound did not go where it was asked to.
void sayHowItSounded();

// What the engine tells its user: failures become `error` lines, each text once, and a stream
// left out while the rest plays a `warning` line; everything else goes to standard error for the
// developer.
class PlayUserInterface final : public zelUserInterface {
public:
    // `location` as it was opened.
    explicit PlayUserInterface(std::string location) : m_location(std::move(location)) {}
    int messageBox(const char* text, const char* caption, zelInt32 style) override;
    int failureBox(const char* text, const char* cause, const char* caption,
                   zelInt32 style) override;
    int error(zelInt32 code, const char* format, ...) override;
    void log(const char* format, ...) override;
    int statistics(const std::vector<zelChannelStats*>& stats) override;
    // The run's last counts, taken once its end was seen: the engine's later reports (a
    // presentation closing reports no channel at all) change them no more.
    void finalStatistics(const std::vector<zelChannelStats*>& stats);

    // Where the boxes learn which streams were left out.
    void setRefusedStreams(std::function<std::vector<zelUInt16>()> refusedStreams);
    zelUInt64 dropped() const { return m_dropped.load(); }
    zelUInt64 late() const { return m_late.load(); }

    // Failures may come from any of the engine's threads, at any time until the engine is gone:
    // each counts at once (the run fails), and the run's own thread prints it (flush), so that
    // its line names the location, comes in order and never after the `frames` line.
    // `cause` is what the engine said is wrong with the location, or empty.
    void reportError(const char* text, const std::string& cause = std::string());
    bool failed() const { return m_failed.load(); }
    // Prints the failures told since the last call, each engine text followed by the location
    // and what is wrong with it: the failure's own cause, else the first the engine told in
    // the run (a failure that follows from it, such as nothing shown), else `fallbackCause`
    // (what is found wrong with the location afterwards), else the location alone; in the
    // words the control's boxes use (zelFailureText).
    void flush(const std::string& location, const std::string& fallbackCause = std::string());
    bool hasPending();

private:
    const std::string m_location;
    struct failure {
        std::string text;
        std::string cause;
    };
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    std::vector<failure> m_pending;
    zelFailureCauses m_causes;
    std::mutex m_refusedMutex; // the function, not what it returns
    std::function<std::vector<zelUInt16>()> m_refusedStreams;
    std::size_t m_refusedTold = 0; // under m_mutex
    std::atomic<bool> m_failed{false};
    std::atomic<zelUInt64> m_dropped{0};
    std::atomic<zelUInt64> m_late{0};
    std::mutex m_countsMutex;
    bool m_final = false; // under m_countsMutex
};

} // namespace kemroplay
