#pragma once

// What a player says once about its sound when it did not go where it was asked to: no sound
// device (it plays silently, at a device's pace), or another driver than the one named. The
// control puts it in its log and status texts, `kemrotool play` on standard error.

#include <string>

// Empty while the output has not opened, or when it opened as asked.
std::string zelSoundNote();
