/*
 * Checks what the statistics dialog shows for a set of stream records. The tests build records
 * with record(), pass pointers to them to refresh(), and read back the stream list and named text
 * fields. The user's pick is static state that outlasts a dialog, so the fixture clears it before
 * each test. The remaining tests cover the reset button, which calls back through
 * zelStatisticsReset, and the number format under another locale.
 */
#include "control/zelStatisticsDialog.h"

#include "client2/systems/zelChannelStats.h"

#include "ControlTestApp.h"

#include <QComboBox>
#include <QPushButton>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <vector>

namespace {

// A stream's record as the engine keeps it: bytes and units over one second of decoding and
// of rendering.
std::unique_ptr<zelChannelStats> record(zelUInt16 id, zelUInt32 objectType, const char* decoder,
                                        bool active, zelUInt64 decodedBytes,
                                        zelUInt64 decodedUnits, zelUInt64 renderedBytes = 0,
                                        zelUInt64 renderedUnits = 0) {
    auto stats = std::make_unique<zelChannelStats>();
    stats->setEsId(id);
    stats->setObjectType(objectType);
    stats->setDecoderName(decoder);
    stats->setActive(active);
    // With a span of 1000 for one second, the rate in kbps is bytes * 8 / 1000: 2500 bytes give
    // 20.0. Spans and counts are in place before computeRates() is called.
    stats->setSpans(1000, 1000);
    stats->setCounts(decodedBytes, decodedUnits, renderedBytes, renderedUnits);
    stats->computeRates();
    return stats;
}

struct CountingReset : zelStatisticsReset {
    void resetStatistics() override { ++calls; }
    int calls = 0;
};

std::vector<std::string> listItems(const zelStatisticsDialog& dialog) {
    std::vector<std::string> items;
    for (int i = 0; i < dialog.streamList()->count(); ++i) {
        items.push_back(dialog.streamList()->itemText(i).toStdString());
    }
    return items;
}

class StatisticsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        controlTestApp();
        zelStatisticsDialog::setUserPicked(false);
    }
};

} // namespace

TEST_F(StatisticsDialogTest, SummarisesOneStreamAndNone) {
    zelStatisticsDialog dialog(nullptr);
    auto idle = record(3, 32, "MPEG-4 Visual", false, 0, 0);
    std::vector<zelChannelStats*> one = {idle.get()};
    dialog.refresh(&one);
    EXPECT_EQ(dialog.fieldText("summary"), "1 stream at 0.0 kbps");
    EXPECT_EQ(listItems(dialog), std::vector<std::string>{"3 (Video)"});

    std::vector<zelChannelStats*> none;
    dialog.refresh(&none);
    EXPECT_EQ(dialog.fieldText("summary"), "0 streams at 0.0 kbps");
    EXPECT_TRUE(listItems(dialog).empty());

    dialog.refresh(nullptr); // ignored
    EXPECT_EQ(dialog.fieldText("summary"), "0 streams at 0.0 kbps");
}

TEST_F(StatisticsDialogTest, ListsStreamsSortedAndShowsTheActiveOne) {
    zelStatisticsDialog dialog(nullptr);
    // Video: 2500 bytes in 25 units a second, 2000 of them in 24 units shown.
    auto video = record(2, 32, "MPEG-4 Visual", true, 2500, 25, 2000, 24);
    auto audio = record(4, 64, "AAC", false, 1000, 43);
    auto scene = record(1, 1, "BIFS", false, 0, 0);
    auto other = record(9, 0x99, "?", false, 0, 0);
    std::vector<zelChannelStats*> stats = {video.get(), audio.get(), scene.get(), other.get()};
    dialog.refresh(&stats);
    // Entries are sorted by id, not in the order passed. The star marks the active stream;
    // "playing" also appears for the inactive audio stream, which has decoded data, and is absent
    // for the two with zero counts.
    EXPECT_EQ(listItems(dialog), (std::vector<std::string>{"1 (BiFS)", "2 (Video) * playing",
                                                           "4 (Audio) playing", "9 (unknown)"}));
    EXPECT_EQ(dialog.streamList()->currentText(), "2 (Video) * playing");
    // The sum of the decoded rates: 2500 + 1000 bytes are 3500, times 8 over 1000 is 28.0.
    EXPECT_EQ(dialog.fieldText("summary"), "4 streams at 28.0 kbps");
    EXPECT_EQ(dialog.fieldText("description"), "MPEG-4 Visual");
    EXPECT_EQ(dialog.fieldText("decoderBitRate"), "20.0");
    EXPECT_EQ(dialog.fieldText("decoderFrameRate"), "25.00");
    EXPECT_EQ(dialog.fieldText("decoderDropped"), "0");
    EXPECT_EQ(dialog.fieldText("rendererBitRate"), "16.0");
    EXPECT_EQ(dialog.fieldText("rendererFrameRate"), "24.00");
    // Both dropped fields show 0 although 25 units were decoded and 24 rendered: they are not the
    // difference of the two.
    EXPECT_EQ(dialog.fieldText("rendererDropped"), "0");
}

TEST_F(StatisticsDialogTest, KeepsTheStreamTheUserPicked) {
    zelStatisticsDialog dialog(nullptr);
    auto video = record(2, 32, "MPEG-4 Visual", true, 2500, 25);
    auto audio = record(4, 64, "AAC", false, 1000, 43);
    std::vector<zelChannelStats*> stats = {video.get(), audio.get()};
    dialog.refresh(&stats);
    // The user picks the audio stream.
    dialog.streamList()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices by the user, so the
    // test emits it. Index 1 is the audio stream because the list is sorted by id.
    emit dialog.streamList()->activated(1);
    EXPECT_TRUE(zelStatisticsDialog::userPicked());
    // Without the pick this refresh would show the active video stream, as in the test above.
    dialog.refresh(&stats);
    EXPECT_EQ(dialog.streamList()->currentText(), "4 (Audio) playing");
    EXPECT_EQ(dialog.fieldText("description"), "AAC");
    EXPECT_EQ(dialog.fieldText("decoderFrameRate"), "43.00");

    // The picked stream is gone: nothing selected, the values stay; the next refresh finds the
    // list empty, forgets the pick and shows the active stream again.
    std::vector<zelChannelStats*> videoOnly = {video.get()};
    dialog.refresh(&videoOnly);
    EXPECT_EQ(dialog.streamList()->currentIndex(), -1);
    EXPECT_EQ(dialog.fieldText("description"), "AAC");
    dialog.refresh(&videoOnly);
    EXPECT_FALSE(zelStatisticsDialog::userPicked());
    EXPECT_EQ(dialog.streamList()->currentText(), "2 (Video) * playing");
    EXPECT_EQ(dialog.fieldText("description"), "MPEG-4 Visual");
}

TEST_F(StatisticsDialogTest, ResetAsksTheSession) {
    CountingReset resetter;
    zelStatisticsDialog dialog(&resetter);
    // The button is found by its label; a missing or doubled one would make the count differ from
    // 1.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "Reset") {
            button->click();
        }
    }
    EXPECT_EQ(resetter.calls, 1);
}

TEST_F(StatisticsDialogTest, WritesNumbersWithAPointUnderAGermanLocale) {
    // Copied into a string, because a later setlocale() call may overwrite the buffer this one
    // returns.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A null result leaves the C locale as it was, and the test goes on with Qt's locale alone.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        zelStatisticsDialog dialog(nullptr);
        auto video = record(2, 32, "MPEG-4 Visual", true, 2500, 25);
        std::vector<zelChannelStats*> stats = {video.get()};
        dialog.refresh(&stats);
        EXPECT_EQ(dialog.fieldText("summary"), "1 stream at 20.0 kbps");
        EXPECT_EQ(dialog.fieldText("decoderFrameRate"), "25.00");
    }
    QLocale::setDefault(previous);
    std::setlocale(LC_ALL, before.c_str());
    if (!german) {
        // GTEST_SKIP() returns from the test, so it comes after both locales are restored; a
        // failed expectation above still counts as a failure.
        GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked under Qt's German locale only";
    }
}
