/*
 * Reads each layer's bytes into a fresh command list and passes its ownership to the sink, in
 * layer order.
 */
#include "client2/decoders/zelODDecoder.h"

#include "client2/od/zelODCommands.h"
#include "client2/od/zelODBlock.h"

int zelODDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
                         zelUInt8*, zelUInt32*, const zelUInt32*) {
    int result = nothingDecoded;
    if (!units || !sizes)
        return result;
    for (zelUInt8 layer = 0; layer < layerCount; ++layer) {
        if (!units[layer] || sizes[layer] == 0)
            continue;
        auto commands = std::make_unique<zelODCommandList>();
        // A malformed list keeps the commands read before the fault: they are applied.
        zel::od::readCommands(units[layer], sizes[layer], *commands);
        // Each layer with data overwrites the result: sink answers of 1 and then 0 return 0, and
        // an empty layer after them changes nothing.
        result = m_sink ? m_sink->applyODCommands(std::move(commands)) : 0;
    }
    return result;
}
