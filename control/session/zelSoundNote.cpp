#include "control/session/zelSoundNote.h"

#include "client2/are/zelARECounters.h"

#include <cstring>

std::string zelSoundNote() {
    const zel::are::OutputNote note = zel::are::outputNote();
    // Asked for the silent driver by name (the tests' SDL_AUDIODRIVER=dummy) is as asked.
    if (note.kind == zel::are::OutputKind::silent && std::strcmp(note.requested, "dummy") != 0)
        return "no audio device, playing without sound";
    if (note.kind == zel::are::OutputKind::fallback)
        return std::string("audio driver \"") + note.requested + "\" cannot open, playing through \"" +
               note.used + "\"";
    return std::string();
}
