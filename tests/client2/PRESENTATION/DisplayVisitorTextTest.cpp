#include "DisplayVisitorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace display_visitor_test;

class TextVisits : public DisplayVisitorOnRecordingEngine {
protected:
    // A Text with the strings, in a 2-D scene of 320 x 240 pixels (or without pixel size).
    template <typename Root>
    zelText* text(TestScene<Root>& scene, std::vector<const char*> strings,
                  zelFontStyle* style = nullptr) {
        auto* node = new zelText();
        for (const char* s : strings) {
            node->string.appendString(s);
        }
        auto* shape = shapeWith(scene, node);
        auto* look = scene.set(shape->appearance, new zelAppearance());
        material = scene.set(look->material, new zelMaterial2D());
        material->emissiveColor.setValue(1, 1, 1);
        if (style != nullptr) {
            scene.set(node->fontStyle, style);
        }
        return node;
    }
    static zelFontStyle* style(const char* family, const char* look, float size = 1.0f) {
        auto* s = new zelFontStyle();
        zelSFString value;
        value.setValue(family);
        s->family.setValues(&value, 1);
        s->style.setValue(look);
        s->size.setValue(size);
        return s;
    }

    zelMaterial2D* material = nullptr;
};

TEST_F(TextVisits, GiveATextWithoutFontStyleASerifPlainOne) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    zelText* node = text(scene, {"Hg"});
    show(scene);
    frame();
    auto* style = dynamic_cast<zelFontStyle*>(node->fontStyle.getNode());
    ASSERT_NE(style, nullptr);
    EXPECT_STREQ(style->family.getText(0), "SERIF");
    EXPECT_STREQ(style->style.getText(), "PLAIN");
    EXPECT_EQ(engine.lastFontDescription().family, 1);
    EXPECT_EQ(calls("drawText").size(), 1u);
    // Kept: the next frame uses the same font.
    frame();
    EXPECT_EQ(node->fontStyle.getNode(), style);
    EXPECT_TRUE(calls("createFont").empty());
}

TEST_F(TextVisits, DescribeTheFontByFamilyAndStyleAsWrittenExactly) {
    struct Case {
        const char* family;
        const char* style;
        zelInt32 familyCode;
        zelInt32 weight;
        zelUInt8 italic;
    };
    const Case cases[] = {
        {"SERIF", "PLAIN", 1, 4, 0},       {"SANS", "BOLD", 2, 7, 0},
        {"TYPEWRITER", "ITALIC", 3, 4, 1}, {"serif", "BOLDITALIC", 0, 7, 1},
        {"Helvetica", "bold", 0, 4, 0},
    };
    open(320, 240);
    for (const Case& c : cases) {
        TestScene<zelOrderedGroup> scene;
        text(scene, {"A"}, style(c.family, c.style));
        show(scene);
        frame();
        const zelFontDescription d = engine.lastFontDescription();
        EXPECT_EQ(d.family, c.familyCode) << c.family;
        EXPECT_EQ(d.weight, c.weight) << c.style;
        EXPECT_EQ(d.italic, c.italic) << c.style;
        EXPECT_EQ(d.escapement, 0);
    }
}

TEST_F(TextVisits, LayRightToLeftTextOutLeftwardsWithUprightGlyphs) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    auto* s = style("SERIF", "PLAIN", 32);
    s->leftToRight.setValue(false);
    text(scene, {"abc", "de"}, s);
    show(scene);
    frame();
    // The font is not turned; each line's characters go leftwards from the start, so the line
    // is drawn reversed and ends at the start (3 and 2 characters of 10 units at scale 1).
    EXPECT_EQ(engine.lastFontDescription().escapement, 0);
    EXPECT_EQ(calls("drawText"),
              (std::vector<std::string>{"drawText -30 0 cba 1", "drawText -20 0 ed 1"}));
}

TEST_F(TextVisits, SizeTheFontInPixelsOnlyFromEightUnitsUpInAPixelSizedScene) {
    struct Case {
        float size;
        bool pixelSized;
        zelInt32 height;
        float scale;
    };
    const Case cases[] = {{20, true, 30, 1.0f}, {6, true, 48, 0.1875f}, {20, false, 48, 0.625f}};
    for (const Case& c : cases) {
        open(320, 240);
        TestScene<zelOrderedGroup> scene;
        if (c.pixelSized) {
            scene.scene()->setPixelGeometry(true, 320, 240);
        }
        text(scene, {"A"}, style("SERIF", "PLAIN", c.size));
        show(scene);
        frame();
        EXPECT_EQ(engine.lastFontDescription().height, c.height) << "size " << c.size;
        const auto drawn = calls("drawText");
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_FLOAT_EQ(std::stof(drawn[0].substr(drawn[0].rfind(' ') + 1)), c.scale)
            << "size " << c.size;
    }
}

TEST_F(TextVisits, DrawLinesOneAndAHalfSizesPlusTheSpacingApart) {
    struct Case {
        bool topToBottom;
        const char* step;
    };
    for (const Case& c : {Case{true, "translate 0 -16 0"}, Case{false, "translate 0 16 0"}}) {
        open(320, 240);
        TestScene<zelOrderedGroup> scene;
        auto* s = style("SERIF", "PLAIN", 10);
        s->topToBottom.setValue(c.topToBottom);
        text(scene, {"one", "two"}, s);
        show(scene);
        frame();
        const auto lines = between("setFont", "popMatrix");
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"setFont 1", "setMatrixMode 1", "pushMatrix",
                                            "drawText 0 0 one 0.3125", c.step,
                                            "drawText 0 0 two 0.3125", c.step, "popMatrix"}));
    }
}

TEST_F(TextVisits, ScaleALineToItsLengthByTheWidthTheEngineMeasured) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    zelText* node = text(scene, {"abcd", "ab"}, style("SERIF", "PLAIN", 32));
    float lengths[] = {20.0f, 0.0f};
    node->length.setValues(lengths, 2, true);
    show(scene);
    frame();
    // 4 characters measure 40 in the recording engine; a line without length keeps the base
    // scale of size 32.
    EXPECT_EQ(calls("drawText"),
              (std::vector<std::string>{"drawText 0 0 abcd 0.5", "drawText 0 0 ab 1"}));
}

TEST_F(TextVisits, MakeTheFontAgainWhenTheMaterialsColourOrTransparencyChanges) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    text(scene, {"A"});
    show(scene);
    frame();
    ASSERT_EQ(calls("createFont").size(), 1u);
    frame();
    EXPECT_TRUE(calls("createFont").empty());
    material->emissiveColor.setValue(1, 0, 0);
    frame();
    EXPECT_EQ(calls("deleteFont").size(), 1u);
    EXPECT_EQ(calls("createFont").size(), 1u);
    material->transparency.setValue(0.5f);
    frame();
    EXPECT_EQ(calls("createFont").size(), 1u);
    EXPECT_EQ(engine.liveFonts(), 1u);
}

TEST_F(TextVisits, DrawNothingUnderAFullyTransparentMaterial) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    text(scene, {"A"});
    material->transparency.setValue(1.0f);
    show(scene);
    frame();
    EXPECT_TRUE(calls("drawText").empty());
    material->transparency.setValue(0.5f);
    frame();
    EXPECT_EQ(calls("drawText").size(), 1u);
    // Blended in 2-D, in traversal order.
    EXPECT_EQ(calls("enable 2").size(), 1u);
}

TEST_F(TextVisits, GiveTheFontBackWhenTheStyleIsDestroyed) {
    open(320, 240);
    {
        TestScene<zelOrderedGroup> scene;
        text(scene, {"A"});
        show(scene);
        frame();
        ASSERT_EQ(engine.liveFonts(), 1u);
        outerSession.childRoots = nullptr;
    }
    EXPECT_EQ(engine.liveFonts(), 0u);
}

} // namespace
