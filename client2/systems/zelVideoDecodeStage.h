#pragma once

#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/systems/zelDecodeModeRecord.h"
#include "client2/systems/zelDecodeStageKinds.h"

// MPEG-4 visual streams (4, 32). The decoder is a configuration proxy that binds the real
// decoder on the first unit, when the unit at hand shows what the stream needs; that binding
// call decodes nothing, so the same unit is decoded right after it and the first picture is
// kept. A queued random-access picture is pulled forward, and the decode mode follows the
// lateness of the decode tasks.
//
// The visual decoders hand each reference picture on one unit late, so that B-VOPs come out
// in display order: the picture a decode writes is the reference decoded before (composed at
// the held time), or the B-VOP just decoded (composed before the held time, at its own). So
// each picture goes out with the composition time of the unit it was decoded from. What a
// decoder writes for the first unit after a reset or a seek is none of the stream's pictures
// there (its black placeholder, or the reference it held from before the seek) and is not
// shown; the reference it still holds when the stream ends is drained and shown last.
//
// A picture the decode mode skips changes nothing in the decoder: it writes nothing, and the
// next reference it decodes writes the one it held, so the held time stays right across every
// mode. But a B-VOP is predicted from the last two references before it in decoding order: once
// a reference was lost (skipped by the decode mode or the decoder, or come damaged), the B-VOPs
// are not decoded until two references in a row have been, and count as skipped. So the B-VOPs
// after the next intra picture, which lie between it and the lost reference's successor, are
// not shown from the wrong pictures. (A B-VOP decoded after its later reference was skipped
// would lie past the held picture; it is not shown either.) Predicted pictures after a lost
// reference are the decode mode's matter: after a damaged unit, or a random-access unit dropped
// for want of a picture to write, it waits for an intra picture. So does a play that follows
// another (after a stop or a seek): the decoder still holds the last play's references, and the
// new play's predicted pictures are never built on them, even when its first random-access
// picture was lost on the way; those before the next one are skipped.
//
// A unit before its play's start (a play from a position starts at the sync point before it)
// is decoded for the pictures that refer to it; its picture is not shown, except the last one
// before the start when no picture lies at the start itself: that one shows what the start
// shows, at its own time, just before the pictures after the start.
class zelVideoDecodeStage : public zelRegistryDecodeStage {
public:
    using zelRegistryDecodeStage::zelRegistryDecodeStage;

    void outputOff() override;
    void outputOn() override;
    zelInt32 pictureArea() override;

    const zelDecodeModeRecord& modeRecord() const { return m_mode; }
    bool isAdaptive() const { return m_adaptive; }
    zelInt64 heldTime() const { return m_heldTime; }

protected:
    std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                    zelUInt32 objectType) override;
    int decode(zelDecodeJob& job) override;
    void loadTiming() override;
    void reschedule() override;
    void shiftHeld(zelInt64 delta) override;
    void resetOrder() override;
    bool mayDecode(const zelDecodeJob& job) override;

private:
    void controlMode();
    int firstDecodeSetup(std::unique_ptr<zelChannelUnit>& unit);
    // Sends a written picture on, or keeps it back when it lies before its play's start.
    void output(std::unique_ptr<zelChannelUnit> unit, zelInt64 time, double mediaTime);
    // The stream's last unit has been decoded and nothing waits: the media time of the latest
    // picture is within one picture interval of the stream's duration.
    bool atStreamEnd() const;
    void unitQueued(double mediaTime) override;
    // Writes and sends the picture the decoder still holds.
    void drainDecoder();
    // Only random-access pictures are decoded until one was: the decoder's references are
    // lost (a damaged or dropped unit) or another play's.
    void awaitIntra();
    // A reference picture (intra or predicted) came and was decoded, or was lost.
    void referenceOutcome(bool decoded);
    // The unit's coding type by its decoder's peek (3: a B-VOP), 0 when it cannot tell.
    int codingTypeOf(const zelDecodeJob& job) const;

    zelInt64 m_heldTime = 0;
    zelInt64 m_outputTime = 0;
    double m_heldMediaTime = 0.0;
    double m_outputMediaTime = 0.0;
    bool m_firstPicture = true;
    zelDecodeModeRecord m_mode;
    zelUInt32 m_lastResultFlags = 128;
    // After a damaged or dropped random-access unit the decoder decodes only random-access
    // pictures until one came.
    bool m_waitingForIntra = false;
    // A play after another: the units before its first random-access picture are not decoded
    // (the decoder, at full decoding, holds the last play's references).
    bool m_playAwaitsIntra = false;
    bool m_adaptive = false;
    zelVideoDSIParser m_configuration;
    zelInt32 m_pullForward = 5;
    bool m_firstDecodeDone = false;
    bool m_writesHeader = false;
    // The play start of the units being decoded (-1: not known).
    double m_playStart = -1.0;
    // The last picture before the play's start, kept back with its times.
    std::unique_ptr<zelChannelUnit> m_beforeStart;
    zelInt64 m_beforeStartTime = 0;
    double m_beforeStartMediaTime = 0.0;
    // The latest media time decoded, and the smallest step between two units' media times.
    double m_latestMediaTime = -1.0;
    double m_lastJobMediaTime = -1.0;
    double m_pictureInterval = 0.0;
    bool m_drained = false;
    // The latest media time of the units that came, and how many pictures between it and the
    // one before are still to come: B-VOPs follow, in decoding order, the later of the two
    // references they lie between. The decoder is drained only once they came.
    double m_queuedLatest = -1.0;
    zelInt64 m_awaited = 0;
    bool m_seenBidirectional = false;
    // The media time of the last damaged picture counted: the pieces of one unit handed on
    // apart come damaged each, and their picture is lost once.
    double m_damagedMediaTime = -1.0;
    // Whether the two references the decoder holds are the last two of the stream in decoding
    // order (those a B-VOP coming now was coded against), and whether the last reference of
    // the stream was lost. A new play starts with them lost: the decoder holds the last
    // play's.
    bool m_referencesIntact = true;
    bool m_lastReferenceLost = false;
};
