/*
 * Carries the body of both object descriptor kinds in either direction. The shared method handles
 * the common fields and calls serializeProfiles as a hook, which only the initial object
 * descriptor fills. The first failing list or string ends the work and its result is returned.
 */
#include "client2/od/zelObjectDescriptor.h"

int zelObjectDescriptorBase::serializeBody(zelBitBuffer& buffer, int direction) {
    objectDescriptorId.serialize(buffer, direction, "odId");
    urlFlag.serialize(buffer, direction, "urlFlag");
    reserved.serialize(buffer, direction, "reserved");
    int result = zel::od::ok;
    // The flag has just been read, or is the value being written, so both directions take the same
    // branch.
    if (urlFlag.getValue() == 1) {
        urlLength.serialize(buffer, direction, "URLlength");
        result = urlString.serialize(buffer, direction, urlLength.getValue(), "URLstring");
    } else {
        serializeProfiles(buffer, direction);
        result = esDescriptors.serialize(buffer, direction);
        if (result == zel::od::ok)
            result = ociDescriptors.serialize(buffer, direction);
        if (result == zel::od::ok)
            result = ipmpDescriptorPointers.serialize(buffer, direction);
    }
    // Extension descriptors follow either branch, but not a failure.
    if (result == zel::od::ok)
        result = extensionDescriptors.serialize(buffer, direction);
    return result;
}

// A plain object descriptor has nothing here.
void zelObjectDescriptorBase::serializeProfiles(zelBitBuffer& /*buffer*/, int /*direction*/) {}

void zelInitialObjectDescriptor::serializeProfiles(zelBitBuffer& buffer, int direction) {
    odProfileLevelIndication.serialize(buffer, direction, "ODProfileLevelIndication");
    sceneProfileLevelIndication.serialize(buffer, direction, "sceneProfileLevelIndication");
    audioProfileLevelIndication.serialize(buffer, direction, "audioProfileLevelIndication");
    visualProfileLevelIndication.serialize(buffer, direction, "visualProfileLevelIndication");
    graphicsProfileLevelIndication.serialize(buffer, direction, "graphicsProfileLevelIndication");
}
