#pragma once

#include "m4ff/zelM4FFBaseDescriptor.h"

// The class that reads a file-form descriptor of the tag (an unknown descriptor for tags
// without a class of their own).
std::unique_ptr<zelM4FFBaseDescriptor> zelM4FFDescriptorForTag(zelUInt8 tag);
// The empty descriptor that the writer asks for with a tag (1 and 2 give the MP4 forms).
std::unique_ptr<zelM4FFBaseDescriptor> zelM4FFCreatedDescriptorForTag(zelUInt8 tag);
