#pragma once

#include "client2/scene/zelComposerInterface.h"
#include "runtime/zelTypes.h"

#include <memory>

struct zelChannelUnit;

// What a channel needs of its composer beyond the scene's view of it: the play state, the
// presenter it wakes, whether it is idle, and the end of its owner. The visual and audio
// composers implement it.
class zelPipelineComposer : public zelComposerInterface {
public:
    // A decoded unit from the decode stage, which holds its own lock: 0, or 2 when it cannot be
    // scheduled (it went back to the pool).
    virtual int onUnit(std::unique_ptr<zelChannelUnit> unit) = 0;
    // The end of the stream: the composer is ended once what it holds has been presented.
    virtual int endOfStream() { return 0; }
    virtual void onPlayState(zelInt32 code) = 0;
    // Before onPlayState(): the engine time at which the state takes hold at the output when it
    // was asked for a given time (a timed pause or play), 0 when it holds from now.
    virtual void setStateTime(zelInt64 /*time*/) {}
    virtual void setPresenter(bool active, void* presenter) = 0;
    virtual bool isIdle() const = 0;
    // Presents nothing from then on.
    virtual void disable() = 0;
    // Reads its composition offset from the engine timing record.
    virtual void loadOffset() = 0;
    // The channel is being deleted: the composer may outlive it but must not call it.
    virtual void ownerGone() = 0;
    // The run ends: what the composer holds that no frame has drawn is counted as unseen now,
    // for it will not be shown. Called with the presenter's lock held, so that no frame is
    // drawing meanwhile.
    virtual void countUnshown() {}
};
