// The display visitor's Text: one engine font per FontStyle node, made with the colour of the
// material current at the time (the engine bakes it into its glyph pictures), then one line per
// string drawn down (or up) the page.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {
constexpr zelInt32 kBlendSourceAlpha = 6;
constexpr zelInt32 kBlendOneMinusSourceAlpha = 8;
// The font height drawn when the scene gives no pixel size, scaled to the Text's size.
constexpr zelInt32 kDefaultFontHeight = 48;
constexpr float kDefaultFontSize = 32.0f;

bool textIs(const zelSFString& field, const char* text) {
    const char* value = field.getText();
    return value != nullptr && std::strcmp(value, text) == 0;
}

zelFontDescription describe(const zelFontStyle& style, zelInt32 height) {
    zelFontDescription d;
    d.height = height;
    if (style.family.getCount() > 0) {
        // Matched exactly: any other spelling leaves the choice to the font system.
        if (const char* family = style.family.getText(0)) {
            if (std::strcmp(family, "SERIF") == 0) {
                d.family = 1;
            } else if (std::strcmp(family, "SANS") == 0) {
                d.family = 2;
            } else if (std::strcmp(family, "TYPEWRITER") == 0) {
                d.family = 3;
            }
        }
    }
    // Right-to-left text keeps its glyphs upright: drawText lays the characters out leftwards
    // instead of turning the font half round (which would stand them on their heads).
    d.escapement = 0;
    d.weight = 4;
    if (textIs(style.style, "BOLD")) {
        d.weight = 7;
    } else if (textIs(style.style, "ITALIC")) {
        d.italic = 1;
    } else if (textIs(style.style, "BOLDITALIC")) {
        d.weight = 7;
        d.italic = 1;
    }
    return d;
}

void dropFont(zelRenderMaps& maps, const zelNode* style) {
    if (std::unique_ptr<zelFontRecord> record = maps.fonts.take(style)) {
        if (record->engine != nullptr && record->font != nullptr) {
            record->engine->deleteFont(record->font);
        }
    }
}
} // namespace

int zelDisplayVisitor::visit(zelText* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    bool blended = false;
    if (m_shape.transparent && !m_transparencyPass) {
        if (m_3d) {
            deferShape();
            return 0;
        }
        m_engine->enable(greBlend);
        m_engine->setBlendFunc(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
        m_engine->enable(greDither);
        blended = true;
    }
    drawText(node);
    if (blended) {
        m_engine->disable(greBlend | greDither);
    }
    return 0;
}

zelFontStyle* zelDisplayVisitor::fontStyleOf(zelText* node) {
    if (auto* style = dynamic_cast<zelFontStyle*>(node->fontStyle.getNode())) {
        return style;
    }
    if (node->fontStyle.getNode() != nullptr) {
        return nullptr;
    }
    // The Text keeps the default style it is given, so that its font is cached like any other.
    const zelRef<zelFontStyle> style = zelMakeRef<zelFontStyle>();
    if (!style) {
        return nullptr;
    }
    style->setScene(node->getScene());
    style->setParent(&node->fontStyle);
    node->fontStyle.setNode(style.get());
    node->fontStyle.setChanged(false);
    return style.get();
}

void zelDisplayVisitor::drawText(zelText* node) {
    zelFontStyle* style = fontStyleOf(node);
    if (style == nullptr) {
        return;
    }
    zelFontRecord* record = m_renderMaps->fonts.get(style);
    if (record != nullptr) {
        // The glyphs carry the colour they were made in: another colour needs another font.
        const bool recoloured = !std::equal(std::begin(record->colour), std::end(record->colour),
                                            std::begin(m_shape.textColour));
        if (style->isChanged() || m_shape.materialChanged || recoloured ||
            record->engine != m_engine) {
            dropFont(*m_renderMaps, style);
            style->setAllChanged(false);
            m_shape.materialChanged = false;
            record = nullptr;
        } else if (m_engine->isDeviceLost()) {
            m_engine->restoreSurfaces();
            dropFont(*m_renderMaps, style);
            record = nullptr;
        }
    }
    const float size = style->size.getValue();
    const bool pixelSized = m_sceneHasSize && !m_3d && size >= 8.0f;
    if (record == nullptr) {
        const zelInt32 height =
            pixelSized ? static_cast<zelInt32>(1.5f * size) : kDefaultFontHeight;
        const zelFontDescription description = describe(*style, height);
        auto made = std::unique_ptr<zelFontRecord>(new (std::nothrow) zelFontRecord());
        if (!made) {
            return;
        }
        made->widths.assign(static_cast<std::size_t>(std::max(node->string.getCount(), 1)), 0);
        made->font = m_engine->createFont(description, node->string, made->widths.data());
        if (made->font == nullptr) {
            // Tried again next frame.
            return;
        }
        made->engine = m_engine;
        std::copy(std::begin(m_shape.textColour), std::end(m_shape.textColour), made->colour);
        record = made.get();
        m_renderMaps->fonts.put(style, std::move(made));
    }
    if (m_shape.invisible) {
        return;
    }

    const float baseScale = pixelSized ? 1.0f : size / kDefaultFontSize;
    const zelInt32 count = node->string.getCount();
    zelInt32 longest = 0;
    for (zelInt32 i = 0; i < count; ++i) {
        const char* text = node->string.getText(i);
        longest = std::max(longest, text != nullptr ? static_cast<zelInt32>(std::strlen(text)) : 0);
    }
    const float maxExtent = node->maxExtent.getValue();
    std::vector<float> scales(static_cast<std::size_t>(count), baseScale);
    bool ownScales = false;
    for (zelInt32 i = 0; i < count; ++i) {
        float scale = baseScale;
        const float length = i < node->length.getFloatCount() ? node->length.getValues()[i] : 0.0f;
        const zelInt32 width =
            static_cast<std::size_t>(i) < record->widths.size() ? record->widths[i] : 0;
        if (length != 0.0f && width != 0) {
            scale = length / static_cast<float>(width);
        }
        if (maxExtent != 0.0f) {
            if (static_cast<float>(longest) < maxExtent) {
                scale = baseScale;
            } else if (static_cast<float>(longest) > maxExtent) {
                scale = maxExtent / static_cast<float>(longest);
            }
        }
        scales[static_cast<std::size_t>(i)] = scale;
        ownScales = ownScales || scale != baseScale;
    }

    const float advance = 1.5f * size + style->spacing.getValue();
    const float step = style->topToBottom.getValue() ? -advance : advance;
    m_engine->setFont(record->font);
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    float scale = baseScale;
    for (zelInt32 i = 0; i < count; ++i) {
        if (ownScales && scales[static_cast<std::size_t>(i)] > 0.0f) {
            scale = scales[static_cast<std::size_t>(i)];
        }
        const char* text = node->string.getText(i);
        if (!style->leftToRight.getValue() && text != nullptr) {
            // The first character stands at the start, the others follow to its left: the
            // string reversed, ending where a left-to-right one would begin.
            std::string reversed(text);
            std::reverse(reversed.begin(), reversed.end());
            const zelInt32 width =
                static_cast<std::size_t>(i) < record->widths.size() ? record->widths[i] : 0;
            m_engine->drawText(-scale * static_cast<float>(width), 0, reversed.c_str(), scale);
        } else {
            m_engine->drawText(0, 0, text != nullptr ? text : "", scale);
        }
        m_engine->translate(0, step, 0);
    }
    m_engine->popMatrix();
}
