#pragma once

#include "client2/gre/zelDirectDraw.h"

#include <vector>

// The rendering device on the drawing surfaces: device choice, depth buffer, texture formats,
// the viewport on the screen, clears, texture surfaces and the state and drawing calls the
// engine forwards. The rules live here; a platform derives and supplies the device calls.
class zelDirect3D : public zelDirectDraw {
public:
    zelDirect3D() : zelDirectDraw(true) {}
    ~zelDirect3D() override;

    bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) override;
    bool init(zelWidget* widget, bool fullScreen) override;
    bool release() override;

    bool createDirect3D();
    bool enumerateDevices();
    bool createZBuffer();
    bool clearColor(zelUInt32 argb);
    bool clearDepth(zelFloat32 z);
    // Engine coordinates: origin at the bottom left.
    bool setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width, zelFloat32 height);
    bool getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width, zelFloat32& height) const;
    bool chooseTextureFormat(zelSurfaceFormat& format) const;
    bool createTextureSurface(zelInt32& width, zelInt32& height, const zelSurfaceFormat& format,
                              std::unique_ptr<zelSurface>& surface);
    // Fits a texture size to the device; true when a side had to shrink.
    bool fitTextureSize(zelInt32& width, zelInt32& height);
    const zelDeviceInfo* chosenDevice() const { return m_chosenDevice.get(); }
    const std::vector<zelSurfaceFormat>& textureFormats() const { return m_textureFormats; }
    bool hasDevice() const { return m_hasDevice; }

    // Device calls the engine forwards.
    virtual zelDeviceResult beginScene() = 0;
    virtual zelDeviceResult endScene() = 0;
    virtual zelDeviceResult setTransform(zelTransformState state, const zelMatrix& matrix) = 0;
    virtual zelDeviceResult getTransform(zelTransformState state, zelMatrix& matrix) = 0;
    // The given matrix acts on vertices before the current one.
    virtual zelDeviceResult multiplyTransform(zelTransformState state, const zelMatrix& matrix) = 0;
    virtual zelDeviceResult setRenderState(zelRenderState state, zelUInt32 value) = 0;
    virtual zelDeviceResult setLight(zelInt32 index, const zelDeviceLight& light) = 0;
    virtual zelDeviceResult lightEnable(zelInt32 index, bool enable) = 0;
    virtual zelDeviceResult setMaterial(const zelDeviceMaterial& material) = 0;
    virtual zelDeviceResult setTexture(zelInt32 stage, zelSurface* texture) = 0;
    virtual zelDeviceResult setTextureStageState(zelInt32 stage, zelTextureStageState state,
                                                 zelUInt32 value) = 0;
    virtual zelDeviceResult createVertexBuffer(zelUInt32 format, zelUInt32 count, bool systemMemory,
                                               std::unique_ptr<zelVertexBuffer>& buffer) = 0;
    virtual zelDeviceResult drawPrimitive(zelPrimitiveType type, zelUInt32 format,
                                          const void* vertices, zelUInt32 count) = 0;
    virtual zelDeviceResult drawVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                             zelUInt32 start, zelUInt32 count) = 0;
    virtual zelDeviceResult drawIndexedVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                                    zelUInt32 start, zelUInt32 count,
                                                    const zelUInt32* indices,
                                                    zelUInt32 indexCount) = 0;
    virtual zelDeviceResult createPlainSurface(zelInt32 width, zelInt32 height,
                                               zelUInt32 memoryCaps,
                                               std::unique_ptr<zelSurface>& surface) = 0;
    virtual void evictManagedTextures() = 0;
    // Where the device samples a pixel relative to its corner: 0.5 for a rasteriser whose pixel
    // centres sit on integer coordinates, 0 for one whose centres sit at half coordinates.
    virtual zelFloat32 pixelCenterOffset() const = 0;
    // Lets another thread use the device next: the engine calls it after initialising and after
    // each frame, so that the thread that initialises it, the render thread and the presenter's
    // recovery can take turns.
    virtual void detachFromThread() {}
    // Viewport of the device in surface pixels, top-left origin.
    virtual void deviceViewport(zelInt32& x, zelInt32& y, zelInt32& width, zelInt32& height) = 0;

protected:
    virtual zelDeviceResult doQueryDirect3D() = 0;
    virtual void doEnumerateDevices(std::vector<zelDeviceInfo>& devices) = 0;
    virtual zelDeviceResult doCreateDevice(const zelDeviceInfo& device) = 0;
    virtual void doReleaseDevice() = 0;
    virtual void doZBufferDepths(std::vector<zelUInt32>& depths) = 0;
    virtual zelDeviceResult doCreateZBuffer(zelUInt32 depth, zelUInt32 memoryCaps) = 0;
    virtual void doTextureFormats(std::vector<zelSurfaceFormat>& formats) = 0;
    virtual void doTextureCaps(zelTextureCaps& caps) = 0;
    // flags: 1 colour, 2 depth.
    virtual zelDeviceResult doClear(zelUInt32 flags, zelUInt32 argb, zelFloat32 z) = 0;
    virtual zelDeviceResult doSetViewport(zelInt32 x, zelInt32 y, zelInt32 width,
                                          zelInt32 height) = 0;
    virtual zelDeviceResult doCreateTextureSurface(zelInt32 width, zelInt32 height,
                                                   const zelSurfaceFormat& format,
                                                   bool systemMemory,
                                                   std::unique_ptr<zelSurface>& surface) = 0;

private:
    std::unique_ptr<zelDeviceInfo> m_chosenDevice;
    std::vector<zelSurfaceFormat> m_textureFormats;
    bool m_hasDevice = false;
    zelFloat32 m_viewportX = 0;
    zelFloat32 m_viewportY = 0;
    zelFloat32 m_viewportWidth = 0;
    zelFloat32 m_viewportHeight = 0;
};

// Creates the platform's rendering device (OpenGL through EGL).
std::unique_ptr<zelDirect3D> createDirect3DDevice();
