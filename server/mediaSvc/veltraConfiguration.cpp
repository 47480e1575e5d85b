/*
 * Turns a channel's settings into one HTTP/1.0 POST to the encoder board and reads the board's
 * verdict from its HTML answer. The settings are read once, at construction, and written out as
 * the request body. The exchange has a fixed order, connect, configure, disconnect, and the static
 * entry point runs all of it on an object of its own. The answer is pulled through a receive
 * function that carries the deadline, gathered by lines until the headers end, then judged by its
 * markers alone, so the HTTP status code plays no part.
 */
#include "server/mediaSvc/veltraConfiguration.h"

#include "runtime/zelThread.h"
#include "server/mediaSvc/logSink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

namespace zel::mediaSvc {

namespace {

const char videoPrefix[] = "/uplink/streams/1/encoder/video/";
const char audioPrefix[] = "/uplink/streams/2/encoder/audio/";

// The largest answer body the board's Content-Length may ask for; the reading
// stops at the connection's end anyway.
constexpr zelUInt64 largestContent = 1u << 20;

struct knownResolution {
    const char* format;
    const char* resolution;
    zelUInt32 width;
    zelUInt32 height;
};

const knownResolution resolutions[] = {
    {"NTSC", "CIF", 352, 240}, {"NTSC", "2CIF", 720, 240}, {"NTSC", "QCIF", 176, 120},
    {"PAL", "CIF", 352, 288},  {"PAL", "2CIF", 720, 288},  {"PAL", "QCIF", 176, 144},
};

std::string decimal(zelUInt64 value) {
    return std::to_string(value);
}

// Zero and negative values become 0, since converting a negative float to an unsigned integer is
// undefined in C++; 128.9 becomes 128.
zelUInt64 truncated(float value) {
    return value <= 0 ? 0 : static_cast<zelUInt64>(value);
}

// The bytes of one receive up to its first zero byte.
void appendText(std::string& to, const char* bytes, std::size_t length) {
    std::size_t end = 0;
    while (end < length && bytes[end] != '\0')
        ++end;
    to.append(bytes, end);
}

// Lines over the receive buffer, refilled 511 bytes at a time.
class lineReader {
public:
    // Only a reference is kept, so the function object must outlive the reader; passing a lambda
    // directly would leave it bound to a destroyed temporary.
    explicit lineReader(const std::function<long(char*, std::size_t)>& receive)
        : m_receive(receive) {}

    // One line up to and including its LF; false when none could be read.
    bool readLine(std::string& line) {
        for (;;) {
            // Bytes already searched are not searched again: a board that
            // never ends its line costs time in proportion to what it sent.
            const std::size_t end = m_buffer.find('\n', std::max(m_start, m_searched));
            if (end != std::string::npos) {
                line.assign(m_buffer, m_start, end + 1 - m_start);
                m_start = end + 1;
                m_searched = m_start;
                return true;
            }
            // The whole buffer holds no LF at this point, so after 511 bytes without one the next
            // search begins at offset 511, with the newly received bytes.
            m_searched = m_buffer.size();
            if (!fill())
                return false;
        }
    }
    // False once the board has closed or a receive failed.
    bool fill() {
        // Once a receive has returned 0 or less no further one is tried, so callers may call this
        // again freely.
        if (m_ended)
            return false;
        char chunk[511];
        const long received = m_receive(chunk, sizeof chunk);
        if (received <= 0) {
            m_ended = true;
            return false;
        }
        // What was consumed goes, so the buffer holds at most a line and a chunk.
        m_searched -= std::min(m_searched, m_start);
        // Both offsets move with the erase: with m_start at 40 and m_searched at 100, the search
        // resumes at 60.
        m_buffer.erase(0, m_start);
        m_start = 0;
        appendText(m_buffer, chunk, static_cast<std::size_t>(received));
        return true;
    }
    std::string takeRest() {
        std::string rest = m_buffer.substr(m_start);
        m_buffer.clear();
        m_start = 0;
        m_searched = 0;
        return rest;
    }

private:
    const std::function<long(char*, std::size_t)>& m_receive;
    std::string m_buffer;
    std::size_t m_start = 0;
    std::size_t m_searched = 0;
    bool m_ended = false;
};

// The digits after the first ":" that follows the name, past blanks and tabs.
zelUInt64 contentLengthOf(const std::string& line, std::size_t name) {
    std::size_t at = line.find(':', name);
    if (at == std::string::npos)
        return 0;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    // A value of 52 followed by CR gives 5, then 52, and stops at the CR. No digits give 0, which
    // the caller takes as no length given.
    zelUInt64 value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + static_cast<zelUInt64>(line[at] - '0');
        // Capping inside the loop also keeps the multiplication from overflowing, however many
        // digits the board sends.
        if (value > largestContent)
            return largestContent;
        ++at;
    }
    return value;
}

} // namespace

veltraParams::veltraParams(const zel::config::params& configuration)
    : zel::config::params(configuration) {
    const std::string video = videoPrefix;
    const std::string audio = audioPrefix;
    get(video + "inputSource", inputSource);
    get(video + "inputFormat", inputFormat);
    zelUInt32 width = 0;
    zelUInt32 height = 0;
    get(video + "width", width);
    get(video + "height", height);
    get(video + "resolution", resolution);
    // Width and height start at 0, so a configuration without them matches no row, even though the
    // default format and resolution name one.
    for (const knownResolution& known : resolutions)
        if (inputFormat == known.format && resolution == known.resolution && width == known.width &&
            height == known.height)
            m_resolutionKnown = true;
    if (!m_resolutionKnown)
        return;
    get(video + "rateControl", videoRateControl);
    get(video + "strictCbr", strictCbr);
    get(video + "quality", quality);
    get(video + "bitRate", videoBitRate);
    float seconds = 0;
    get(video + "vbvBufferSizeSeconds", seconds);
    // A rate in kbit/s times 125 is bytes per second: 2 seconds at 800 kbit/s give 200000 bytes.
    // An explicit vbvBufferSize, read next, replaces this result.
    if (seconds != 0)
        vbvBufferSize = static_cast<zelUInt32>(truncated(seconds * videoBitRate * 125));
    get(video + "vbvBufferSize", vbvBufferSize);
    get(video + "vbvTarget", vbvTarget);
    get(video + "quantization", quantization);
    get(video + "minQuantization", minQuantization);
    get(video + "maxQuantization", maxQuantization);
    get(video + "gop", gop);
    get(audio + "sampleRate", audioSampleRate);
    get(audio + "version", audioVersion);
    get(audio + "profile", audioProfile);
    get(audio + "format", audioFormat);
    get(audio + "rateControl", audioRateControl);
    get(audio + "bitRate", audioBitRate);
    get(audio + "pnsMode", pnsMode);
    get(audio + "jspMode", jspMode);
}

// The video bit rate is scaled from kbit/s to bit/s, so 1500 is sent as 1500000, while the audio
// bit rate goes out in kbit/s with its fraction cut off.
std::string veltraParams::body() const {
    char frequency[32];
    const float kiloHertz = static_cast<float>(audioSampleRate) * 0.001f;
    // The %g format keeps six significant digits and drops trailing zeros, so 44100 Hz is sent as
    // 44.1 and 48000 Hz as 48, without the rounding error of the float product.
    std::snprintf(frequency, sizeof frequency, "%g", static_cast<double>(kiloHertz));
    const std::pair<const char*, std::string> pairs[] = {
        {"vidacq_source", inputSource},
        {"vidacq_format", inputFormat},
        {"vidacq_res", resolution},
        {"vidcomp_mode", videoRateControl},
        {"vidcomp_strictcbr", strictCbr},
        {"vidcomp_quality", quality},
        {"vidcomp_bitrate", decimal(truncated(videoBitRate * 1000))},
        {"vidcomp_vbvbuffsize", decimal(vbvBufferSize)},
        {"vidcomp_vbvtarget", decimal(vbvTarget)},
        {"vidcomp_quant", decimal(quantization)},
        {"vidcomp_minq", decimal(minQuantization)},
        {"vidcomp_maxq", decimal(maxQuantization)},
        {"vidcomp_gop", decimal(gop)},
        {"audacq_freq", frequency},
        {"audcomp_version", audioVersion},
        {"audcomp_profile", audioProfile},
        {"audcomp_format", audioFormat},
        {"audcomp_mode", audioRateControl},
        {"audcomp_bitrate", decimal(truncated(audioBitRate))},
        {"audcomp_pnsmode", pnsMode},
        {"audcomp_jspmode", jspMode},
    };
    std::string text;
    for (const auto& pair : pairs) {
        if (!text.empty())
            text += '&';
        text += pair.first;
        text += '=';
        text += pair.second;
    }
    return text;
}

veltraConfiguration::veltraConfiguration(const zel::config::params& configuration)
    : m_configuration(configuration), m_parameters(configuration) {}

veltraConfiguration::~veltraConfiguration() {
    disconnect();
}

int veltraConfiguration::connect() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string address;
    if (!m_configuration.get("/uplink/source/address", address))
        return notSent;
    // The configured port must be present but is not used here: only the host before the first
    // colon is kept, and port 80 is put in its place.
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos)
        return notSent;
    std::unique_ptr<tcpSocket> control(new (std::nothrow) tcpSocket());
    if (!control || control->open("0.0.0.0:0", address.substr(0, colon) + ":80", true) != 0)
        return noConnection;
    m_control = std::move(control);
    return 0;
}

std::string veltraConfiguration::request() const {
    const std::string body = m_parameters.body();
    return "POST /webcontrol.cgi HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int veltraConfiguration::configure() {
    tcpSocket* control = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        control = m_control.get();
    }
    if (!control)
        return notSent;
    const std::string text = request();
    if (control->send(text.data(), text.size()) <= 0)
        return notSent;
    zelUInt32 timeoutMs = defaultAnswerTimeoutMs;
    m_configuration.get("/uplink/source/controlTimeoutMs", timeoutMs);
    // One deadline covers the whole answer, not each receive: with 10000 ms allowed and 9700
    // spent, the next wait lasts at most 300 ms, so a board that trickles bytes cannot stretch the
    // exchange.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool late = false;
    const std::function<long(char*, std::size_t)> receive =
        [control, deadline, &late](char* buffer, std::size_t size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !control->waitReadable(static_cast<int>(left.count()))) {
                // The -1 looks like a failed receive to the line reader and ends the reading. What
                // arrived before is still judged, so a late answer is accepted if its markers came
                // in time.
                late = true;
                return -1L;
            }
            return control->receive(buffer, size);
        };
    const std::string answer = readAnswer(receive);
    if (late)
        mediaServerLog().printf(
            "veltraConfiguration: the board's answer did not end within %u ms\n", timeoutMs);
    return judgeAnswer(answer);
}

void veltraConfiguration::disconnect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_control.reset();
}

int veltraConfiguration::configureBoard(const zel::config::params& configuration) {
    std::unique_ptr<veltraConfiguration> board(new (std::nothrow)
                                                   veltraConfiguration(configuration));
    if (!board)
        return notSent;
    int result = board->connect();
    if (result == 0) {
        result = board->configure();
        board->disconnect();
        sleepMs(250); // the board takes a moment before its stream connection
    }
    return result;
}

std::string
veltraConfiguration::readAnswer(const std::function<long(char*, std::size_t)>& receive) {
    lineReader lines(receive);
    std::string answer;
    std::string line;
    if (!lines.readLine(line)) {
        // No line at all: everything until the board closes is the answer.
        answer = lines.takeRest();
        while (lines.fill())
            answer += lines.takeRest();
        return answer;
    }
    zelUInt64 contentLength = 0;
    // Header lines stay in the answer, so the markers are searched for in them too. The loop ends
    // at the empty line, or when the reading ends before one came.
    do {
        answer += line;
        if (line.compare(0, 2, "\r\n") == 0)
            break;
        std::size_t name = line.find("Content-Length");
        if (name == std::string::npos)
            name = line.find("Content-length");
        if (name != std::string::npos)
            contentLength = contentLengthOf(line, name);
    } while (lines.readLine(line));

    std::string content = lines.takeRest();
    // With a length given, reading stops as soon as that many bytes are in, so a board that keeps
    // the connection open costs no waiting. Bytes already buffered behind the headers count
    // towards it, and surplus ones are kept.
    if (contentLength != 0) {
        while (content.size() < contentLength && lines.fill())
            content += lines.takeRest();
    } else {
        while (lines.fill())
            content += lines.takeRest();
    }
    return answer + content;
}

int veltraConfiguration::judgeAnswer(const std::string& answer) {
    const std::size_t comment = answer.find("<!--");
    if (comment == std::string::npos)
        return noMarkers;
    std::size_t tag = answer.find("<HTML>");
    if (tag == std::string::npos)
        tag = answer.find("<html>");
    if (tag == std::string::npos)
        return noMarkers;
    // Only the text from the first comment up to the page's opening tag counts: with the comment
    // at 40 and the tag at 60, those 20 bytes are examined and an OK marker further on is ignored.
    // With the tag ahead of the comment, everything from the comment on is searched.
    const std::string marked =
        tag > comment ? answer.substr(comment, tag - comment) : answer.substr(comment);
    return marked.find("<!-- OK") != std::string::npos ? accepted : refused;
}

} // namespace zel::mediaSvc
