/*
 * Pins down how variants convert, copy and print, because dispatch calls convert their arguments
 * by these rules. One table drives VariantChangeType over successes and failures and also checks
 * what a failure does to the destination. The other tests cover ownership of the string in a copy,
 * conversion of a variant into itself, and the text form of doubles.
 */
#include "platform/com/zelVariant.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    zelVariant source;
    VARTYPE type;
    HRESULT result;
    std::string expected; // the converted value as text
};

} // namespace

TEST(ComVariant, CoercesAsInvokeNeeds)
{
    // The limits sit right at the edge: 0x80000000 is 2147483648, one more than the largest I4,
    // and 4294967295 is the largest UI4. True is -1 in a variant, so the text "2" becomes -1 as a
    // bool, not 2.
    const Case cases[] = {
        {"text 5 to I4", zelVariant::fromText("5"), VT_I4, S_OK, "5"},
        {"text with blanks", zelVariant::fromText(" -7 "), VT_I4, S_OK, "-7"},
        {"text abc to I4", zelVariant::fromText("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty text to I4", zelVariant::fromText(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"text 2.5 rounds to even", zelVariant::fromText("2.5"), VT_I4, S_OK, "2"},
        {"double 3.5 rounds to even", zelVariant::fromR8(3.5), VT_I4, S_OK, "4"},
        {"too large for I4", zelVariant::fromText("3000000000"), VT_I4, DISP_E_OVERFLOW, ""},
        {"UI4 beyond I4", zelVariant::fromUI4(0x80000000u), VT_I4, DISP_E_OVERFLOW, ""},
        {"negative to UI4", zelVariant::fromI4(-1), VT_UI4, DISP_E_OVERFLOW, ""},
        {"large UI4", zelVariant::fromText("4294967295"), VT_UI4, S_OK, "4294967295"},
        {"bool to I4", zelVariant::fromBool(true), VT_I4, S_OK, "-1"},
        {"empty to I4", zelVariant(), VT_I4, S_OK, "0"},
        {"text to R8", zelVariant::fromText("0.1"), VT_R8, S_OK, "0.1"},
        {"exponent to R8", zelVariant::fromText("1e300"), VT_R8, S_OK, "1e+300"},
        {"comma is no decimal point", zelVariant::fromText("1,5"), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {"true to bool", zelVariant::fromText("True"), VT_BOOL, S_OK, "-1"},
        {"false to bool", zelVariant::fromText("false"), VT_BOOL, S_OK, "0"},
        {"number text to bool", zelVariant::fromText("2"), VT_BOOL, S_OK, "-1"},
        {"word to bool", zelVariant::fromText("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        {"I4 to text", zelVariant::fromI4(-42), VT_BSTR, S_OK, "-42"},
        {"R8 to text", zelVariant::fromR8(0.25), VT_BSTR, S_OK, "0.25"},
        {"missing to I4", zelVariant::missing(), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"I4 to dispatch", zelVariant::fromI4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, ""},
        {"empty to unknown", zelVariant(), VT_UNKNOWN, S_OK, ""},
    };
    for (const Case& c : cases) {
        // Starts with recognizable content, so that a failed conversion can be shown to leave the
        // destination as it was.
        zelVariant result = zelVariant::fromText("untouched");
        EXPECT_EQ(VariantChangeType(&result, &c.source, 0, c.type), c.result) << c.name;
        if (c.result == S_OK) {
            EXPECT_EQ(result.vt, c.type) << c.name;
            // An unknown holds an interface pointer, so only its type is checked, not a text.
            if (c.type != VT_UNKNOWN) {
                EXPECT_EQ(result.text(), c.expected) << c.name;
            }
        } else {
            EXPECT_EQ(result.vt, VT_BSTR) << c.name;
            EXPECT_EQ(result.text(), "untouched") << c.name;
        }
    }
}

TEST(ComVariant, CopiesStringsAndChangesInPlace)
{
    zelVariant text = zelVariant::fromText("12");
    zelVariant copy = text;
    ASSERT_EQ(copy.vt, VT_BSTR);
    // The copy has a string of its own. If both shared one, clearing the first variant would leave
    // the other with a freed pointer.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(copy.text(), "12");
    // Source and destination are the same object here, so the text has to be read before it is
    // released.
    EXPECT_EQ(VariantChangeType(&copy, &copy, 0, VT_I4), S_OK);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, 12);
    copy.clear();
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(ComVariant, FormatsDoublesInTheirShortestExactForm)
{
    struct Row {
        double value;
        const char* text;
    };
    // The last value needs all 17 digits; printed shorter, it would read back as 0.3.
    const Row rows[] = {{0.1, "0.1"}, {-2, "-2"}, {1e300, "1e+300"}, {0.30000000000000004, "0.30000000000000004"}};
    for (const Row& row : rows)
        EXPECT_EQ(zelFormatDouble(row.value), row.text);
}
