/*
 * Gives a message block its bytes, either allocated and freed here or borrowed from the caller.
 */
#include "common/utils/messageBlock.h"

#include <new>

namespace zel::common::utils {

// A failed allocation leaves null data and capacity 0 instead of throwing.
messageBlock::messageBlock(zelUInt32 capacity)
    : m_data(new (std::nothrow) zelUInt8[capacity]), m_capacity(m_data ? capacity : 0),
      m_owned(m_data != nullptr) {}

messageBlock::messageBlock(void* storage, zelUInt32 /*length*/)
    : m_data(static_cast<zelUInt8*>(storage)), m_capacity(0), m_owned(false) {}

messageBlock::~messageBlock() {
    if (m_owned)
        delete[] m_data;
}

} // namespace zel::common::utils
