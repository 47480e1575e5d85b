#pragma once

#include "runtime/zelTypes.h"

class zelAREStream;
class zelUserInterface;
class zelWidget;

// The audio rendering engine as the layers below it drive it: the sessions open, pause, resume,
// resynchronise and stop its output; the presenter frees a destroyed audio node's stream and
// resynchronises the output after a full-screen switch. The audio rendering engine, which sits
// above both, implements it; they hold it without owning it.
class zelAudioRenderer {
public:
    virtual ~zelAudioRenderer() = default;
    // Opens the output (the session asks for 2 channels, 48000 Hz, 16 bits): 0 when opened.
    virtual int open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget* widget,
                     zelUserInterface* ui) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Asks the output to resynchronise to the engine clock: after the clock restarted (elapsed
    // milliseconds between the two starts) or after a full-screen switch (0).
    virtual void resynchronize(zelInt64 elapsedMs) = 0;
    // Stops the output driver's thread.
    virtual void stopDriver() = 0;
    // Closes the voices the stream owns, unlinks it from its parent and deletes it; 0.
    virtual int destroyStream(zelAREStream* stream) = 0;
};
