#pragma once

// The logos the player control shows while nothing plays, in three sizes: 640x480, 352x288 and
// 176x144, drawn by code (dark backdrop, the product's name and an emblem), each made once per
// process. pickLogoSize chooses by the client area: the large one when the area is at least
// 640 wide and 480 high, the small one when it is narrower than 352 or lower than 288, the
// middle one otherwise. paintLogo draws the chosen logo centred in the client area (its corner
// at half the difference of the sizes, negative when the logo is larger).

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

namespace zelControlLogo {

QSize pickLogoSize(QSize client);

// The logo of one of the three sizes; a null image for any other size.
const QImage& logo(QSize size);

// Where paintLogo puts the logo for that client area.
QRect logoPlacement(QSize client);

void paintLogo(QPainter& painter, QSize client);

} // namespace zelControlLogo
