#pragma once

#include "client2/engine/zelWidget.h"

#include <memory>

// Opens a connection to the X display named (null: the DISPLAY variable), maps a top-level window
// of the given client size and waits until it is shown. Null when no display can be opened.
std::unique_ptr<zelWidget> createNativeWidget(const char* displayName, zelInt32 width,
                                              zelInt32 height, const char* title);
