/*
 * Checks a trace registry that all callers share: masks set on it directly, the isTraceOn
 * decision, and a Zelmar.cfg read from the current folder. Output is compared as text taken from a
 * capture member, or read back from the trace file that the configuration opened. The
 * configuration tests move the whole process into a temporary folder, so nothing else in the
 * process may depend on the current folder meanwhile. State stays in the registry between calls,
 * so tests that loop over cases reset it before each one.
 */
#include "runtime/zelBitParser.h"
#include "runtime/zelTraceRegistry.h"
#include "tests/runtime/TraceCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Puts a chosen mask straight into the object, so isTraceOn can be tested without a registry entry
// for its class.
struct Traced : zelObject {
    explicit Traced(zelUInt8 mask) { m_traceMask = mask; }
};

// A file that can't be opened gives an empty text, so the caller's comparison fails instead of the
// read.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

class TraceRegistry : public ::testing::Test {
protected:
    TraceCapture capture;
};

TEST_F(TraceRegistry, KeepsOneMaskPerNameHash) {
    zelTraceRegistry& registry = *getTraceRegistry();
    // The test needs an empty registry at this point: a leftover entry would break this check or
    // the size of 1 below.
    EXPECT_EQ(registry.getMask("zelNode"), 0);
    registry.setMask("zelNode", 255);
    registry.setMask("zelNode", 8);
    EXPECT_EQ(registry.getMask("zelNode"), 8);
    EXPECT_EQ(registry.size(), 1);
    // "Aa" and "BB" hash alike, so they share one mask.
    registry.setMask("Aa", 8);
    EXPECT_EQ(registry.getMask("BB"), 8);
}

TEST_F(TraceRegistry, GrantsBypassFlagsWhateverTheMasksSay) {
    struct Case {
        zelUInt8 mask;
        zelUInt32 flags;
        bool tracingOn;
        bool granted;
    };
    // The 0x20 and 0x10 rows are granted with mask 0, even with tracing off. The other rows need
    // tracing on and a bit common to mask and flags: 8 & 8 and 255 & 1 pass, while 8 & 1 is 0 and
    // fails.
    const Case cases[] = {
        {0, 0x20, false, true}, {0, 0x10, false, true}, {0, 0x20, true, true}, {8, 8, true, true},
        {255, 1, true, true},   {8, 8, false, false},   {8, 1, true, false},   {0, 8, true, false},
    };
    for (const Case& c : cases) {
        // Switches tracing on again after a row that read a missing file; otherwise the third row
        // would stop at the assertion below.
        getTraceRegistry()->resetForTesting();
        // Reading a configuration that does not exist is what turns tracing off for a row.
        if (!c.tracingOn)
            getTraceRegistry()->readConfiguration("/nonexistent/Zelmar.cfg");
        ASSERT_EQ(getTraceRegistry()->isTracingOn(), c.tracingOn);
        const Traced object(c.mask);
        EXPECT_EQ(isTraceOn(&object, c.flags), c.granted)
            << "mask " << int(c.mask) << " flags " << c.flags << " on " << c.tracingOn;
    }
    // Without an object there is no mask to compare, so the bypass flag passes and an ordinary one
    // does not.
    EXPECT_TRUE(isTraceOn(nullptr, 0x20));
    EXPECT_FALSE(isTraceOn(nullptr, 8));
}

TEST_F(TraceRegistry, ReportsErrorsWithTheRecordedPlaceAndGoesOn) {
    zelTraceRegistry& registry = *getTraceRegistry();
    const Traced object(0);
    registry.setSourceFile("client2/decoders/bifs/zelDecMFTypes");
    registry.setSourceLine(63);
    registry.error(&object).print("MFNode: can't add a NULL node").print("\n");
    // The warning brings its own place instead of using the recorded one. 4000000000 is above the
    // signed 32-bit maximum of 2147483647, so the line number has to stay unsigned all the way to
    // the output.
    registry.warning(&object, "client2/scene/zelRoute", 4000000000u).print("check").printChar('\n');
    // Clears only the file. The line is still the 4000000000 left by the warning, not the earlier
    // 63, and the last report prints it next to NULL.
    registry.setSourceFile(nullptr);
    // Chained prints add no separators, so -7, 7, 0.5 and the null text run together as
    // "-770.5NULL".
    registry.error(nullptr).printInt(-7).printUnsigned(7).printDouble(0.5).print(nullptr);

    EXPECT_EQ(capture.out(), "\nARGHHHH we have an ERROR in object , exiting...\n"
                             "In file: client2/decoders/bifs/zelDecMFTypes at line: 63\n"
                             "MFNode: can't add a NULL node\n"
                             "\nWe only have a WARNING in object  but check anyway.\n"
                             "In file: client2/scene/zelRoute at line: 4000000000\n"
                             "check\n"
                             "\nARGHHHH we have an ERROR in object , exiting...\n"
                             "In file: NULL at line: 4000000000\n"
                             "-770.5NULL");
}

// Each test runs in a fresh temporary folder as the current folder.
class LogConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / "kemro-logcfg-XXXXXX");
        // mkdtemp overwrites the X characters in the string's own buffer, so the pattern is the
        // real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        ASSERT_EQ(chdir(m_folder.c_str()), 0);
    }

    void TearDown() override {
        // Leaves the folder before deleting it. If the change fails, the assertion returns and
        // nothing is removed.
        ASSERT_EQ(chdir(m_previous), 0);
        std::filesystem::remove_all(m_folder);
    }

    static void writeConfiguration(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is complete on disk
        // before the next read. Opening truncates, so a second call replaces the configuration.
        std::ofstream("Zelmar.cfg", std::ios::binary) << text;
    }

    // One detail trace line through a reader built after the configuration.
    static void traceOneLine(const char* name) {
        const zelUInt8 byte = 1;
        zelBitParser parser(&byte, 1);
        parser.getBits(8, name);
    }

    TraceCapture capture;
    std::string m_folder;
    char m_previous[PATH_MAX];
};

TEST_F(LogConfiguration, WithoutTheFileSaysSoOnceAndTracesNothing) {
    // This mask must be gone after the failed read, as the check for 0 below shows.
    getTraceRegistry()->setMask("zelBitParser", 8);
    readLogConfiguration();
    readLogConfiguration();
    EXPECT_EQ(capture.out(), "can't find Zelmar.cfg\n");
    EXPECT_FALSE(getTraceRegistry()->isTracingOn());
    EXPECT_EQ(getTraceRegistry()->getMask("zelBitParser"), 0);

    traceOneLine("dump");
    zelBitParser parser;
    // Sets the mask on the reader itself, past the registry; the line is still suppressed because
    // tracing is off as a whole.
    parser.setTraceMask(8);
    parser.traceSection("scene", 4);
    EXPECT_EQ(capture.out(), "can't find Zelmar.cfg\n");

    // A file that appears later does not switch tracing back on.
    writeConfiguration("zelBitParser Detail\n");
    readLogConfiguration();
    EXPECT_EQ(getTraceRegistry()->getMask("zelBitParser"), 0);
}

TEST_F(LogConfiguration, WithoutTheFileSaysNothingWhenNotAnnouncingAndStillTracesNothing) {
    getTraceRegistry()->setAnnounceMissing(false);
    readLogConfiguration();
    EXPECT_EQ(capture.out(), "");
    EXPECT_FALSE(getTraceRegistry()->isTracingOn());
    // The registry outlives this test, so it is not left with tracing off.
    getTraceRegistry()->resetForTesting();
}

TEST_F(LogConfiguration, SetsClassMasksFromItsEntries) {
    struct Case {
        const char* text;
        zelUInt8 bitParser;
        zelUInt8 node;
    };
    // "All" gives 255 and "Detail" 8. A later entry for a class replaces the earlier one rather
    // than adding bits, so All followed by Detail leaves 8. An unknown level, or a name with no
    // level after it, leaves the mask at 0.
    const Case cases[] = {
        {"zelBitParser All\nzelBitParser Detail\n", 8, 0},
        {"zelBitParser Detail\nzelBitParser All\n", 255, 0},
        {"zelBitParser Detail\n# last line without newline", 8, 0},
        {"# first\n/ second\n\n   zelNode   All\t\nzelBitParser Detail\n/ end", 8, 255},
        {"zelBitParser detail\nzelnode All\nzelNode ALL\n", 0, 0}, // case-sensitive
        {"zelBitParser Detail zelNode All\n", 8, 255},             // entries share a line
        {"zelBitParser Detail # trailing comment\nzelNode All", 8, 255},
        {"zelNode\nAll\n", 0, 255}, // words may be split over lines
        {"zelBitParser Verbose\nzelNode", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // Masks survive a new reading, so without the reset an 8 from an earlier row would still
        // be there in rows that expect 0.
        getTraceRegistry()->resetForTesting();
        writeConfiguration(c.text);
        readLogConfiguration();
        EXPECT_EQ(getTraceRegistry()->getMask("zelBitParser"), c.bitParser) << c.text;
        EXPECT_EQ(getTraceRegistry()->getMask("zelNode"), c.node) << c.text;
        EXPECT_TRUE(getTraceRegistry()->isTracingOn());
    }
    EXPECT_EQ(capture.out(), "");
}

TEST_F(LogConfiguration, SwitchesTheTraceOutputBetweenTargets) {
    writeConfiguration("outFile trace\nzelBitParser Detail\n");
    readLogConfiguration();
    // The configured name gets ".txt" appended, and the file is created during the reading, before
    // the first trace line.
    ASSERT_TRUE(fileExists("trace.txt"));
    traceOneLine("toFile");

    // Names no class, yet the next line is traced: the Detail mask from the first configuration
    // stays in force.
    writeConfiguration("outFile stderr\n");
    readLogConfiguration();
    traceOneLine("toStderr");

    writeConfiguration("outFile stdout\n");
    readLogConfiguration();
    traceOneLine("toStdout");

    // The earlier file stays open and receives nothing more.
    EXPECT_EQ(fileText("trace.txt"), "bit(8)" + std::string(10, ' ') + "toFile" +
                                         std::string(18, ' ') + "1" + std::string(15, ' ') +
                                         "00000001\n");
    EXPECT_NE(capture.err().find("toStderr"), std::string::npos);
    EXPECT_EQ(capture.err().find("toFile"), std::string::npos);
    EXPECT_NE(capture.out().find("toStdout"), std::string::npos);
    EXPECT_EQ(capture.out().find("toStderr"), std::string::npos);
}

TEST_F(LogConfiguration, FollowsTheExampleFileForReadersBuiltAfterIt) {
    const zelUInt8 byte = 0;
    // A reader keeps the mask it found when it was built. This one predates the configuration, so
    // its read below leaves no trace even though the class mask is 8 by then.
    zelBitParser early(&byte, 1);
    writeConfiguration("outFile decoder\nzelBifsDecoder Detail\nzelBitParser Detail\n");
    readLogConfiguration();
    EXPECT_EQ(getTraceRegistry()->getMask("zelBifsDecoder"), 8);
    early.getBits(8, "early");
    traceOneLine("nodeIDbits");
    const std::string trace = fileText("decoder.txt");
    EXPECT_NE(trace.find("nodeIDbits"), std::string::npos);
    EXPECT_EQ(trace.find("early"), std::string::npos);
    EXPECT_EQ(capture.out(), "");
}

TEST_F(LogConfiguration, TracesNowhereWhenTheOutputFileCannotBeOpened) {
    // The folder "none" does not exist, so opening fails. Trace lines and error reports are then
    // dropped rather than sent to a standard stream, and the folder is not created.
    writeConfiguration("outFile none/x\nzelBitParser Detail\n");
    readLogConfiguration();
    traceOneLine("lost");
    getTraceRegistry()->error(nullptr).print("lost too\n");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    EXPECT_FALSE(fileExists("none"));
}
