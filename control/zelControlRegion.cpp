/*
 * Makes QRegions from a geometry text or from a picture and sets a region as a window's mask. Text
 * is split into a shape name and an argument string, which is split again into numbers. A picture
 * is scanned row by row into runs of opaque pixels, whose regions are then united. Making a region
 * and applying it are separate, so a caller can check the HRESULT before applyWindowRegion changes
 * the window.
 */
#include "control/zelControlRegion.h"

#include <QImageReader>
#include <QPainterPath>
#include <QPolygon>
#include <QWidget>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace zelControlRegion {

namespace {

// The tokens of text between any of the delimiters; runs of delimiters count as one.
std::vector<std::string> split(const std::string& text, const char* delimiters) {
    // For "rect(10,20,110,70)" the delimiters "() " give "rect" and "10,20,110,70"; a second call
    // with ", " gives the four numbers. Empty tokens never appear, so "1,,2" yields two arguments,
    // not three.
    std::vector<std::string> tokens;
    std::string::size_type pos = 0;
    while (pos < text.size()) {
        const auto start = text.find_first_not_of(delimiters, pos);
        if (start == std::string::npos) {
            break;
        }
        auto end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        tokens.push_back(text.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

std::string lower(std::string text) {
    for (char& c : text) {
        // The cast matters: tolower is undefined for negative values, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

int number(const std::vector<std::string>& args, std::size_t index) {
    // atoi also gives 0 for a token that does not start with a number, so bad text is not told
    // apart from a real 0.
    return index < args.size() ? std::atoi(args[index].c_str()) : 0;
}

// A rectangle from its corners, the right and bottom edges excluded.
QRect corners(int left, int top, int right, int bottom) {
    // This QRect constructor includes its second corner, hence the minus 1: 10,20,110,70 becomes
    // 100 wide and 50 high. normalized() handles corners given in reverse order.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized();
}

} // namespace

// region must not be null. It is written only on the S_OK paths, so a caller's earlier region
// survives a failure. Parts after the second are ignored.
HRESULT frameGeometryRegion(const std::string& text, QRegion* region) {
    const std::vector<std::string> parts = split(text, "() ");
    if (parts.empty()) {
        return E_INVALIDARG;
    }
    const std::string shape = lower(parts[0]);
    const std::vector<std::string> args =
        parts.size() > 1 ? split(parts[1], ", ") : std::vector<std::string>();
    if (shape == "rect") {
        *region = QRegion(corners(number(args, 0), number(args, 1), number(args, 2),
                                  number(args, 3)));
        return S_OK;
    }
    if (shape == "elliptic") {
        *region = QRegion(corners(number(args, 0), number(args, 1), number(args, 2),
                                  number(args, 3)),
                          QRegion::Ellipse);
        return S_OK;
    }
    if (shape == "roundrect") {
        // The last two arguments are the full width and height of the corner ellipse, while
        // addRoundedRect takes radii, so 20 becomes 10.0.
        const QRect rect = corners(number(args, 0), number(args, 1), number(args, 2),
                                   number(args, 3));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect.x(), rect.y(), rect.width() + 1, rect.height() + 1),
                            number(args, 4) / 2.0, number(args, 5) / 2.0);
        *region = QRegion(path.toFillPolygon().toPolygon());
        return S_OK;
    }
    if (shape == "polygon") {
        if (args.size() < 2) {
            return E_INVALIDARG;
        }
        const Qt::FillRule rule =
            lower(args[0]) == "alternate" ? Qt::OddEvenFill : Qt::WindingFill;
        const long count = std::atol(args[1].c_str());
        // The bounds on count come before the conversion to size_t, where a negative value would
        // turn huge. A triangle needs 2 + 2 * 3 = 8 arguments; extra ones are ignored.
        if (count <= 0 || count > 128000 ||
            args.size() < 2 + 2 * static_cast<std::size_t>(count)) {
            return E_INVALIDARG;
        }
        QPolygon polygon;
        polygon.reserve(static_cast<int>(count));
        for (long i = 0; i < count; ++i) {
            // Point i sits at 2 + 2i and 3 + 2i, so the third point is read from arguments 6 and
            // 7.
            polygon << QPoint(number(args, 2 + 2 * i), number(args, 3 + 2 * i));
        }
        *region = QRegion(polygon, rule);
        return S_OK;
    }
    return E_INVALIDARG;
}

QRgb transparentColor(const QString& text) {
    if (text.size() != 7 || text[0] != QLatin1Char('#')) {
        return qRgb(0, 0, 0);
    }
    bool ok = false;
    const uint value = text.mid(1).toUInt(&ok, 16);
    // toUInt alone is too lenient, as it takes a "0x" prefix: "#0x12AB" has the right length but
    // fails here at the x. A character outside Latin-1 becomes 0 and fails too.
    for (int i = 1; i < 7; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i].toLatin1()))) {
            ok = false;
        }
    }
    return ok ? qRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF) : qRgb(0, 0, 0);
}

QRegion imageRegion(const QImage& source, QRgb transparent) {
    if (source.isNull()) {
        return {};
    }
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    // The top byte is masked off here and in each pixel, so alpha never decides whether a pixel
    // matches.
    const QRgb key = transparent & 0x00FFFFFFu;
    // One region per row from its runs, then rows merged pairwise, so the work stays near
    // linear in the number of runs.
    std::vector<QRegion> rows;
    std::vector<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        runs.clear();
        int x = 0;
        const int width = image.width();
        while (x < width) {
            // Each turn skips matching pixels and then measures a run. With K as the key colour,
            // the row K A A K B gives runs at x 1, width 2, and x 4, width 1.
            while (x < width && (line[x] & 0x00FFFFFFu) == key) {
                ++x;
            }
            const int start = x;
            while (x < width && (line[x] & 0x00FFFFFFu) != key) {
                ++x;
            }
            if (x > start) {
                runs.emplace_back(start, y, x - start, 1);
            }
        }
        if (!runs.empty()) {
            QRegion row;
            // setRects requires sorted rectangles that do not overlap, which the left-to-right
            // scan of a single row guarantees.
            row.setRects(runs.data(), static_cast<int>(runs.size()));
            rows.push_back(row);
        }
    }
    // Five row regions become three, then two, then one; an odd last region moves up unchanged.
    // Uniting them one after another would copy the growing result for every row.
    while (rows.size() > 1) {
        std::vector<QRegion> merged;
        merged.reserve((rows.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
            merged.push_back(rows[i].united(rows[i + 1]));
        }
        if (rows.size() % 2) {
            merged.push_back(rows.back());
        }
        rows.swap(merged);
    }
    return rows.empty() ? QRegion() : rows.front();
}

// On E_FAIL region is left as it was. A picture wholly of the transparent colour still returns
// S_OK, with an empty region.
HRESULT imageFileRegion(const QString& path, QRgb transparent, QRegion* region) {
    QImageReader reader(path, "bmp");
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return E_FAIL;
    }
    *region = imageRegion(image, transparent);
    return S_OK;
}

bool applyWindowRegion(QWidget* widget, const QRegion& region) {
    if (!widget) {
        return false;
    }
    // The mask goes on the enclosing window, so the region's coordinates count from that window's
    // corner, not from the widget's.
    QWidget* top = widget->window();
    top->setMask(region);
    // The new shape is a request to the display that waits for the connection's next flush,
    // which an idle window may not have for a long time: a repaint brings it at once.
    top->update();
    return true;
}

} // namespace zelControlRegion
