/*
 * Reads and writes whole blocks through two templates that the public functions share, since
 * descriptors and command lists are both driven by a serialize call. Reading copies the bytes into
 * a local bit buffer, runs serialize and gathers the outcome from the buffer. Writing runs
 * serialize twice, first to measure and then into a buffer of the measured size.
 */
#include "client2/od/zelODBlock.h"

namespace zel::od {

namespace {

template <class Readable>
zelODReadOutcome readBlock(const zelUInt8* bytes, zelUInt32 count, Readable& readable,
                           zelBitBufferTrace* trace) {
    zelODReadOutcome outcome;
    zelBitBuffer buffer;
    if (buffer.setData(bytes, count) != 0) {
        outcome.result = outOfMemory;
        outcome.fault = "out of memory";
        return outcome;
    }
    buffer.setTrace(trace);
    outcome.result = readable.serialize(buffer, reading);
    // Copied whatever the result, so a refused block still reports its fault and where reading
    // stopped.
    outcome.fault = buffer.getFault();
    outcome.overrun = buffer.hasOverrun();
    outcome.position = buffer.getPosition();
    return outcome;
}

template <class Writable> int write(Writable& writable, std::vector<zelUInt8>& bytes) {
    // Cleared first, so any failure below leaves the caller an empty vector, not old or partial
    // bytes.
    bytes.clear();
    // Both passes must produce the same number of bytes, so serialize must not change the object
    // in a way that alters its size when writing.
    zelBitBuffer meter = zelBitBuffer::measuring();
    int result = writable.serialize(meter, writing);
    if (result != ok)
        return result;
    zelBitBuffer buffer;
    if (buffer.allocate(meter.getPosition()) != 0)
        return outOfMemory;
    result = writable.serialize(buffer, writing);
    if (result != ok)
        return result;
    bytes.assign(buffer.getData(), buffer.getData() + buffer.getSize());
    return ok;
}

} // namespace

zelODReadOutcome readInitialObjectDescriptor(const zelUInt8* bytes, zelUInt32 count,
                                             zelInitialObjectDescriptor& descriptor,
                                             zelBitBufferTrace* trace) {
    return readBlock(bytes, count, descriptor, trace);
}

zelODReadOutcome readObjectDescriptor(const zelUInt8* bytes, zelUInt32 count,
                                      zelObjectDescriptor& descriptor, zelBitBufferTrace* trace) {
    return readBlock(bytes, count, descriptor, trace);
}

zelODReadOutcome readCommands(const zelUInt8* bytes, zelUInt32 count, zelODCommandList& commands,
                              zelBitBufferTrace* trace) {
    return readBlock(bytes, count, commands, trace);
}

int writeBlock(zelExpandableClass& instance, std::vector<zelUInt8>& bytes) {
    return write(instance, bytes);
}

int writeBlock(zelBaseCommandRangeArray& commands, std::vector<zelUInt8>& bytes) {
    return write(commands, bytes);
}

} // namespace zel::od
