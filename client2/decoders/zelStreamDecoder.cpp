/*
 * Gives the optional decoder operations their neutral behaviour: the setters and event hooks
 * ignore their arguments, and the two queries answer with constants.
 */
#include "client2/decoders/zelStreamDecoder.h"

zelStreamDecoder::~zelStreamDecoder() = default;

void zelStreamDecoder::setDecodeStage(zelDecodeStage* /*stage*/) {}
void zelStreamDecoder::outputOff() {}
void zelStreamDecoder::outputOn() {}
void zelStreamDecoder::setObjectType(zelUInt32 /*objectTypeIndication*/) {}
bool zelStreamDecoder::wantsPictureHeader() {
    return false;
}
void zelStreamDecoder::setOptionC(bool /*value*/) {}
void zelStreamDecoder::setDecodeMode(int /*mode*/) {}
void zelStreamDecoder::setStamp(zelUInt32 /*low*/, zelUInt32 /*high*/) {}
void zelStreamDecoder::handleEvent(int /*code*/) {}
// Without looking at the data, reports each unit as intra, so data and size may be anything here.
int zelStreamDecoder::peekAccessUnitType(const zelUInt8* /*data*/, zelUInt32 /*size*/) {
    return 1;
}
void zelStreamDecoder::reservedHook() {}
