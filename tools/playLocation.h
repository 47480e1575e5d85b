#pragma once

// How `kemrotool play` shows the location it was given in its error lines: the engine says
// what is wrong with it ("is a directory"), the tool names it.

#include <string>

namespace kemroplay {

// The location as an error line shows it: a long one is cut in its middle.
std::string shownLocation(const std::string& location);

} // namespace kemroplay
