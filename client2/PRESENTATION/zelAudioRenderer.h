#pragma once

#include "runtime/zelTypes.h"

class zelAREStream;

// What the presentation asks of the audio rendering engine, which sits above it: the presenter
// frees a destroyed audio node's stream and resynchronises the output after a full-screen
// switch. The audio rendering engine implements it; the presentation holds it without owning it.
class zelAudioRenderer {
public:
    // Closes the voices the stream owns, unlinks it from its parent and deletes it; 0.
    virtual int destroyStream(zelAREStream* stream) = 0;
    // Asks the output to resynchronise to the engine clock (a, b as the session passes them).
    virtual void resynchronize(zelInt32 a, zelInt32 b) = 0;

protected:
    ~zelAudioRenderer() = default;
};
