#pragma once

#include "platform/com/zelDispatch.h"

#include <string>

// The player program's calls on the control's automation interface, by member number. The
// optional identifier of the media calls is always the empty text. A player without an object
// answers E_UNEXPECTED and the flag queries false.
class zelHostPlayer {
public:
    zelHostPlayer() = default;
    explicit zelHostPlayer(zelComPtr<IDispatch> dispatch) : m_dispatch(std::move(dispatch)) {}

    bool valid() const { return static_cast<bool>(m_dispatch); }
    IDispatch* dispatch() const { return m_dispatch.get(); }
    void reset() { m_dispatch.reset(); }

    HRESULT setSrc(const std::string& url);
    HRESULT doMenuCommand(LONG command);
    HRESULT play();
    HRESULT pause();
    HRESULT stop();
    HRESULT duration(double& seconds);
    HRESULT mediaPosition(double& seconds);
    HRESULT setMediaPosition(double seconds);
    HRESULT progressPos(int& percent);
    void setRepeat(bool on);
    bool isRepeat();
    void setPip(bool on);
    bool isPip();
    bool isFileType();

private:
    HRESULT call(DISPID id, WORD flags, std::vector<zelVariant> args, zelVariant* result);
    bool flag(DISPID id, WORD flags);

    zelComPtr<IDispatch> m_dispatch;
};
