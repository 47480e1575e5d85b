/*
 * Passes the post filter's name between the stored settings and the decoder context's
 * configuration. Without a decoder context, writes to the configuration are skipped and get
 * answers 0.
 */
#include "control/zelControlPostFilter.h"

#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/systems/zelClientContext.h"
#include "control/zelControlSettings.h"

#include <mutex>
#include <string>

namespace zelControlPostFilter {

namespace {

void setParameter(const std::string& text)
{
    zel::decoder::context* decoders = zel::cl::decoderContext();
    if (!decoders)
        return;
    const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
    decoders->getConfiguration().set(zel::vdec::postFilterPath, text);
}

} // namespace

bool applyStored()
{
    std::string text;
    if (!zelControlSettings::readPostFilter(text))
        return false;
    setParameter(text);
    return true;
}

void set(int value)
{
    // The name is stored even when there is no decoder context to take it, so a later applyStored
    // can still bring it into effect.
    const std::string text = zelControlSettings::postFilterName(value);
    setParameter(text);
    zelControlSettings::writePostFilter(text);
}

int get()
{
    zel::decoder::context* decoders = zel::cl::decoderContext();
    if (!decoders)
        return 0;
    std::string text;
    {
        // The lock covers only the copy into text; the conversion below works on that local
        // string.
        const std::lock_guard<std::mutex> guard(zel::decoder::context::configurationMutex());
        if (!decoders->getConfiguration().get(zel::vdec::postFilterPath, text))
            return 0;
    }
    return zelControlSettings::postFilterValue(text);
}

} // namespace zelControlPostFilter
