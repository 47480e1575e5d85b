/*
 * Tests the log service on two levels: its static formatting functions with fixed times and
 * expected text, and the running service through the files it writes into a temporary folder. The
 * service cases configure channels before the start, log entries and then read the files back,
 * mostly after a shutdown, which writes what is still waiting. The default flush period of an hour
 * keeps timed writes out of the way, so a case sees just the trigger it is about: shutdown,
 * period, number of lines, size or age.
 */
#include "common/log/zelLogService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
std::tm timeOf(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A file that cannot be opened reads as an empty string, so callers may poll before it exists;
// binary mode keeps the CR LF endings.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text after the last CR LF is dropped, so a line counts only once its ending is written: "a", CR
// LF, "b" gives just "a".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Waits, generously, until the file holds the text.
bool eventuallyHolds(const std::string& path, const std::string& text) {
    // 200 looks, 50 ms apart, give up after about ten seconds.
    for (int i = 0; i < 200; ++i) {
        if (contents(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

zelAccessLogEntry entry(const std::string& uri, zelInt32 status = 200, zelInt64 bytes = 1234) {
    zelAccessLogEntry e;
    e.uriStem = uri;
    e.method = "GET";
    e.clientAddress = "10.0.0.7";
    e.statusCode = status;
    e.statusMessage = "OK";
    e.query = "a=1";
    e.bytesTransferred = bytes;
    return e;
}

TEST(LogLines, FormatErrorsWithTheirNumberAndTexts) {
    const std::tm t = timeOf(2024, 3, 5, 7, 8, 9);
    // The number is the code in decimal pieces: one digit for the top two bits, two for the next
    // six, then three for each lower byte. 0x41020100 splits into 1, 01, 002, 001 and 000, giving
    // 101002001000, and a top digit of 1 prints as inform.
    EXPECT_EQ(zelLogService::formatErrorLine("192.168.1.2", t, 0xC0000001u),
              "192.168.1.2\t03/05/2024\t07:08:09\t300000000001\t"
              "Failed to bind daemon socket to SOAP port.\tfatal\tApplication\r\n");
    EXPECT_EQ(zelLogService::formatErrorLine("1.2.3.4", t, 0x41020100u),
              "1.2.3.4\t03/05/2024\t07:08:09\t101002001000\tFailed to create RTP session.\t"
              "inform\tRTP Library\r\n");
    // Codes beyond the tables print their number with no texts.
    EXPECT_EQ(zelLogService::formatErrorLine("1.2.3.4", t, 0x80000709u),
              "1.2.3.4\t03/05/2024\t07:08:09\t200000007009\t-\twarning\t-\r\n");
    EXPECT_EQ(zelLogService::formatErrorLine("1.2.3.4", t, 0x000001FFu),
              "1.2.3.4\t03/05/2024\t07:08:09\t000000001255\t-\tinternal\tRTP Library\r\n");
}

TEST(LogLines, FormatAccessesWithDashesForWhatIsMissing) {
    const std::tm t = timeOf(2023, 12, 31, 23, 59, 58);
    EXPECT_EQ(zelLogService::formatAccessLine("127.0.0.1", t, entry("/clip.mp4")),
              "127.0.0.1\t12/31/2023\t23:59:58\t10.0.0.7\tGET\t/clip.mp4\t200\tOK\ta=1\t1234\r\n");
    // The status is padded to three digits, so 5 prints as 005, while an empty query and a byte
    // count of -1 both print as a dash.
    zelAccessLogEntry missing = entry("/x", 5, -1);
    missing.query.clear();
    EXPECT_EQ(zelLogService::formatAccessLine("127.0.0.1", t, missing),
              "127.0.0.1\t12/31/2023\t23:59:58\t10.0.0.7\tGET\t/x\t005\tOK\t-\t-\r\n");
    // Tabs separate fields and CR LF ends a record, so these characters in a URI must come out
    // percent-encoded; otherwise one entry could pass for two lines.
    zelAccessLogEntry forged = entry("/a\tb\r\n127.0.0.1\tforged");
    EXPECT_EQ(linesOf(zelLogService::formatAccessLine("127.0.0.1", t, forged)).size(), 1u);
    EXPECT_NE(zelLogService::formatAccessLine("127.0.0.1", t, forged).find("/a%09b%0D%0A127"),
              std::string::npos);
}

TEST(LogLines, HeadersFollowTheExtendedLogFormat) {
    const std::tm t = timeOf(2024, 1, 2, 3, 4, 5);
    EXPECT_EQ(linesOf(zelLogService::formatHeader(zelLogService::errorChannel, t)),
              (std::vector<std::string>{"#Version:\t1.0", "#Date:\t01/02/2024\t03:04:05",
                                        "#Fields:\ts-ip\tdate\ttime\terror_no\terror_message\t"
                                        "error_category\terror_origin"}));
    EXPECT_EQ(linesOf(zelLogService::formatHeader(zelLogService::accessChannel, t)),
              (std::vector<std::string>{"#Version:\t1.0", "#Start-Date:\t01/02/2024\t03:04:05",
                                        "#Fields:\ts-ip\tdate\ttime\tc-ip\ts-method\ts-uri-stem\t"
                                        "s-status\tx-statusmsg\tc-uri-query\tx-bytes-xferred"}));
}

class LogService : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kemro-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }

    // The default period of an hour is far longer than a case runs, and 0 for size or age sets no
    // limit.
    zelLogChannelConfig channel(const std::string& name, zelUInt32 period = 3600,
                                zelUInt32 maxKb = 0, zelUInt32 maxDays = 0) const {
        zelLogChannelConfig c;
        c.enabled = true;
        c.fileName = path(name);
        c.flushPeriodSeconds = period;
        c.maxSizeKilobytes = maxKb;
        c.maxAgeDays = maxDays;
        return c;
    }

    // The names in the folder that begin with the prefix, sorted.
    std::vector<std::string> filesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        if (DIR* folder = opendir(m_folder.c_str())) {
            while (const dirent* item = readdir(folder))
                if (std::string(item->d_name).rfind(prefix, 0) == 0)
                    names.push_back(item->d_name);
            closedir(folder);
        }
        // readdir gives no order; sorted, the plain file name comes before the longer names that
        // begin with it.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_folder;
};

TEST_F(LogService, WritesBothLogsWithHeadersWhenItShutsDown) {
    zelLogService service;
    EXPECT_EQ(service.getName(), "LogSvc");
    service.configureChannel(zelLogService::errorChannel, channel("error.log"));
    service.configureChannel(zelLogService::accessChannel, channel("access.log"));
    ASSERT_EQ(service.start(), 0);
    EXPECT_EQ(service.start(), -1);
    const std::string address = service.getServerAddress();
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << address;

    EXPECT_EQ(service.logError(0xC0000001u), 0);
    EXPECT_EQ(service.logAccess(entry("/one.mp4")), 0);
    EXPECT_EQ(service.logAccess(entry("/two.mp4", 404, 0)), 0);
    EXPECT_EQ(service.shutdown(), 0);

    const auto errors = linesOf(contents(path("error.log")));
    // Three header lines and one record; the access log has two records and so five lines.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "#Version:\t1.0");
    EXPECT_TRUE(
        std::regex_match(errors[1], std::regex(R"(#Date:\t\d\d/\d\d/\d{4}\t\d\d:\d\d:\d\d)")));
    EXPECT_EQ(errors[2].rfind("#Fields:\ts-ip\tdate\ttime\terror_no", 0), 0u);
    EXPECT_TRUE(std::regex_match(
        errors[3], std::regex(address + R"(\t\d\d/\d\d/\d{4}\t\d\d:\d\d:\d\d\t300000000001\t)"
                                        R"(Failed to bind daemon socket to SOAP port\.\tfatal\t)"
                                        R"(Application)")))
        << errors[3];

    const auto accesses = linesOf(contents(path("access.log")));
    ASSERT_EQ(accesses.size(), 5u);
    EXPECT_EQ(accesses[1].rfind("#Start-Date:\t", 0), 0u);
    EXPECT_NE(accesses[3].find("\tGET\t/one.mp4\t200\tOK\ta=1\t1234"), std::string::npos);
    EXPECT_NE(accesses[4].find("\tGET\t/two.mp4\t404\tOK\ta=1\t0"), std::string::npos);

    // An existing file is appended to, without a second header.
    ASSERT_EQ(service.start(), 0);
    EXPECT_EQ(service.logAccess(entry("/three.mp4")), 0);
    EXPECT_EQ(service.shutdown(), 0);
    EXPECT_EQ(linesOf(contents(path("access.log"))).size(), 6u);
}

TEST_F(LogService, RefusesRecordsWhenStoppedOrForDisabledChannels) {
    zelLogService service;
    service.configureChannel(zelLogService::accessChannel, channel("access.log"));
    EXPECT_EQ(service.logAccess(entry("/early")), -1);
    ASSERT_EQ(service.start(), 0);
    EXPECT_EQ(service.logError(1), -1); // the error channel stays disabled
    EXPECT_EQ(service.logAccess(entry("/kept")), 0);
    EXPECT_EQ(service.shutdown(), 0);
    EXPECT_EQ(service.logAccess(entry("/late")), -1);
    EXPECT_EQ(contents(path("access.log")).find("/early"), std::string::npos);
    EXPECT_NE(contents(path("access.log")).find("/kept"), std::string::npos);
    EXPECT_EQ(contents(path("error.log")), "");
    EXPECT_EQ(service.shutdown(), 0); // not started: nothing to end
}

TEST_F(LogService, WritesEachPeriodWhileRecordsKeepComing) {
    zelLogService service;
    service.configureChannel(zelLogService::errorChannel, channel("error.log", 1));
    ASSERT_EQ(service.start(), 0);
    // Records arriving more often than the period do not put the flush off.
    bool written = false;
    // The file is read before any shutdown, which would write the record anyway. Up to 100 rounds
    // of 100 ms leave about ten seconds for a period of one second.
    for (int i = 0; i < 100 && !written; ++i) {
        service.logError(0x00000002u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        written = contents(path("error.log")).find("HTTP port") != std::string::npos;
    }
    EXPECT_TRUE(written);
    service.shutdown();
}

TEST_F(LogService, AFlushPeriodOfZeroWaitsASecondInsteadOfSpinning) {
    zelLogService service;
    service.configureChannel(zelLogService::errorChannel, channel("error.log", 0));
    service.configureChannel(zelLogService::accessChannel, channel("access.log", 0));
    ASSERT_EQ(service.start(), 0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // User plus system time of the whole process, with microseconds turned into seconds. A thread
    // spinning through the 1.5 second sleep would use up to that much, well above the limit of
    // 0.5.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                       (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.5);
    service.logAccess(entry("/soon"));
    EXPECT_TRUE(eventuallyHolds(path("access.log"), "/soon"));
    service.shutdown();
}

TEST_F(LogService, WritesTheAccessLogOnceMoreThanAHundredLinesWait) {
    zelLogService service;
    service.configureChannel(zelLogService::accessChannel, channel("access.log", 3600));
    ASSERT_EQ(service.start(), 0);
    for (int i = 1; i <= 100; ++i)
        service.logAccess(entry("/line" + std::to_string(i)));
    // With an hour's period, an early write could come only from the line count; the pause gives
    // the writer thread time to make it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(contents(path("access.log")), "");
    // The 101st line crosses the threshold, and the whole backlog goes out with it, as the count
    // of 3 header lines plus 101 records checks.
    service.logAccess(entry("/line101"));
    EXPECT_TRUE(eventuallyHolds(path("access.log"), "/line101\t"));
    EXPECT_EQ(linesOf(contents(path("access.log"))).size(), 3u + 101u);
    service.shutdown();
}

TEST_F(LogService, StartsANewFileWhenTheCurrentOneIsFull) {
    zelLogService service;
    service.configureChannel(zelLogService::accessChannel, channel("access.log", 3600, 1));
    ASSERT_EQ(service.start(), 0);
    // The URIs here all have four digits, so this sample is as long as the real lines. With 100
    // bytes a line, 3072 / 100 + 1 gives 31 entries.
    const std::string line =
        zelLogService::formatAccessLine(service.getServerAddress(), std::tm{}, entry("/0000"));
    const int count = static_cast<int>(3 * 1024 / line.size()) + 1; // about 3 kilobytes
    for (int i = 0; i < count; ++i) {
        char uri[16];
        std::snprintf(uri, sizeof uri, "/%04d", i);
        service.logAccess(entry(uri));
    }
    ASSERT_EQ(service.shutdown(), 0);

    const auto files = filesStartingWith("access.log");
    ASSERT_GE(files.size(), 3u);
    // The suffix is a date in ctime order with underscores, such as Tue_Mar__5_07_08_09_2024,
    // where a one-digit day is padded with a second underscore. Its finest unit is the second, so
    // an optional number tells apart files moved in the same second.
    const std::regex rotatedName(
        R"(access\.log\.[A-Z][a-z]{2}_[A-Z][a-z]{2}_[_0-9]\d_\d\d_\d\d_\d\d_\d{4}(\.\d+)?)");
    std::string all;
    for (const std::string& name : files) {
        const std::string text = contents(path(name));
        EXPECT_TRUE(name == "access.log" || std::regex_match(name, rotatedName)) << name;
        // A file may pass the 1024 byte limit by at most one line.
        EXPECT_LT(text.size(), 1024 + line.size() + 1) << name;
        const auto lines = linesOf(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "#Version:\t1.0") << name;
        all += text;
    }
    // No line is lost or written twice.
    for (int i = 0; i < count; ++i) {
        char uri[16];
        // The tabs on both sides tie the match to the whole URI field.
        std::snprintf(uri, sizeof uri, "\t/%04d\t", i);
        const std::size_t first = all.find(uri);
        EXPECT_NE(first, std::string::npos) << uri;
        EXPECT_EQ(all.find(uri, first + 1), std::string::npos) << uri;
    }
}

TEST_F(LogService, MovesAsideAFileWhoseGmtDateIsTooOld) {
    // Far from UTC, so that a header read as local time would be taken for another age.
    const char* const oldZone = std::getenv("TZ");
    // Copied because setenv may overwrite the string getenv points to; afterwards oldZone serves
    // only to tell whether TZ was set.
    const std::string savedZone = oldZone ? oldZone : "";
    // POSIX zones count west as positive, so -14 means 14 hours ahead of UTC. The 20-hour-old
    // header, read as local time, would seem 34 hours old and fail the one-day check below.
    setenv("TZ", "<+14>-14", 1);
    tzset();

    const auto headerAgo = [](int hours) {
        const std::time_t then = std::time(nullptr) - hours * 3600;
        std::tm t{};
        gmtime_r(&then, &t);
        return zelLogService::formatHeader(zelLogService::accessChannel, t);
    };
    std::ofstream(path("old.log"), std::ios::binary) << headerAgo(48) << "old line\r\n";
    std::ofstream(path("recent.log"), std::ios::binary) << headerAgo(20) << "recent line\r\n";
    // 48 hours is beyond one day but within three. An age limit of 0 turns the check off, and a
    // missing file is not too old.
    EXPECT_TRUE(zelLogService::isTooOld(path("old.log"), 1, std::time(nullptr)));
    EXPECT_FALSE(zelLogService::isTooOld(path("recent.log"), 1, std::time(nullptr)));
    EXPECT_FALSE(zelLogService::isTooOld(path("old.log"), 0, std::time(nullptr)));
    EXPECT_FALSE(zelLogService::isTooOld(path("old.log"), 3, std::time(nullptr)));
    EXPECT_FALSE(zelLogService::isTooOld(path("missing.log"), 1, std::time(nullptr)));

    zelLogService service;
    service.configureChannel(zelLogService::accessChannel, channel("old.log", 3600, 0, 1));
    ASSERT_EQ(service.start(), 0);
    service.logAccess(entry("/new"));
    ASSERT_EQ(service.shutdown(), 0);

    // TZ belongs to the whole process, so later tests would inherit the changed zone; tzset makes
    // the C library read it again.
    if (oldZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const auto files = filesStartingWith("old.log");
    ASSERT_EQ(files.size(), 2u);
    // The plain name sorts first, so files[1] is the one moved aside with its old content.
    EXPECT_NE(contents(path(files[1])).find("old line"), std::string::npos);
    const auto fresh = linesOf(contents(path("old.log")));
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_NE(fresh[3].find("\t/new\t"), std::string::npos);
}

} // namespace
