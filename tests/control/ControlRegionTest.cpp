/*
 * Checks how a window shape is made, either from a text such as "rect(...)" or from a bitmap whose
 * pixels of one key colour are left out, and how it is then set as a window's mask. The parsing
 * and file functions return a result code and write the region through a pointer. The tests fill
 * that region beforehand where they need to see whether a call replaced it or left it alone.
 */
#include "control/zelControlRegion.h"

#include "ControlTestApp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

using namespace zelControlRegion;

TEST(ControlRegion, ARectangleGivesThatRectangle) {
    QRegion region;
    ASSERT_EQ(frameGeometryRegion("rect(0,0,320,240)", &region), S_OK);
    EXPECT_EQ(region, QRegion(0, 0, 320, 240));
    // The numbers are left, top, right and bottom, while QRegion takes a width and height:
    // 10,20,30,40 becomes a 20x20 area at (10, 20). The shape's name may be in capitals.
    ASSERT_EQ(frameGeometryRegion("RECT(10,20,30,40)", &region), S_OK);
    EXPECT_EQ(region, QRegion(10, 20, 20, 20));
}

TEST(ControlRegion, APolygonGivesItsShapeWithItsFillRule) {
    QRegion region;
    // After the fill rule comes the number of points, then that many x,y pairs.
    ASSERT_EQ(frameGeometryRegion("polygon(alternate,3,0,0,100,0,50,80)", &region), S_OK);
    EXPECT_EQ(region, QRegion(QPolygon({QPoint(0, 0), QPoint(100, 0), QPoint(50, 80)})));
    EXPECT_TRUE(region.contains(QPoint(50, 10)));
    EXPECT_TRUE(region.contains(QPoint(50, 70)));
    // At y = 60 the triangle only spans x from 37.5 to 62.5, so 10 and 90 both fall outside.
    EXPECT_FALSE(region.contains(QPoint(10, 60)));
    EXPECT_FALSE(region.contains(QPoint(90, 60)));
    EXPECT_LE(region.boundingRect().right(), 100);
    EXPECT_LE(region.boundingRect().bottom(), 80);

    // A pentagram: odd-even filling leaves its centre out, winding fills it.
    const std::string star = "5,50,0,79,90,2,35,97,35,21,90)";
    // The shared text starts at the point count and brings its own closing parenthesis. The star's
    // outline goes round its centre twice: an even count is outside for alternate, a nonzero one
    // inside for winding.
    ASSERT_EQ(frameGeometryRegion("polygon(alternate," + star, &region), S_OK);
    EXPECT_FALSE(region.contains(QPoint(50, 50)));
    ASSERT_EQ(frameGeometryRegion("polygon(winding," + star, &region), S_OK);
    EXPECT_TRUE(region.contains(QPoint(50, 50)));
}

TEST(ControlRegion, EllipsesAndRoundedRectanglesStayInsideTheirBounds) {
    QRegion region;
    ASSERT_EQ(frameGeometryRegion("elliptic(0,0,100,50)", &region), S_OK);
    EXPECT_TRUE(region.contains(QPoint(50, 25)));
    EXPECT_FALSE(region.contains(QPoint(1, 1)));
    EXPECT_TRUE(QRect(0, 0, 100, 50).contains(region.boundingRect()));
    ASSERT_EQ(frameGeometryRegion("roundrect(0,0,100,50,20,20)", &region), S_OK);
    // The top edge is straight between the rounded corners, so its middle belongs to the region
    // while the corner point does not.
    EXPECT_TRUE(region.contains(QPoint(50, 1)));
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
}

TEST(ControlRegion, RefusesUnknownShapesAndPolygonsThatMakeNoRegion) {
    for (const char* text : {"circle(0,0,9,9)", "", "()", "polygon(alternate,0)",
                             "polygon(alternate,-3,0,0)", "polygon(alternate,3,0,0,100,0,50)",
                             "polygon(alternate,128001,0,0)", "polygon"}) {
        // Filled beforehand to show that a refused text leaves the caller's region as it was.
        QRegion region(1, 1, 5, 5);
        EXPECT_EQ(frameGeometryRegion(text, &region), E_INVALIDARG) << text;
        EXPECT_EQ(region, QRegion(1, 1, 5, 5)) << text;
    }
}

TEST(ControlRegion, ABlankInsideTheParenthesesEndsTheArguments) {
    QRegion region(1, 1, 5, 5);
    EXPECT_EQ(frameGeometryRegion("rect(0, 0, 320, 240)", &region), S_OK);
    // Unlike a refused text, this one succeeds and replaces the region, here with an empty one.
    EXPECT_TRUE(region.isEmpty());
}

// Only "#" followed by exactly six hex digits is read; other texts give black, so the result alone
// cannot tell them from "#000000". "#-12345" has the right length but fails on its sign.
TEST(ControlRegion, ReadsTheTransparentColourAsHexadecimal) {
    const std::pair<const char*, QRgb> cases[] = {
        {"#FFFFFF", qRgb(255, 255, 255)}, {"#102030", qRgb(0x10, 0x20, 0x30)},
        {"#a0b0c0", qRgb(0xA0, 0xB0, 0xC0)}, {"#000000", qRgb(0, 0, 0)},
        {"FFFFFF", qRgb(0, 0, 0)},          {"#FFF", qRgb(0, 0, 0)},
        {"#GG0000", qRgb(0, 0, 0)},         {"#123456789", qRgb(0, 0, 0)},
        {"#-12345", qRgb(0, 0, 0)},         {"", qRgb(0, 0, 0)},
    };
    for (const auto& [text, colour] : cases) {
        EXPECT_EQ(transparentColor(QString::fromLatin1(text)), colour) << text;
    }
}

TEST(ControlRegion, ABitmapGivesItsOpaqueRunsRowByRow) {
    controlTestApp();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    // A filled rectangle, a one-pixel dot and a row with two runs.
    for (int y = 5; y < 15; ++y) {
        for (int x = 10; x < 30; ++x) {
            image.setPixel(x, y, qRgb(200, 0, 0));
        }
    }
    image.setPixel(0, 0, qRgb(0, 0, 0));
    for (int x : {2, 3, 4, 7, 8}) {
        image.setPixel(x, 20, qRgb(0, 0, 255));
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("skin.bmp"));
    // BMP keeps colours exactly, which matters because pixels are compared with the key colour.
    ASSERT_TRUE(image.save(path, "BMP"));

    QRegion region;
    ASSERT_EQ(imageFileRegion(path, transparentColor(QStringLiteral("#FFFFFF")), &region), S_OK);
    // Runs turn into start and width: pixels 2, 3, 4 on row 20 become (2, 20, 3, 1), and 7, 8
    // become (7, 20, 2, 1).
    const QRegion expected = QRegion(10, 5, 20, 10) + QRegion(0, 0, 1, 1) + QRegion(2, 20, 3, 1) +
                             QRegion(7, 20, 2, 1);
    EXPECT_EQ(region, expected);

    // The same file keyed on black: everything but the dot is opaque.
    ASSERT_EQ(imageFileRegion(path, qRgb(0, 0, 0), &region), S_OK);
    EXPECT_EQ(region, QRegion(0, 0, 40, 30) - QRegion(0, 0, 1, 1));

    // All transparent: an empty region.
    QImage blank(8, 8, QImage::Format_RGB32);
    blank.fill(qRgb(1, 2, 3));
    EXPECT_TRUE(imageRegion(blank, qRgb(1, 2, 3)).isEmpty());
}

TEST(ControlRegion, AMissingOrUnusableFileFails) {
    controlTestApp();
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.bmp"));
    {
        // The block closes the file, so its bytes are on disk before it is read back.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content starts with the bitmap signature "BM", so recognising that alone is not
        // enough to succeed.
        file.write("BM\x10\x00\x00\x00 not really a bitmap");
    }
    for (const QString& path : {dir.filePath(QStringLiteral("missing.bmp")), junk}) {
        QRegion region(1, 1, 2, 2);
        // Both failures give E_FAIL, unlike the E_INVALIDARG of a bad shape text, and leave the
        // region alone.
        EXPECT_EQ(imageFileRegion(path, 0, &region), E_FAIL) << path.toStdString();
        EXPECT_EQ(region, QRegion(1, 1, 2, 2));
    }
}

TEST(ControlRegion, MasksTheTopLevelWindow) {
    controlTestApp();
    QWidget top;
    top.resize(400, 300);
    // Owned by its parent, which deletes it at the end of the test.
    QWidget* inner = new QWidget(&top);
    QRegion region;
    ASSERT_EQ(frameGeometryRegion("rect(0,0,320,240)", &region), S_OK);
    // The mask lands on the window that contains the given widget, not on the widget itself.
    EXPECT_TRUE(applyWindowRegion(inner, region));
    EXPECT_EQ(top.mask(), QRegion(0, 0, 320, 240));
    EXPECT_TRUE(inner->mask().isEmpty());
    EXPECT_FALSE(applyWindowRegion(nullptr, region));
}
