// The SSE2 build of the sample kernels (the x86-64 baseline, so no extra compiler flags); the
// kernels themselves are in zelVideoKernelsSse2.inc.
#include "media/video/floatingPoint/decoders/common/zelVideoKernelBuilds.h"

#if defined(ZEL_VDEC_X86_KERNELS)

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace zel::vdec::sse2 {

#include "media/video/floatingPoint/decoders/common/zelVideoKernelsSse2.inc"

} // namespace zel::vdec::sse2

#endif
