/*
 * Checks how a text is split into URL parts, which schemes count as supported, and how a file name
 * and a local path are derived. One table serves two tests: the first builds a new zelUrl for each
 * row, the second sets the same object again and again. Both hand the result to one helper that
 * compares every part with the row.
 */
#include "runtime/zelUrl.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    // The text as kept: a supported scheme is put in lower case and backslashes become slashes,
    // except after "file:" and in texts that start with "/".
    const char* url;
    // Empty when the word before the colon is not supported, as with "Foo" or a drive letter. That
    // word is still skipped, so "h:8/p" has host "8", not port 8.
    const char* scheme;
    const char* user;
    // Starts after the first colon of the user information, so "u:p:w" gives the password "p:w".
    const char* password;
    // Colons inside closed brackets belong to the host. If the bracket is never closed, the first
    // colon ends the host, so "[::1" leaves just "[" and port 0.
    const char* host;
    // Only the low 16 bits are kept: 99999 - 65536 = 34463, -1 becomes 65535, and
    // 12345678901234567890 leaves 2770. With no colon after the host the scheme's default applies,
    // such as 554 for rtsp; a colon with no digits gives 0.
    int port;
    const char* path;
    // A "#" stays in the query ("q=1#f") but is cut from a path without one. With a ";" after the
    // "?", nothing is split off and the path becomes "p?a".
    const char* query;
};

void expectParts(const zelUrl& url, const Case& c) {
    // Both callers loop over the whole table, so a failure has to name the row it came from.
    SCOPED_TRACE(c.text ? c.text : "null");
    EXPECT_STREQ(url.getUrl().getText(), c.url);
    EXPECT_STREQ(url.getScheme().getText(), c.scheme);
    EXPECT_STREQ(url.getUser().getText(), c.user);
    EXPECT_STREQ(url.getPassword().getText(), c.password);
    EXPECT_STREQ(url.getHost().getText(), c.host);
    EXPECT_EQ(url.getPort(), c.port);
    EXPECT_STREQ(url.getPath().getText(), c.path);
    EXPECT_STREQ(url.getQuery().getText(), c.query);
}

const Case cases[] = {
    // text, url, scheme, user, password, host, port, path, query
    {"RTSP://h:8554/a/b", "rtsp://h:8554/a/b", "rtsp", "", "", "h", 8554, "a/b", ""},
    {"http://h/p?q=1#f", "http://h/p?q=1#f", "http", "", "", "h", 80, "p", "q=1#f"},
    {"https://h/", "https://h/", "https", "", "", "h", 443, "", ""},
    {"ftp://u:pw@h/f", "ftp://u:pw@h/f", "ftp", "u", "pw", "h", 21, "f", ""},
    {"ftp://u@h:2121/f", "ftp://u@h:2121/f", "ftp", "u", "", "h", 2121, "f", ""},
    {"ftp://u:p:w@h/f", "ftp://u:p:w@h/f", "ftp", "u", "p:w", "h", 21, "f", ""},
    {"rtsp://h/a:b", "rtsp://h/a:b", "rtsp", "", "", "h", 554, "a:b", ""},
    {"rtsp://h", "rtsp://h", "rtsp", "", "", "h", 554, "", ""},
    {"rtp://239.1.1.1:5004", "rtp://239.1.1.1:5004", "rtp", "", "", "239.1.1.1", 5004, "", ""},
    {"Foo://h/p", "Foo://h/p", "", "", "", "h", 0, "p", ""},
    {"http://h:99999/x", "http://h:99999/x", "http", "", "", "h", 34463, "x", ""},
    {"http://h:-1/x", "http://h:-1/x", "http", "", "", "h", 65535, "x", ""},
    {"http://h:12345678901234567890/", "http://h:12345678901234567890/", "http", "", "", "h",
     (12345678901234567890u % 65536), "", ""},
    {"http://h:/x", "http://h:/x", "http", "", "", "h", 0, "x", ""},
    {"http://h/p;type=a?q", "http://h/p;type=a?q", "http", "", "", "h", 80, "p", ""},
    {"http://h/p?a;b", "http://h/p?a;b", "http", "", "", "h", 80, "p?a", ""},
    {"http://h/a#frag", "http://h/a#frag", "http", "", "", "h", 80, "a", ""},
    // An "@" after the first "/" or in a text without "/" is not user information.
    {"http://u@h", "http://u@h", "http", "", "", "u@h", 80, "", ""},
    {"http://h/p@q", "http://h/p@q", "http", "", "", "h", 80, "p@q", ""},
    {"http:\\\\h\\a\\b", "http://h/a/b", "http", "", "", "h", 80, "a/b", ""},
    // Windows paths: no scheme, slashes in the text, first folder as host.
    {"C:\\videos\\clip\\a.mp4", "C:/videos/clip/a.mp4", "", "", "", "videos", 0, "clip/a.mp4", ""},
    {"d:/x.mp4", "d:/x.mp4", "", "", "", "x.mp4", 0, "", ""},
    // File URLs: the path is a local path.
    {"file:///C:/x", "file:///C:/x", "file", "", "", "", 0, "C:/x", ""},
    {"FILE:C:\\x\\a.mp4", "file:C:\\x\\a.mp4", "file", "", "", "", 0, "C:\\x\\a.mp4", ""},
    {"file:///home/x/a.mp4", "file:///home/x/a.mp4", "file", "", "", "", 0, "/home/x/a.mp4", ""},
    {"file:///", "file:///", "file", "", "", "", 0, "", ""},
    // Absolute local paths are kept whole.
    {"/home/x/a b#1?.mp4", "/home/x/a b#1?.mp4", "", "", "", "", 0, "/home/x/a b#1?.mp4", ""},
    {"/tmp/a\\b:c.mp4", "/tmp/a\\b:c.mp4", "", "", "", "", 0, "/tmp/a\\b:c.mp4", ""},
    // Odd texts.
    {"", "", "", "", "", "", 0, "", ""},
    {nullptr, "", "", "", "", "", 0, "", ""},
    {":", ":", "", "", "", "", 0, "", ""},
    {"http:", "http:", "http", "", "", "", 80, "", ""},
    {"http://", "http://", "http", "", "", "", 80, "", ""},
    {"@/", "@/", "", "", "", "", 0, "", ""},
    {"h:8/p", "h:8/p", "", "", "", "8", 0, "p", ""},
    // IPv6 hosts in brackets, with or without a port.
    {"rtsp://[::1]:8554/a.mp4", "rtsp://[::1]:8554/a.mp4", "rtsp", "", "", "[::1]", 8554, "a.mp4",
     ""},
    {"rtsp://[::1]/a", "rtsp://[::1]/a", "rtsp", "", "", "[::1]", 554, "a", ""},
    {"rtsp://[2001:db8::7]", "rtsp://[2001:db8::7]", "rtsp", "", "", "[2001:db8::7]", 554, "", ""},
    {"rtsp://u:p@[::1]:9/x", "rtsp://u:p@[::1]:9/x", "rtsp", "u", "p", "[::1]", 9, "x", ""},
    {"rtsp://[::1]x:5/y", "rtsp://[::1]x:5/y", "rtsp", "", "", "[::1]x", 5, "y", ""},
    {"rtsp://[::1/x", "rtsp://[::1/x", "rtsp", "", "", "[", 0, "x", ""}, // never closed
    {"rtsp://[", "rtsp://[", "rtsp", "", "", "[", 554, "", ""},
    {"rtsp://[]:7/", "rtsp://[]:7/", "rtsp", "", "", "[]", 7, "", ""},
    {"rtsp://h/[::1]:5", "rtsp://h/[::1]:5", "rtsp", "", "", "h", 554, "[::1]:5", ""},
};

} // namespace

TEST(Url, SplitsUrlsAndLocalPathsIntoTheirParts) {
    for (const Case& c : cases)
        expectParts(zelUrl(c.text), c);
}

TEST(Url, ReplacesEveryPartWhenSetAgain) {
    zelUrl url("ftp://u:pw@h:2121/f?q");
    for (const Case& c : cases) {
        url.setUrl(c.text);
        expectParts(url, c);
        // This URL has a value in every part, so a part that the next row expects empty must
        // really be cleared.
        url.setUrl("ftp://u:pw@h:2121/f?q");
    }
    EXPECT_EQ(zelUrl().getPort(), 0);
    EXPECT_TRUE(zelUrl().getUrl().isEmpty());
}

TEST(Url, RecognisesExactlyTheSupportedSchemes) {
    for (const char* scheme : {"data", "http", "https", "ftp", "rtsp", "rtp", "file"})
        EXPECT_TRUE(isSupportedScheme(scheme)) << scheme;
    // The match is exact, case included: zelUrl accepts "RTSP" because it lowers the case itself,
    // but this function does not. "htt" and "https2" rule out a comparison by prefix.
    for (const char* scheme : {"HTTP", "Rtsp", "", "htt", "https2", "mailto", "c"})
        EXPECT_FALSE(isSupportedScheme(scheme)) << scheme;
    EXPECT_FALSE(isSupportedScheme(nullptr));
}

TEST(Url, NamesTheFileAndTheLocalPath) {
    struct Names {
        const char* text;
        const char* fileName;
        const char* localPath;
    };
    // Network URLs have no local path. A drive path gets its first folder as host when split, yet
    // its local path comes back whole. The file name leaves out the query, and a backslash
    // separates folders as well as a slash does.
    const Names cases[] = {
        {"http://h/dir/clip.mp4?x=1", "clip.mp4", ""},
        {"rtsp://h", "", ""},
        {"http://h/clip.mp4", "clip.mp4", ""},
        {"C:\\videos\\clip.mp4", "clip.mp4", "C:/videos/clip.mp4"},
        {"file:///C:/videos/clip.mp4", "clip.mp4", "C:/videos/clip.mp4"},
        {"file:C:\\videos\\clip.mp4", "clip.mp4", "C:\\videos\\clip.mp4"},
        {"/home/x/clip.mp4", "clip.mp4", "/home/x/clip.mp4"},
        {"file:///home/x/clip.mp4", "clip.mp4", "/home/x/clip.mp4"},
        {"videos/clip.mp4", "clip.mp4", "videos/clip.mp4"},
    };
    for (const Names& c : cases) {
        const zelUrl url(c.text);
        EXPECT_STREQ(url.getFileName().getText(), c.fileName) << c.text;
        EXPECT_STREQ(url.getLocalPath().getText(), c.localPath) << c.text;
    }
}
