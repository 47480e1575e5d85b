#pragma once

#include "platform/com/zelComTypes.h"

#include <string>

// Automation strings: UTF-16 text preceded by its length in bytes (32 bits) and followed by a
// NUL, the pointer pointing at the text. A null BSTR is the empty string everywhere. Text
// crosses to the rest of the system as UTF-8 (malformed input becomes U+FFFD).

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

BSTR zelBstrFromUtf8(const std::string& text);
std::string zelBstrToUtf8(const OLECHAR* text); // up to the NUL
std::string zelBstrToUtf8(BSTR text, UINT length);
std::u16string zelUtf8ToUtf16(const std::string& text);
std::string zelUtf16ToUtf8(const std::u16string& text);

// Owns one BSTR.
class zelBstr {
public:
    zelBstr() = default;
    explicit zelBstr(const std::string& utf8) : m_text(zelBstrFromUtf8(utf8)) {}
    ~zelBstr() { SysFreeString(m_text); }
    zelBstr(const zelBstr&) = delete;
    zelBstr& operator=(const zelBstr&) = delete;

    BSTR get() const { return m_text; }
    BSTR* put()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR detach()
    {
        BSTR text = m_text;
        m_text = nullptr;
        return text;
    }
    std::string utf8() const { return zelBstrToUtf8(m_text, SysStringLen(m_text)); }

private:
    BSTR m_text = nullptr;
};
