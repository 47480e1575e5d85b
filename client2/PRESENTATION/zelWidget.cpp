/*
 * Picks a display mode from a fixed ascending list and fits a picture with the window's
 * proportions inside it.
 */
#include "client2/PRESENTATION/zelWidget.h"

#include <cmath>

int zelWidget::fullScreenGeometry(zelInt32& displayWidth, zelInt32& displayHeight,
                                  zelInt32& pictureWidth, zelInt32& pictureHeight) {
    // Copied first because the mode overwrites these arguments before the ratio is taken.
    const zelInt32 w = displayWidth;
    const zelInt32 h = displayHeight;
    struct Mode {
        zelInt32 width, height;
    };
    static const Mode modes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
    // Kept when the window exceeds 1280 in width or 1024 in height.
    Mode mode{1600, 1200};
    for (const Mode& m : modes) {
        if (w <= m.width && h <= m.height) {
            mode = m;
            break;
        }
    }
    displayWidth = mode.width;
    displayHeight = mode.height;
    const float c = h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    const float threshold = mode.width == 1280 ? 1.25f : 1.3333334f;
    if (c >= threshold) {
        pictureWidth = mode.width;
        // A 1000 x 500 window gets mode 1024 x 768 and ratio 2, so the picture is 1024 x 512.
        const auto ph = static_cast<zelInt32>(std::ceil(static_cast<float>(mode.width) / c));
        pictureHeight = ph < mode.height ? ph : mode.height;
    } else {
        pictureHeight = mode.height;
        const auto pw = static_cast<zelInt32>(std::ceil(static_cast<float>(mode.height) * c));
        pictureWidth = pw < mode.width ? pw : mode.width;
    }
    return 0;
}
