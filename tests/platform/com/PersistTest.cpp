/*
 * Tests how named properties are stored, in a binary stream and in a property bag. The stream
 * tests write a list into memory, then read back the whole of it, every shortened version and two
 * hand-made damaged ones. The bag test covers name matching and conversion on reading.
 */
#include "platform/com/zelPersist.h"

#include <gtest/gtest.h>

namespace {

// Writes the list to a new stream and returns its bytes, which the tests load into a second stream
// that reads from the start.
std::vector<BYTE> saved(const zelPropertyList& properties)
{
    auto stream = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream);
    EXPECT_EQ(zelWriteProperties(stream.get(), properties), S_OK);
    return stream->bytes();
}

} // namespace

TEST(ComPersist, ReadsBackWhatItWroteToAStream)
{
    const zelPropertyList properties = {{"_cx", zelVariant::fromUI4(5080)},
                                        {"_cy", zelVariant::fromUI4(2540)},
                                        {"SRC", zelVariant::fromText("rtsp://127.0.0.1/a.mp4")},
                                        {"Ratio", zelVariant::fromR8(0.1)},
                                        {"On", zelVariant::fromBool(true)},
                                        {"Count", zelVariant::fromI4(-3)}};
    auto stream = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream(saved(properties)));
    zelPropertyList read;
    ASSERT_EQ(zelReadProperties(stream.get(), read), S_OK);
    ASSERT_EQ(read.size(), properties.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].first, properties[i].first);
        EXPECT_EQ(read[i].second.vt, properties[i].second.vt);
        EXPECT_EQ(read[i].second.text(), properties[i].second.text());
    }
}

TEST(ComPersist, FailsCleanlyOnEveryCutOrDamagedStream)
{
    const std::vector<BYTE> whole = saved({{"SRC", zelVariant::fromText("abc")}, {"N", zelVariant::fromI4(1)}});
    // Runs from the empty stream to one byte short of the whole. Some cuts fall exactly between
    // the two properties, so the reader must not take the end of the data for the end of the list.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        auto stream = zelComPtr<zelMemoryStream>::adopt(
            new zelMemoryStream(std::vector<BYTE>(whole.begin(), whole.begin() + static_cast<long>(cut))));
        zelPropertyList read;
        EXPECT_TRUE(FAILED(zelReadProperties(stream.get(), read))) << cut;
    }
    // A text length far beyond the stream, and an unknown type.
    std::vector<BYTE> huge = {1, 0, 'S', VT_BSTR, 0, 0xFF, 0xFF, 0xFF, 0x00, 'x'};
    std::vector<BYTE> unknownType = {1, 0, 'S', 0x42, 0, 0, 0, 0, 0};
    for (const auto& bytes : {huge, unknownType}) {
        auto stream = zelComPtr<zelMemoryStream>::adopt(new zelMemoryStream(bytes));
        zelPropertyList read;
        EXPECT_TRUE(FAILED(zelReadProperties(stream.get(), read)));
    }
}

TEST(ComPersist, KeepsPropertyBagNamesWithoutRegardToCase)
{
    auto bag = zelComPtr<zelPropertyBag>::adopt(new zelPropertyBag);
    zelVariant five = zelVariant::fromText("5");
    EXPECT_EQ(bag->Write(u"SRC", &five), S_OK);
    zelVariant six = zelVariant::fromText("6");
    // The second write replaces the value but keeps the first spelling of the name, so there is
    // one entry, "SRC", holding "6".
    EXPECT_EQ(bag->Write(u"src", &six), S_OK);
    ASSERT_EQ(bag->entries().size(), 1u);
    EXPECT_EQ(bag->entries()[0].first, "SRC");

    zelVariant asNumber;
    // The type set before the call asks for a conversion, so the stored text "6" comes back as the
    // number 6.
    asNumber.vt = VT_I4;
    EXPECT_EQ(bag->Read(u"Src", &asNumber, nullptr), S_OK);
    EXPECT_EQ(asNumber.vt, VT_I4);
    EXPECT_EQ(asNumber.lVal, 6);
    zelVariant missing;
    EXPECT_EQ(bag->Read(u"_cx", &missing, nullptr), E_INVALIDARG);
}
