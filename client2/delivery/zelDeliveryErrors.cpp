/*
 * Turns a delivery error code into its fixed user text by indexing a constant table, with one
 * fallback text for codes outside it.
 */
#include "client2/delivery/zelDeliveryErrors.h"

namespace {

// The position is the code: entry 14 is the text for fileNotFound, so the order must follow the
// constants in the header.
const char* const errorTexts[] = {
    "Success",
    "Error in delivery layer",
    "Error connecting to server",
    "No response or bad response from server",
    "Error from RTSP server",
    "Bad response from server",
    "Failed to redirect to server",
    "Failed to parse the SDP received from server",
    "Error playing ISMA compliant content. Template file maybe missing from player installation",
    "Esid not found in SDP. SDP may not be consistent with the MP4 content",
    "Control URL not found in SDP. SDP may not be consistent with the MP4 content",
    "Failed to send SETUP request to server",
    "Failed to send PLAY/PAUSE request to server",
    "Failed to send TEARDOWN to server",
    "Requested file was not found",
    "Service or channel unavailable",
    "The session has no MPEG-4 initial object descriptor",
};

} // namespace

const char* getDeliveryErrorText(zelInt32 code) {
    // A negative code wraps to a huge index, -1 to 4294967295, so the one upper-bound test rejects
    // it too.
    const auto index = static_cast<zelUInt32>(code);
    return index < sizeof errorTexts / sizeof errorTexts[0] ? errorTexts[index]
                                                            : "An unknown error occurred";
}
