/*
 * Draws the idle pictures with QPainter, keeps them in static storage and paints the one that
 * suits a client area. paintLogo gets a rectangle from logoPlacement, which takes its size from
 * pickLogoSize, and then fetches the picture by that rectangle's size. The sizes pickLogoSize
 * returns, those drawn in logo and those compared there must therefore stay the same set, or
 * paintLogo would be handed a null image.
 */
#include "control/zelControlLogo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <mutex>

namespace zelControlLogo {

namespace {

QImage drawLogo(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();

    QLinearGradient backdrop(0, 0, 0, h);
    backdrop.setColorAt(0.0, QColor(0x10, 0x18, 0x30));
    backdrop.setColorAt(1.0, QColor(0x02, 0x04, 0x0A));
    // A new QImage of a given size has undefined pixels, so this fill must cover the whole image
    // before anything else is drawn.
    p.fillRect(image.rect(), backdrop);

    // The emblem: a ring with a play triangle in it, centred in the upper part.
    const qreal r = h * 0.22;
    // At 640x480 r is 105.6 and the centre (320, 192), so the ring ends near y 298, above the
    // title that starts at 326.4.
    const QPointF centre(w / 2, h * 0.40);
    p.setPen(QPen(QColor(0x3A, 0x9A, 0xE0), qMax<qreal>(2.0, h / 60)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    QPainterPath play;
    play.moveTo(centre + QPointF(-r * 0.35, -r * 0.5));
    play.lineTo(centre + QPointF(r * 0.55, 0));
    play.lineTo(centre + QPointF(-r * 0.35, r * 0.5));
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF0, 0xA0, 0x30));
    p.drawPath(play);

    QFont font(QStringLiteral("DejaVu Sans"));
    // The heights 480, 288 and 144 give title sizes of 40, 24 and 12 pixels.
    font.setPixelSize(qMax(8, static_cast<int>(h / 12)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xE8, 0xEC, 0xF4));
    p.drawText(QRectF(0, h * 0.68, w, h * 0.12), Qt::AlignCenter,
               QStringLiteral("Kemro Lumora Player"));
    font.setBold(false);
    font.setPixelSize(qMax(6, static_cast<int>(h / 22)));
    p.setFont(font);
    p.setPen(QColor(0x90, 0x9C, 0xB4));
    p.drawText(QRectF(0, h * 0.80, w, h * 0.08), Qt::AlignCenter, QStringLiteral("MPEG-4"));
    return image;
}

} // namespace

QSize pickLogoSize(QSize client) {
    if (client.width() >= 640 && client.height() >= 480) {
        return {640, 480};
    }
    if (client.width() < 352 || client.height() < 288) {
        return {176, 144};
    }
    return {352, 288};
}

const QImage& logo(QSize size) {
    static std::once_flag once;
    static QImage large, middle, small, none;
    // Drawing waits for the first call because text needs a running QGuiApplication. Later callers
    // get references that stay valid until the process ends.
    std::call_once(once, [] {
        large = drawLogo({640, 480});
        middle = drawLogo({352, 288});
        small = drawLogo({176, 144});
    });
    if (size == QSize(640, 480)) {
        return large;
    }
    if (size == QSize(352, 288)) {
        return middle;
    }
    if (size == QSize(176, 144)) {
        return small;
    }
    return none;
}

QRect logoPlacement(QSize client) {
    const QSize size = pickLogoSize(client);
    // An 800x600 area puts the large logo at (80, 60); a 100x100 area puts the small one at (-38,
    // -22).
    return QRect(QPoint((client.width() - size.width()) / 2, (client.height() - size.height()) / 2),
                 size);
}

void paintLogo(QPainter& painter, QSize client) {
    const QRect place = logoPlacement(client);
    painter.drawImage(place.topLeft(), logo(place.size()));
}

} // namespace zelControlLogo
