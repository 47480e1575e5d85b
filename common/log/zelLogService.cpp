/*
 * Collects error and access records from any thread and writes them to two log files from one
 * service thread. logError() and logAccess() only post a message; svc() takes it from the queue,
 * formats it into a line of its channel, and flushChannel() later appends the buffered lines to
 * the channel's file, starting a new file when the old one is too old or too large. m_serviceLock
 * guards the channels and the server address. A quit message ends svc() after a last flush of both
 * channels.
 */
#include "common/log/zelLogService.h"

#include "common/utils/zelSocketApi.h"
#include "runtime/zelInt64Text.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string.h>
#include <sys/stat.h>

namespace {

// Buffered access lines beyond which the access log is written before its period ends.
constexpr std::size_t accessLineLimit = 100;

// Indexed by the top two bits of an error code, so the four entries cover every value without a
// range check.
const char* const categoryTexts[] = {"internal", "inform", "warning", "fatal"};

struct originTexts {
    const char* origin;
    std::vector<const char*> messages;
};

// The position in this table is the origin byte of an error code, and the position in messages its
// lowest byte. Reordering or inserting entries changes what existing codes mean; new ones go at
// the end.
const originTexts origins[] = {
    {"Application",
     {"Failed to configure Kemro Server.", "Failed to bind daemon socket to SOAP port.",
      "Failed to bind daemon socket to HTTP port.", "Failed to bind daemon socket to RTSP port."}},
    {"RTP Library", {"Failed to create RTP session."}},
    {"RTSP Library", {"Some RTSP error."}},
    {"SOAP Library", {"Some SOAP error."}},
};

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of that size. A
// va_list is used up by the first pass, hence the copy. A format error gives an empty string.
std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// A field's text from the network may not break the line or its columns.
std::string field(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A tab becomes "%09" and a line feed "%0A". Bytes from 0x80 up pass unchanged, so UTF-8
        // text stays readable.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            clean += escaped;
        } else {
            clean += c;
        }
    }
    return clean;
}

// UTC, as isTooOld() reads the header's date back with timegm(); local time here would shift a
// file's age by the zone's offset.
std::tm gmtNow() {
    const std::time_t now = std::time(nullptr);
    std::tm time{};
    gmtime_r(&now, &time);
    return time;
}

unsigned month(const std::tm& t) {
    return static_cast<unsigned>(t.tm_mon + 1);
}
unsigned day(const std::tm& t) {
    return static_cast<unsigned>(t.tm_mday);
}
unsigned year(const std::tm& t) {
    return static_cast<unsigned>(t.tm_year + 1900);
}
unsigned hour(const std::tm& t) {
    return static_cast<unsigned>(t.tm_hour);
}
unsigned minute(const std::tm& t) {
    return static_cast<unsigned>(t.tm_min);
}
unsigned second(const std::tm& t) {
    return static_cast<unsigned>(t.tm_sec);
}

bool fileExists(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0;
}

} // namespace

zelLogMessage::zelLogMessage() : messageBlock(nullptr, 0), quit(true) {}

// The time is taken here, when the record is made, so a wait in the queue does not change the time
// that is logged.
zelLogMessage::zelLogMessage(zelUInt32 code)
    : messageBlock(nullptr, 0), errorCode(code), time(gmtNow()), kind(kindError) {}

zelLogMessage::zelLogMessage(const zelAccessLogEntry& accessEntry)
    : messageBlock(nullptr, 0), time(gmtNow()), kind(kindAccess), entry(accessEntry) {}

zelLogService::zelLogService() : zelService("LogSvc", 0, false) {}

// The quit message makes svc() flush both channels and return, which needs the channels and the
// lock to exist still.
zelLogService::~zelLogService() {
    postQuitAndWait(new zelLogMessage());
}

// File name, limits and the enabled flag are read at each flush, so a change takes effect at the
// next one. The flush period is read once when svc() begins and changes only with the next start.
bool zelLogService::configureChannel(int index, const zelLogChannelConfig& settings) {
    if (index != errorChannel && index != accessChannel)
        return true;
    const zelMutexGuard guard(m_serviceLock);
    m_channels[index].config = settings;
    return true;
}

std::string zelLogService::getServerAddress() {
    const zelMutexGuard guard(m_serviceLock);
    return m_serverAddress;
}

// Returns -1 when the service is not started or the channel is disabled, otherwise the result of
// the post. The lock covers the check only, because svc() needs it to work off the queue.
int zelLogService::logError(zelUInt32 code) {
    {
        const zelMutexGuard guard(m_serviceLock);
        if (!isStarted() || !m_channels[errorChannel].config.enabled)
            return -1;
    }
    auto* message = new zelLogMessage(code);
    // Once posted, the message belongs to the queue and svc() deletes it; a refused one is still
    // owned here.
    const int result = putMessage(message);
    if (result != 0)
        delete message;
    return result;
}

int zelLogService::logAccess(const zelAccessLogEntry& entry) {
    {
        const zelMutexGuard guard(m_serviceLock);
        if (!isStarted() || !m_channels[accessChannel].config.enabled)
            return -1;
    }
    auto* message = new zelLogMessage(entry);
    const int result = putMessage(message);
    if (result != 0)
        delete message;
    return result;
}

int zelLogService::start(void* /*argument*/) {
    if (isStarted())
        return -1;
    // Stays in place when the host name cannot be had, has 128 characters or more, or does not
    // resolve.
    std::string address = "127.0.0.1";
    std::string host;
    zelUInt32 ip = 0;
    if (zel::sys::localHostName(host) && host.size() < 128 &&
        zel::sys::lookupHost(host.c_str(), ip))
        address = formatText("%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
                             ip & 0xff);
    {
        // The address is set before the service starts, since svc() puts it into every line it
        // formats.
        const zelMutexGuard guard(m_serviceLock);
        m_serverAddress = address;
    }
    return startService(0);
}

// Drops the lines still buffered instead of writing them. shutdown() is the way that goes through
// the quit message and its last flush.
int zelLogService::stop(int /*flags*/) {
    const zelMutexGuard guard(m_serviceLock);
    stopService();
    for (channel& c : m_channels)
        c.lines.clear();
    return 0;
}

int zelLogService::shutdown() {
    auto* quit = new zelLogMessage();
    return postQuitAndWait(quit);
}

// Posts the same quit message as shutdown() but returns without waiting for svc() to end.
int zelLogService::sendQuit() {
    auto* quit = new zelLogMessage();
    const int result = putMessage(quit);
    if (result != 0)
        delete quit;
    return result;
}

// Each turn waits for a message until the earlier of the two due times, handles it if one came,
// then flushes the channels that are due. Messages behind a quit message are not handled any more.
int zelLogService::svc() {
    // A start that gave up has stopped waiting: no one will post the quit
    // this loop would need to end.
    if (!markRunning())
        return -1;
    zelUInt32 periods[2];
    {
        const zelMutexGuard guard(m_serviceLock);
        // At least one second: with a period of 0 a channel would be due at every turn and the
        // loop would never sleep.
        for (int i = 0; i < 2; ++i)
            periods[i] = std::max<zelUInt32>(1, m_channels[i].config.flushPeriodSeconds);
    }
    // Each channel keeps its own due time, so a steady stream of records cannot put its
    // flush off for ever. The periods are spans of real time: a restart of the engine
    // clock must not put a flush off either.
    using steadyClock = std::chrono::steady_clock;
    const steadyClock::time_point begin = steadyClock::now();
    steadyClock::time_point due[2] = {begin + std::chrono::seconds(periods[0]),
                                      begin + std::chrono::seconds(periods[1])};
    for (;;) {
        const auto left = std::min(due[0], due[1]) - steadyClock::now();
        // Rounded up, because 0.4 ms cut down to 0 would make the loop spin without waiting until
        // the due time is reached.
        const int waitMs =
            left <= steadyClock::duration::zero()
                ? 0
                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        zel::common::utils::messageBlock* block = nullptr;
        if (getMessageWithin(block, waitMs) == 0) {
            // A block of another type gives null here; it is deleted below without being logged.
            auto* message = dynamic_cast<zelLogMessage*>(block);
            if (message && message->quit) {
                delete block;
                flushChannel(errorChannel);
                flushChannel(accessChannel);
                return 0;
            }
            bool accessFull = false;
            if (message) {
                const zelMutexGuard guard(m_serviceLock);
                if (message->kind == zelLogMessage::kindAccess) {
                    std::vector<std::string>& lines = m_channels[accessChannel].lines;
                    lines.push_back(
                        formatAccessLine(m_serverAddress, message->time, message->entry));
                    // The 101st line sets this off. The flush itself comes after the guard's
                    // scope, as flushChannel() takes the lock itself.
                    accessFull = lines.size() > accessLineLimit;
                } else if (message->kind == zelLogMessage::kindError) {
                    m_channels[errorChannel].lines.push_back(
                        formatErrorLine(m_serverAddress, message->time, message->errorCode));
                }
            }
            delete block;
            if (accessFull)
                flushChannel(accessChannel);
        }
        const steadyClock::time_point now = steadyClock::now();
        for (int i = 0; i < 2; ++i) {
            if (now >= due[i]) {
                flushChannel(i);
                // Counted from now, not from the missed due time, so a late flush is not followed
                // by a burst of others: with a period of 10 s, due at 20 and flushed at 23, the
                // next is due at 33.
                due[i] = now + std::chrono::seconds(periods[i]);
            }
        }
    }
}

// Appends the channel's lines to its file and removes from the buffer just those that were
// written. Whatever cannot be written stays, in order, for a later flush. The lock is held
// throughout, so records and settings cannot change meanwhile.
void zelLogService::flushChannel(int index) {
    const zelMutexGuard guard(m_serviceLock);
    channel& c = m_channels[index];
    if (!c.config.enabled || c.lines.empty())
        return;
    const std::string& name = c.config.fileName;
    zelUInt64 size = 0;
    std::FILE* file = nullptr;
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
        size = static_cast<zelUInt64>(info.st_size);
        // Age is checked once per flush, before the file is opened. If the renaming fails, the
        // lines go to the old file all the same.
        if (isTooOld(name, c.config.maxAgeDays, std::time(nullptr)) && rotateFile(name))
            file = openWithHeader(index, size);
        else
            file = std::fopen(name.c_str(), "ab");
    } else {
        file = openWithHeader(index, size);
    }
    if (!file)
        return; // the lines wait for the next flush

    // Widened before the multiplication: 4194304 KB times 1024 is 2^32 and would wrap to 0 in 32
    // bits. A limit of 0 means no limit.
    const zelUInt64 limit = zelUInt64{c.config.maxSizeKilobytes} * 1024;
    std::size_t written = 0;
    for (; written < c.lines.size(); ++written) {
        // Checked before each line, so a file may pass the limit by part of its last line: with a
        // limit of 1024, a 100-byte line still goes in at size 1000, and the next one starts a new
        // file.
        if (limit != 0 && size >= limit) {
            std::fclose(file);
            file = rotateFile(name) ? openWithHeader(index, size) : nullptr;
            if (!file)
                break; // what is left waits for the next flush
        }
        const std::string& line = c.lines[written];
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
            break;
        size += line.size();
    }
    c.lines.erase(c.lines.begin(), c.lines.begin() + static_cast<std::ptrdiff_t>(written));
    // Null when a rotation failed in the loop, where the old file had already been closed.
    if (file)
        std::fclose(file);
}

// Meant for a name that has no file yet or was just rotated away: size is set to the header's
// length alone, as the start of the count flushChannel() goes on with.
std::FILE* zelLogService::openWithHeader(int index, zelUInt64& size) {
    std::FILE* file = std::fopen(m_channels[index].config.fileName.c_str(), "ab");
    if (!file)
        return nullptr;
    const std::string header = formatHeader(index, gmtNow());
    std::fwrite(header.data(), 1, header.size(), file);
    size = header.size();
    return file;
}

// isTooOld() reads the date line back, so that line has to keep its leading '#', the word "Date"
// and the order month, day, year, hour, minute, second. The names after "#Fields:" follow the
// column order of formatErrorLine() and formatAccessLine().
std::string zelLogService::formatHeader(int index, const std::tm& t) {
    if (index == errorChannel)
        return formatText("#Version:\t1.0\r\n"
                          "#Date:\t%02u/%02u/%04u\t%02u:%02u:%02u\r\n"
                          "#Fields:\ts-ip\tdate\ttime\terror_no\terror_message\terror_category"
                          "\terror_origin\r\n",
                          month(t), day(t), year(t), hour(t), minute(t), second(t));
    return formatText("#Version:\t1.0\r\n"
                      "#Start-Date:\t%.2u/%.2u/%.4u\t%.2u:%.2u:%.2u\r\n"
                      "#Fields:\ts-ip\tdate\ttime\tc-ip\ts-method\ts-uri-stem\ts-status"
                      "\tx-statusmsg\tc-uri-query\tx-bytes-xferred\r\n",
                      month(t), day(t), year(t), hour(t), minute(t), second(t));
}

// Splits the code into 2, 6, 8, 8 and 8 bits and prints them as decimals padded to 1, 2, 3, 3 and
// 3 digits, always 12 in all. 0x80000002 becomes 200000000002: category "warning", origin
// "Application", message 2, the one about the HTTP port.
std::string zelLogService::formatErrorLine(const std::string& serverAddress, const std::tm& t,
                                           zelUInt32 code) {
    const unsigned category = code >> 30;
    const unsigned high = (code >> 24) & 0x3f;
    const unsigned middle = (code >> 16) & 0xff;
    const unsigned origin = (code >> 8) & 0xff;
    const unsigned index = code & 0xff;
    // Codes outside the tables have no texts of their own.
    const char* originText = "-";
    const char* messageText = "-";
    // An unknown origin leaves both texts at "-"; a known origin with an unknown message loses
    // only the message.
    if (origin < std::size(origins)) {
        originText = origins[origin].origin;
        if (index < origins[origin].messages.size())
            messageText = origins[origin].messages[index];
    }
    return formatText("%s\t%.2u/%.2u/%.4u\t%.2u:%.2u:%.2u\t%01u%02u%03u%03u%03u\t%s\t%s\t%s\r\n",
                      serverAddress.c_str(), month(t), day(t), year(t), hour(t), minute(t),
                      second(t), category, high, middle, origin, index, messageText,
                      categoryTexts[category], originText);
}

std::string zelLogService::formatAccessLine(const std::string& serverAddress, const std::tm& t,
                                            const zelAccessLogEntry& entry) {
    // A negative count means it is not known and is logged as "-", as is an empty query, so that
    // these columns are not left empty.
    char bytes[int64TextSize] = "-";
    if (entry.bytesTransferred >= 0)
        int64ToText(entry.bytesTransferred, bytes);
    const std::string query = entry.query.empty() ? std::string("-") : field(entry.query);
    return formatText("%s\t%.2u/%.2u/%.4u\t%.2u:%.2u:%.2u\t%s\t%s\t%s\t%.3u\t%s\t%s\t%s\r\n",
                      serverAddress.c_str(), month(t), day(t), year(t), hour(t), minute(t),
                      second(t), field(entry.clientAddress).c_str(), field(entry.method).c_str(),
                      field(entry.uriStem).c_str(), static_cast<unsigned>(entry.statusCode),
                      field(entry.statusMessage).c_str(), query.c_str(), bytes);
}

// Judges age by the date in the file's header, not by the file system's times. A file that cannot
// be opened, or has no date line that can be read, counts as not too old and stays in use.
bool zelLogService::isTooOld(const std::string& fileName, zelUInt32 maxAgeDays, std::time_t now) {
    if (maxAgeDays == 0)
        return false;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, file))
        if (line[0] == '#' && std::strstr(line, "Date")) {
            found = true;
            break;
        }
    std::fclose(file);
    if (!found)
        return false;

    // "#Date:<tab>MM/DD/YYYY<tab>hh:mm:ss", a GMT time.
    unsigned values[6] = {};
    int count = 0;
    char* rest = nullptr;
    ::strtok_r(line, "\t/:\r\n", &rest);
    // The first token, "#Date" or "#Start-Date", was dropped by the call before; the next six are
    // month, day, year, hour, minute and second.
    for (char* token = ::strtok_r(nullptr, "\t/:\r\n", &rest); token && count < 6;
         token = ::strtok_r(nullptr, "\t/:\r\n", &rest))
        values[count++] = static_cast<unsigned>(std::strtoul(token, nullptr, 10));
    if (count < 6)
        return false;
    std::tm written{};
    // std::tm counts months from 0 and years from 1900.
    written.tm_mon = static_cast<int>(values[0]) - 1;
    written.tm_mday = static_cast<int>(values[1]);
    written.tm_year = static_cast<int>(values[2]) - 1900;
    written.tm_hour = static_cast<int>(values[3]);
    written.tm_min = static_cast<int>(values[4]);
    written.tm_sec = static_cast<int>(values[5]);
    const std::time_t then = timegm(&written);
    if (then == static_cast<std::time_t>(-1))
        return false;
    const double age = std::difftime(now, then);
    // The distance counts in both directions, so a header dated far in the future, as after the
    // clock was set back, also leads to a new file. A maximum of 7 days is 604800 seconds.
    return (age < 0 ? -age : age) >= static_cast<double>(maxAgeDays) * 86400.0;
}

// Renames the file to its name plus the current UTC time. The caller closes the file first and
// opens a new one after; on false the file keeps its name.
bool zelLogService::rotateFile(const std::string& fileName) {
    const std::time_t now = std::time(nullptr);
    std::tm time{};
    char text[32] = {};
    gmtime_r(&now, &time);
    if (!asctime_r(&time, text))
        return false;
    // asctime_r() writes 24 characters and a line feed, which must not get into the file name.
    std::string stamp(text, std::min<std::size_t>(24, std::strlen(text)));
    std::replace(stamp.begin(), stamp.end(), ' ', '_');
    std::replace(stamp.begin(), stamp.end(), ':', '_');
    // Rotations within one second get a number each instead of replacing one another.
    const std::string base = fileName + "." + stamp;
    // Tries the plain stamp, then ".1", ".2" and so on until a name is free, because rename()
    // would replace an existing file.
    std::string target = base;
    for (int number = 1; fileExists(target); ++number)
        target = base + "." + std::to_string(number);
    return std::rename(fileName.c_str(), target.c_str()) == 0;
}
