#pragma once

// The composition output of a stream, as the scene sees it. Composers implement
// it; holders count references with retain() and release().
class zelComposerInterface {
public:
    virtual void retain() = 0;
    // Deletes the composer at zero.
    virtual void release() = 0;
    // FALSE once the composer may no longer be used; holders drop it then.
    virtual bool isUsable() const = 0;
    virtual bool isPlaying() const = 0;
    // Seconds.
    virtual double getMediaTime() const = 0;
    // Seconds; 0 without a stream object.
    virtual double getDuration() const = 0;

protected:
    virtual ~zelComposerInterface() = default;
};
