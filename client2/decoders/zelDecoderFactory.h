#pragma once

#include "client2/decoders/zelDecoderFactoryElement.h"
#include "runtime/zelTypes.h"

#include <map>
#include <memory>

class zelDecoderConfigDescriptor;
class zelStreamDecoder;

namespace zel::decoder {

// A registry key: (streamType, objectTypeIndication), ordered by streamType first, both as
// unsigned numbers.
struct factoryKey {
    zelUInt32 streamType = 0;
    zelUInt32 objectType = 0;
    bool operator<(const factoryKey& other) const {
        return streamType != other.streamType ? streamType < other.streamType
                                              : objectType < other.objectType;
    }
};

// The decoder registry: which factory element makes the decoder of a stream. Filled once when
// the decoder context starts, before any session exists, and only read afterwards (by decode
// stages on the control worker and by the configuration proxy on the decode workers), so the
// map takes no lock.
class factory {
public:
    factory() = default;
    factory(const factory&) = delete;
    factory& operator=(const factory&) = delete;

    // The process's registry, made on the first call.
    static factory* instance();

    // Takes the element and returns true when the key is new; false (the element is deleted,
    // the registry unchanged) when the key is present.
    bool registerElement(zelUInt32 streamType, zelUInt32 objectType,
                         std::unique_ptr<factoryElement> element);
    // What the key's element makes of the descriptor; null without an element for the key.
    std::unique_ptr<zelStreamDecoder> createDecoder(
        const zelDecoderConfigDescriptor& descriptor) const;
    std::unique_ptr<zelStreamDecoder> createDecoder(
        zelUInt32 streamType, zelUInt32 objectType,
        const zelDecoderConfigDescriptor& descriptor) const;

    size_t size() const { return m_elements.size(); }
    bool contains(zelUInt32 streamType, zelUInt32 objectType) const {
        return m_elements.count({streamType, objectType}) != 0;
    }
    // The keys in the registry's order.
    template <typename Visit>
    void forEachKey(Visit visit) const {
        for (const auto& entry : m_elements)
            visit(entry.first);
    }

private:
    std::map<factoryKey, std::unique_ptr<factoryElement>> m_elements;
};

} // namespace zel::decoder
