#pragma once

// Why a location given to `kemrotool play` could not be played, in words that follow the
// engine's own error text: "clip.mp4 is a directory", "rtsp://127.0.0.1:9/a.mp4 cannot be
// reached (connection refused)". The engine knows that it failed; this looks at the location
// itself (the file, the URL's form, the server's port) to say what was wrong with it.

#include <string>

namespace kemroplay {

// The location as an error line shows it: a long one is cut in its middle.
std::string shownLocation(const std::string& location);

// The location and its cause, e.g. "clip.mp4 is empty"; never empty.
std::string describeFailure(const std::string& location);

} // namespace kemroplay
