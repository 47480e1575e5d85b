// Paths on Anti-Grain Geometry: path storage, curve conversion, the anti-aliased scanline
// rasteriser with the non-zero rule and strokes, over B, G, R, A pixels that are not
// premultiplied.

#include "client2/engine/zelPath.h"
#include "client2/gre/zelPathRasterizer.h"

#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>

namespace {

// Far enough outside any surface, and small enough for the rasteriser's fixed-point cells.
constexpr double coordinateLimit = 1 << 20;

double bounded(double value) {
    if (!std::isfinite(value)) {
        return value > 0 ? coordinateLimit : -coordinateLimit;
    }
    return std::min(std::max(value, -coordinateLimit), coordinateLimit);
}

class AggRasterizer : public zelPathRasterizer {
public:
    using PixelFormat = agg::pixfmt_bgra32_plain;

    AggRasterizer() : m_pixels(m_buffer), m_base(m_pixels) {}

    void attach(zelUInt8* bits, zelInt32 width, zelInt32 height, zelInt32 pitch) override {
        m_buffer.attach(bits, static_cast<unsigned>(std::max(width, 0)),
                        static_cast<unsigned>(std::max(height, 0)), pitch);
        m_pixels.attach(m_buffer);
        m_base.attach(m_pixels);
        m_base.reset_clipping(true);
        m_raster.clip_box(0, 0, width, height);
    }

    void fill(const zelPath& path, zelUInt32 first, zelUInt32 end,
              const zelRasterColor& color) override {
        if (!contour(path, first, end, false)) {
            return;
        }
        agg::conv_curve<agg::path_storage> curves(m_contour);
        m_raster.reset();
        m_raster.filling_rule(agg::fill_non_zero);
        m_raster.add_path(curves);
        render(color);
    }

    void stroke(const zelPath& path, zelUInt32 first, zelUInt32 end, zelFloat32 width, bool closed,
                const zelRasterColor& color) override {
        if (!contour(path, first, end, closed) || !(width > 0)) {
            return;
        }
        agg::conv_curve<agg::path_storage> curves(m_contour);
        agg::conv_stroke<agg::conv_curve<agg::path_storage>> outline(curves);
        outline.width(width);
        m_raster.reset();
        m_raster.filling_rule(agg::fill_non_zero);
        m_raster.add_path(outline);
        render(color);
    }

private:
    // One contour as the storage holds it, with only the command codes (flags dropped). A
    // contour that does not start with a move-to gets one; a curve cut short by the contour's
    // end becomes lines to its points, so the curve converter never reads past the contour.
    bool contour(const zelPath& path, zelUInt32 first, zelUInt32 end, bool closed) {
        m_contour.remove_all();
        end = std::min(end, path.count());
        for (zelUInt32 i = first; i < end; ++i) {
            const zelPath::Vertex& v = path.vertex(i);
            unsigned command = v.command & pathCommandMask;
            if (i == first && command != pathMoveTo) {
                command = pathMoveTo;
            }
            if (command == pathCurve3 || command == pathCurve4) {
                const zelUInt32 points = command == pathCurve3 ? 2 : 3;
                const bool whole = end - i >= points;
                for (zelUInt32 k = 0; k < points && i + k < end; ++k) {
                    const zelPath::Vertex& p = path.vertex(i + k);
                    m_contour.vertices().add_vertex(bounded(p.x), bounded(p.y),
                                                    whole ? command : unsigned(pathLineTo));
                }
                i += points - 1;
                continue;
            }
            if (command != pathMoveTo && command != pathLineTo) {
                continue;
            }
            m_contour.vertices().add_vertex(bounded(v.x), bounded(v.y), command);
        }
        if (m_contour.total_vertices() == 0) {
            return false;
        }
        if (closed) {
            m_contour.close_polygon();
        }
        return true;
    }

    void render(const zelRasterColor& color) {
        agg::render_scanlines_aa_solid(m_raster, m_scanline, m_base,
                                       agg::rgba8(color.r, color.g, color.b, color.a));
    }

    agg::rendering_buffer m_buffer;
    PixelFormat m_pixels;
    agg::renderer_base<PixelFormat> m_base;
    agg::rasterizer_scanline_aa<> m_raster;
    agg::scanline_u8 m_scanline;
    agg::path_storage m_contour;
};

} // namespace

std::unique_ptr<zelPathRasterizer> createPathRasterizer() {
    return std::make_unique<AggRasterizer>();
}
