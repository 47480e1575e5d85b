/*
 * Copies an SL configuration descriptor into the plain record that the packet header reader works
 * from, turning numeric flags into bools and passing lengths and resolutions on unchecked.
 */
#include "client2/systems/zelSLConfig.h"

#include "client2/od/zelSLConfigDescriptor.h"

zelSLConfig zelSLConfig::fromDescriptor(const zelSLConfigDescriptor& descriptor) {
    zelSLConfig config;
    // Any nonzero value gives the same all-default record, under which the header reader consumes
    // no bits and headerBytes comes out as 0.
    if (descriptor.predefined.getValue() != 0)
        return config;
    config.useAccessUnitStartFlag = descriptor.useAccessUnitStartFlag.getValue() != 0;
    config.useAccessUnitEndFlag = descriptor.useAccessUnitEndFlag.getValue() != 0;
    config.useRandomAccessPointFlag = descriptor.useRandomAccessPointFlag.getValue() != 0;
    config.usePaddingFlag = descriptor.usePaddingFlag.getValue() != 0;
    config.useTimeStampsFlag = descriptor.useTimeStampsFlag.getValue() != 0;
    config.useIdleFlag = descriptor.useIdleFlag.getValue() != 0;
    // A resolution of 0 is let through here; hasTimeStamps and hasOcr turn it down before the
    // decoder would divide by it.
    config.timeStampResolution = descriptor.timeStampResolution.getValue();
    config.ocrResolution = descriptor.ocrResolution.getValue();
    config.timeStampLength = descriptor.timeStampLength.getValue();
    config.ocrLength = descriptor.ocrLength.getValue();
    config.auLength = descriptor.auLength.getValue();
    config.instantBitrateLength = descriptor.instantBitrateLength.getValue();
    config.degradationPriorityLength = descriptor.degradationPriorityLength.getValue();
    config.auSeqNumLength = descriptor.auSeqNumLength.getValue();
    config.packetSeqNumLength = descriptor.packetSeqNumLength.getValue();
    return config;
}
