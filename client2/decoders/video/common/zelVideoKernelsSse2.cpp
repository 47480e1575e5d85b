// The SSE2 build of the sample kernels (the x86-64 baseline, so no extra compiler flags); the
// kernels themselves are in zelVideoKernelsSse2.inc.
#include "client2/decoders/video/common/zelVideoKernelBuilds.h"

#if defined(ZEL_VDEC_X86_KERNELS)

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace zel::vdec::sse2 {

#include "client2/decoders/video/common/zelVideoKernelsSse2.inc"

} // namespace zel::vdec::sse2

#endif
