/*
 * Checks the logo from choice to screen: a size is picked from three by the client area, a picture
 * exists at that size, and it is painted centred. The placement and the painting must agree, so
 * the last test compares painted pixels with the picture at the offset the placement gives.
 */
#include "control/zelControlLogo.h"

#include "ControlTestApp.h"

#include <QPainter>

#include <gtest/gtest.h>

// Both sides must fit, and an exact fit counts: 640x480 gets the large logo, 640x479 the middle
// one. The smallest is also the fallback, even for 0x0, so a logo can be larger than its client
// area.
TEST(ControlLogo, PicksTheSizeByTheClientArea) {
    const std::pair<QSize, QSize> cases[] = {
        {{500, 400}, {352, 288}}, {{640, 479}, {352, 288}}, {{351, 600}, {176, 144}},
        {{640, 480}, {640, 480}}, {{1920, 1080}, {640, 480}}, {{352, 288}, {352, 288}},
        {{352, 287}, {176, 144}}, {{0, 0}, {176, 144}},
    };
    for (const auto& [client, size] : cases) {
        EXPECT_EQ(zelControlLogo::pickLogoSize(client), size)
            << client.width() << "x" << client.height();
    }
}

TEST(ControlLogo, HasAPictureAtEachOfTheThreeSizes) {
    controlTestApp();
    for (const QSize size : {QSize(640, 480), QSize(352, 288), QSize(176, 144)}) {
        const QImage& image = zelControlLogo::logo(size);
        // Stops the test here on a wrong size, because the pixel reads below rely on it.
        ASSERT_EQ(image.size(), size);
        // Drawn, not blank: the backdrop's corner and the emblem's colours differ.
        EXPECT_NE(image.pixel(0, 0), image.pixel(size.width() / 2, size.height() * 2 / 5));
    }
    // Other sizes give a null image, not a scaled one.
    EXPECT_TRUE(zelControlLogo::logo({100, 100}).isNull());
}

TEST(ControlLogo, PaintsTheLogoCentredEvenWhenItIsLarger) {
    controlTestApp();
    // Corners are half the leftover space, with fractions dropped: 640x479 leaves 288x191 around
    // 352x288, hence (144, 95). For 300x100 the height leaves -44, hence -22.
    const std::pair<QSize, QPoint> cases[] = {{{500, 400}, {74, 56}},
                                              {{640, 479}, {144, 95}},
                                              {{351, 600}, {87, 228}},
                                              {{300, 100}, {62, -22}}};
    for (const auto& [client, corner] : cases) {
        QImage screen(client, QImage::Format_RGB32);
        screen.fill(Qt::magenta);
        {
            // The painter must be gone before the screen's pixels are read, hence the inner block.
            QPainter painter(&screen);
            zelControlLogo::paintLogo(painter, client);
        }
        const QRect place = zelControlLogo::logoPlacement(client);
        EXPECT_EQ(place.size(), zelControlLogo::pickLogoSize(client));
        EXPECT_EQ(place.topLeft(), corner);
        const QImage& logo = zelControlLogo::logo(place.size());
        // Each client pixel inside the logo shows the logo's pixel at that offset.
        for (const QPoint p : {QPoint(client.width() / 2, client.height() / 2),
                               QPoint(qMax(0, place.left()), qMax(0, place.top()))}) {
            // At 300x100 the second point is (62, 0), which must show logo pixel (0, 22): the top
            // is cut off, not squeezed.
            EXPECT_EQ(screen.pixel(p), logo.pixel(p - place.topLeft()))
                << client.width() << "x" << client.height();
        }
        if (place.left() > 0) {
            EXPECT_EQ(screen.pixel(0, client.height() / 2), QColor(Qt::magenta).rgb());
        }
    }
}
