/*
 * Reports and changes one option mask that serves every interface, since the interface id is
 * ignored.
 */
#include "platform/com/zelOle.h"

namespace {
constexpr DWORD safeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
}

HRESULT zelObjectSafetyImpl::GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled)
{
    if (!supported || !enabled)
        return E_POINTER;
    *supported = safeOptions;
    *enabled = m_enabled;
    return S_OK;
}

HRESULT zelObjectSafetyImpl::SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled)
{
    if (mask & ~safeOptions)
        return E_FAIL;
    // Only bits in mask change: from 3, mask 1 with enabled 0 leaves 2.
    m_enabled = (m_enabled & ~mask) | (enabled & mask);
    return S_OK;
}
