#pragma once

// How a player tells a failure to its user: the engine's own text first, then the location the
// player opened and what the engine found wrong with it ("Requested file was not found: clip.mp4
// is a directory"). The control's message boxes and Error events and `kemrotool play`'s error
// lines say it in these words, so that a failure reads the same wherever it shows.

#include <mutex>
#include <string>

// The location as a failure names it: a long one (a data: URL, a deep path) is cut in its
// middle, with its length.
std::string zelShownLocation(const std::string& location);

// "TEXT: LOCATION CAUSE"; without a cause "TEXT: LOCATION", without a location "TEXT". The
// location is shown as zelShownLocation shows it.
std::string zelFailureText(const std::string& text, const std::string& location,
                           const std::string& cause);

// The causes the engine told for one presentation. A failure that follows from an earlier one
// (nothing shown, a stream's error) comes without a cause of its own: it takes the first the
// engine told since the presentation was opened. Called from any thread.
class zelFailureCauses {
public:
    // A new presentation at `location`: the causes told before are forgotten.
    void begin(const std::string& location);
    std::string location() const;
    // A cause the engine told; the first that is not empty is kept.
    void note(const std::string& cause);
    // `own`, or else the first cause told.
    std::string causeFor(const std::string& own) const;
    // The failure's text with the location and its cause (`own`, else the first told).
    std::string describe(const std::string& text, const std::string& own = std::string()) const;

private:
    mutable std::mutex m_mutex;
    std::string m_location;
    std::string m_first;
};
