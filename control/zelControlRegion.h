#pragma once

// Shapes for the player control's top-level window.
//
// frameGeometryRegion reads a geometry text: the shape name (lower-cased) and its argument
// list, split at "(", ")" and blanks, the arguments at "," and blanks, each number read as an
// integer (a missing one reads 0): "elliptic(l,t,r,b)", "rect(l,t,r,b)",
// "roundrect(l,t,r,b,w,h)" (w, h the corner ellipse) and "polygon(mode,n,x1,y1,...)" ("alternate"
// fills odd-even, anything else winding; n from 1 to 128000 with all n pairs present). S_OK with
// the region, or E_INVALIDARG for any other shape or a polygon that makes no region. A blank
// inside the parentheses ends the argument list.
//
// transparentColor reads "#RRGGBB" as hexadecimal; anything else is black.
// imageRegion gives an image's opaque pixels (those not of the transparent colour) as rows of
// runs; imageFileRegion loads a BMP file first: E_FAIL when it cannot be read.
// applyWindowRegion masks the widget's top-level window with the region.

#include "platform/com/zelComTypes.h"

#include <QImage>
#include <QRegion>
#include <QString>
#include <QtGui/qrgb.h>

#include <string>

class QWidget;

namespace zelControlRegion {

HRESULT frameGeometryRegion(const std::string& text, QRegion* region);

QRgb transparentColor(const QString& text);

QRegion imageRegion(const QImage& image, QRgb transparent);

HRESULT imageFileRegion(const QString& path, QRgb transparent, QRegion* region);

// False without a widget.
bool applyWindowRegion(QWidget* widget, const QRegion& region);

} // namespace zelControlRegion
