#pragma once

#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"
#include "client2/od/zelODCommands.h"
#include "client2/od/zelObjectDescriptor.h"
#include "runtime/zelTypes.h"

#include <vector>

// How reading one block of bytes went.
struct zelODReadOutcome {
    int result = zel::od::ok;    // zel::od::ok, malformed or outOfMemory
    const char* fault = nullptr; // why the block was refused, when it was
    bool overrun = false;        // a field ran past the end of its body or of the block
    zelUInt32 position = 0;      // the byte where reading stopped
};

// Reading and writing whole blocks: an initial object descriptor as a service delivers it, one
// object descriptor, or the commands of one object descriptor access unit. The block is copied into
// a bit buffer of its own; what is read owns its data. A refused block leaves in the objects what
// was read before the fault, without the element that failed.
namespace zel::od {

zelODReadOutcome readInitialObjectDescriptor(const zelUInt8* bytes, zelUInt32 count,
                                             zelInitialObjectDescriptor& descriptor,
                                             zelBitBufferTrace* trace = nullptr);

zelODReadOutcome readObjectDescriptor(const zelUInt8* bytes, zelUInt32 count,
                                      zelObjectDescriptor& descriptor,
                                      zelBitBufferTrace* trace = nullptr);
zelODReadOutcome readCommands(const zelUInt8* bytes, zelUInt32 count, zelODCommandList& commands,
                              zelBitBufferTrace* trace = nullptr);

// The bytes of an instance (with its tag and size) or of a list of them; zel::od::ok, or the
// result of the instance that could not be written.
int writeBlock(zelExpandableClass& instance, std::vector<zelUInt8>& bytes);
int writeBlock(zelBaseCommandRangeArray& commands, std::vector<zelUInt8>& bytes);

} // namespace zel::od
