/*
 * Draws one decoded YUV picture through the graphics engine and saves the pixels that come back as
 * a PNG. The widget supplies the off-screen surface, the engine takes the picture as a texture and
 * draws one rectangle over that surface, and the device then copies the result into an RGBA
 * buffer. Problems met before the PNG is written are printed as a skip and return true.
 */
#include "tools/demoPicture.h"

#include "client2/engine/zelImage.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelPixelFormat.h"
#include "client2/gre/zelPngFile.h"
#include "tools/kemrotool.h"

#include <cstdio>

bool renderDemoPicture(const kemroDemoPicture& picture, const char* pngPath) {
    zelOffscreenWidget widget(picture.width, picture.height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, picture.width, picture.height, false)) {
        std::printf("render: no EGL display for off-screen drawing, skipped\n");
        return true;
    }
    zelInt32 texture = 0;
    zelImage image;
    // No copy is made here: the image points into the caller's vector, and the cast is needed
    // because pixels is not a pointer to const.
    image.pixels = const_cast<zelUInt8*>(picture.yuv.data());
    image.format = zelPixelYUV420;
    image.width = picture.width;
    image.height = picture.height;
    // Four pairs of texture coordinates, (0,1) (0,0) (1,1) (1,0), which together span the whole
    // texture once.
    const zelFloat32 upright[8] = {0, 1, 0, 0, 1, 1, 1, 0}; // surface row 0 is the top
    engine.setClearColor(0, 0, 0, 1);
    engine.disable(greLighting);
    // The && chain stops at the first failure, so nothing is cleared unless the scene has started.
    const bool drawn = engine.genTextures(1, &texture) && engine.startScene() &&
                       engine.clear(greClearColor | greClearDepth);
    if (drawn) {
        engine.setTexture(texture, image, 0, 0);
        engine.enter2DMode();
        engine.setMatrixMode(greProjection);
        engine.loadIdentity();
        engine.ortho2D(0, zelFloat32(picture.width), 0, zelFloat32(picture.height));
        engine.setMatrixMode(greModelView);
        engine.loadIdentity();
        engine.enable(greTexturing);
        engine.setTextureEnvMode(1, 0);
        engine.bindTexture(texture, 0);
        engine.drawTexturedRect(0, 0, zelFloat32(picture.width), zelFloat32(picture.height),
                                upright);
        engine.finishScene();
        engine.present();
    }
    std::vector<zelUInt8> rgba(static_cast<size_t>(picture.width) * picture.height * 4);
    if (!drawn || engine.getLastError() != 0 ||
        !engine.device().readBackBuffer(rgba.data(), picture.width, picture.height)) {
        std::printf("render: the graphics engine could not draw the picture (error %d), skipped\n",
                    engine.getLastError());
        return true;
    }
    if (!zel::gre::writePng(pngPath, picture.width, picture.height, rgba.data())) {
        failWith("render: cannot write \"%s\"", pngPath);
        return false;
    }
    // Four bytes per pixel: for 320x240 the index is (120 * 320 + 160) * 4 = 154240.
    const zelUInt8* centre =
        &rgba[(static_cast<size_t>(picture.height / 2) * picture.width + picture.width / 2) * 4];
    std::printf("render: picture 0 as a YUV texture on a %dx%d rectangle, off screen -> %s "
                "(centre pixel RGB %u,%u,%u)\n",
                picture.width, picture.height, pngPath, centre[0], centre[1], centre[2]);
    return true;
}
