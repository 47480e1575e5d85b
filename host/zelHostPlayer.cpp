/*
 * Wraps the control's automation members in typed methods. Each one goes through call(), which
 * packs the arguments and invokes the member by number; the getters then convert the returned
 * variant to the type they need. Failures come back as an HRESULT, except in the flag methods,
 * where a failed query reads as false and a failed setting is dropped.
 */
#include "host/zelHostPlayer.h"

#include "control/zelPlayerControlIds.h"

HRESULT zelHostPlayer::call(DISPID id, WORD flags, std::vector<zelVariant> args, zelVariant* result)
{
    if (!m_dispatch)
        return E_UNEXPECTED;
    // Holds the arguments for the whole Invoke(), and is told about a property put because COM
    // marks the new value of one specially.
    zelDispCallArgs callArgs(std::move(args), flags == DISPATCH_PROPERTYPUT);
    zelVariant ignored;
    return m_dispatch->Invoke(id, IID_NULL, 0, flags, callArgs.params(), result ? result : &ignored,
                              nullptr, nullptr);
}

HRESULT zelHostPlayer::setSrc(const std::string& url)
{
    return call(DISPID_Src, DISPATCH_PROPERTYPUT, {zelVariant::fromText(url)}, nullptr);
}

HRESULT zelHostPlayer::doMenuCommand(LONG command)
{
    return call(DISPID_DoMenuCommand, DISPATCH_METHOD, {zelVariant::fromI4(command)}, nullptr);
}

HRESULT zelHostPlayer::play() { return call(DISPID_Play, DISPATCH_METHOD, {zelVariant::fromText("")}, nullptr); }
HRESULT zelHostPlayer::pause() { return call(DISPID_Pause, DISPATCH_METHOD, {zelVariant::fromText("")}, nullptr); }
HRESULT zelHostPlayer::stop() { return call(DISPID_Stop, DISPATCH_METHOD, {zelVariant::fromText("")}, nullptr); }

namespace {

// Leaves out untouched on failure. On success it returns the call's own code, not the
// conversion's.
HRESULT toDouble(HRESULT hr, const zelVariant& value, double& out)
{
    if (FAILED(hr))
        return hr;
    zelVariant number;
    const HRESULT converted = VariantChangeType(&number, &value, 0, VT_R8);
    if (FAILED(converted))
        return converted;
    out = number.dblVal;
    return hr;
}

} // namespace

HRESULT zelHostPlayer::duration(double& seconds)
{
    zelVariant value;
    return toDouble(call(DISPID_Duration, DISPATCH_PROPERTYGET, {zelVariant::fromText("")}, &value), value,
                    seconds);
}

HRESULT zelHostPlayer::mediaPosition(double& seconds)
{
    zelVariant value;
    return toDouble(call(DISPID_MediaPosition, DISPATCH_PROPERTYGET, {zelVariant::fromText("")}, &value),
                    value, seconds);
}

HRESULT zelHostPlayer::setMediaPosition(double seconds)
{
    // The empty identifier comes first and the new position last.
    return call(DISPID_MediaPosition, DISPATCH_PROPERTYPUT,
                {zelVariant::fromText(""), zelVariant::fromR8(seconds)}, nullptr);
}

// percent keeps its old value when the call or the conversion fails.
HRESULT zelHostPlayer::progressPos(int& percent)
{
    zelVariant value;
    HRESULT hr = call(DISPID_ProgressPos, DISPATCH_PROPERTYGET, {}, &value);
    if (FAILED(hr))
        return hr;
    zelVariant number;
    hr = VariantChangeType(&number, &value, 0, VT_I4);
    if (SUCCEEDED(hr))
        percent = number.lVal;
    return hr;
}

// A converted VARIANT_TRUE is -1 and gives true; a plain 1 gives false. Callers cannot tell a
// failed call from a false answer.
bool zelHostPlayer::flag(DISPID id, WORD flags)
{
    zelVariant value;
    if (FAILED(call(id, flags, {}, &value)))
        return false;
    zelVariant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_I4)))
        return false;
    // True only when the low 16 bits are -1 (VARIANT_TRUE).
    return static_cast<std::int16_t>(number.lVal & 0xFFFF) == -1;
}

void zelHostPlayer::setRepeat(bool on)
{
    // Sends -1 for on, the value flag() recognises when the property is read back.
    call(DISPID_AutoRewind, DISPATCH_PROPERTYPUT, {zelVariant::fromI4(on ? -1 : 0)}, nullptr);
}

bool zelHostPlayer::isRepeat() { return flag(DISPID_AutoRewind, DISPATCH_PROPERTYGET); }

void zelHostPlayer::setPip(bool on)
{
    call(DISPID_PIP, DISPATCH_PROPERTYPUT, {zelVariant::fromI4(on ? -1 : 0)}, nullptr);
}

bool zelHostPlayer::isPip() { return flag(DISPID_PIP, DISPATCH_PROPERTYGET); }

bool zelHostPlayer::isFileType() { return flag(DISPID_FileType, DISPATCH_METHOD); }
