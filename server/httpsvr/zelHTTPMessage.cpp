#include "server/httpsvr/zelHTTPMessage.h"

#include "runtime/zelClock.h"
#include "server/httpsvr/zelHTTPStatusTable.h"

#include <cctype>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Blanks and tabs at both ends go.
std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// The words of a start line; runs of blanks count as one.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::size_t j = i;
        while (j < line.size() && !isBlank(line[j]))
            ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The value of a header line: what follows the colon, without the blanks and
// tabs around it.
std::string valueAfterColon(const std::string& line, std::size_t colon) {
    return trimmed(line.substr(colon + 1));
}

} // namespace

zelHTTPMessage::zelHTTPMessage() {
    zelInt64 now = 0;
    clockNowMs(now);
    m_createdAtMs = static_cast<zelUInt32>(now);
}

zelHTTPMessage::~zelHTTPMessage() = default;

void zelHTTPMessage::setResponse(zelUInt16 code, const std::string& reason) {
    m_kind = 0;
    m_code = code;
    m_method.clear();
    m_text = reason;
}

void zelHTTPMessage::setRequest(const std::string& method, const std::string& uri) {
    m_kind = 1;
    m_code = 0;
    m_method = method;
    m_text = uri;
}

const std::string* zelHTTPMessage::findValue(const std::string& lowerName) const {
    const auto it = m_index.find(lowerName);
    return it == m_index.end() ? nullptr : &it->second;
}

zelUInt64 zelHTTPMessage::getContentLength() const {
    const std::string* value = findValue("content-length");
    if (!value)
        return 0;
    zelUInt64 length = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9')
            break;
        const zelUInt64 digit = static_cast<zelUInt64>(c - '0');
        if (length > (~zelUInt64{0} - digit) / 10)
            return ~zelUInt64{0};
        length = length * 10 + digit;
    }
    return length;
}

bool zelHTTPMessage::isConnectionClose() const {
    const std::string* value = findValue("connection");
    return value && *value == "close";
}

bool zelHTTPMessage::addHeader(std::unique_ptr<zelRTSPHeader> header) {
    if (!header)
        return false;
    for (const auto& present : m_headers)
        if (present->getName() == header->getName())
            return present->merge(std::move(header));
    if (m_headers.size() >= maxHeaders)
        return false;
    std::string line;
    header->print(line);
    line = trimmed(line.substr(0, line.find('\r')));
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon + 1 < line.size()) {
        // The first value entered for a name stays.
        m_index.emplace(lowerCase(line.substr(0, colon)), valueAfterColon(line, colon));
    }
    m_headers.push_back(std::move(header));
    return true;
}

void zelHTTPMessage::formatHead(std::string& out) const {
    if (isRequest()) {
        out += m_method;
        out += ' ';
        out += m_text;
        out += ' ';
        out += m_version;
    } else {
        out += m_version;
        out += ' ';
        out += std::to_string(m_code);
        out += ' ';
        out += m_text;
    }
    out += "\r\n";
    for (const auto& header : m_headers)
        header->print(out);
    out += "\r\n";
}

void zelHTTPMessage::formatAll(std::string& out) const {
    formatHead(out);
    const zelUInt64 length = getContentLength();
    if (m_hasBody && length != 0)
        out.append(m_body, 0, static_cast<std::size_t>(std::min<zelUInt64>(length, m_body.size())));
}

std::unique_ptr<zelHTTPMessage> parseHTTPMessage(const char* buffer, const char* end) {
    auto message = std::make_unique<zelHTTPMessage>();
    if (!buffer || end <= buffer)
        return message;
    bool first = true;
    const char* line = buffer;
    for (;;) {
        const std::size_t left = static_cast<std::size_t>(end - line);
        const void* found = left >= 2 ? std::memchr(line, '\r', left - 1) : nullptr;
        // A CR that no LF follows is part of the line; look past it.
        const char* cr = static_cast<const char*>(found);
        while (cr && cr[1] != '\n') {
            const std::size_t rest = static_cast<std::size_t>(end - (cr + 1));
            cr = rest >= 2 ? static_cast<const char*>(std::memchr(cr + 1, '\r', rest - 1)) : nullptr;
        }
        if (!cr)
            break;
        const std::string text(line, cr);
        line = cr + 2;
        if (text.empty())
            continue;
        if (first) {
            first = false;
            if (text.compare(0, 3, "HTT") == 0) {
                const std::vector<std::string> parts = words(text);
                const zelUInt16 code =
                    parts.size() > 1 ? static_cast<zelUInt16>(std::atoi(parts[1].c_str())) : 0;
                std::string reason = parts.size() > 2 ? parts[2] : std::string();
                if (reason.size() > zelHTTPMessage::maxTextLength) {
                    message->setParseStatus(zel::httpStatus::badRequest);
                    reason.resize(zelHTTPMessage::maxTextLength);
                }
                message->setResponse(code, reason);
            } else {
                std::vector<std::string> parts = words(text);
                parts.resize(3);
                if (parts[0].size() > zelHTTPMessage::maxMethodLength) {
                    message->setParseStatus(zel::httpStatus::badRequest);
                    parts[0].resize(zelHTTPMessage::maxMethodLength);
                }
                if (parts[1].size() > zelHTTPMessage::maxTextLength) {
                    message->setParseStatus(zel::httpStatus::uriTooLarge);
                    parts[1].resize(zelHTTPMessage::maxTextLength);
                }
                message->setRequest(parts[0], parts[1]);
                message->setVersion(parts[2]);
            }
            continue;
        }
        const std::size_t colon = text.find(':');
        const std::string name = text.substr(0, colon);
        const std::string value =
            colon == std::string::npos ? std::string() : valueAfterColon(text, colon);
        if (message->getHeaderCount() >= zelHTTPMessage::maxHeaders) {
            message->setParseStatus(zel::httpStatus::badRequest);
            break;
        }
        message->addHeader(std::make_unique<zelRTSPHeader>(name, value));
    }
    return message;
}
