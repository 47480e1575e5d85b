#pragma once

#include "runtime/zelTypes.h"

#include <memory>

struct zelYuvPlanes;

// Results of the device layer's platform calls. Failures are logged with the number.
enum zelDeviceResult : zelInt32 {
    deviceOk = 0,
    deviceFailed = 1,
    deviceSurfaceLost = 2,
    deviceWasStillDrawing = 3,
    deviceInvalidPixelFormat = 4,
    deviceNoHardware = 5,
    deviceSurfaceNotInVideoMemory = 6,
    deviceOutOfVideoMemory = 7,
    deviceWrongMode = 8,
    deviceExclusiveModeElsewhere = 9,
    deviceUnsupported = 10,
};

// Surface placement bits.
enum : zelUInt32 {
    memoryVideo = 0x4000,
    memorySystem = 0x800,
};

enum : zelUInt32 {
    pixelFormatAlpha = 0x1,
    pixelFormatFourCC = 0x4,
    pixelFormatRGB = 0x40,
};

constexpr zelUInt32 zelFourCC(char a, char b, char c, char d) {
    return static_cast<zelUInt32>(static_cast<zelUInt8>(a)) |
           static_cast<zelUInt32>(static_cast<zelUInt8>(b)) << 8 |
           static_cast<zelUInt32>(static_cast<zelUInt8>(c)) << 16 |
           static_cast<zelUInt32>(static_cast<zelUInt8>(d)) << 24;
}

// A surface's pixel layout: RGB masks with optional alpha, or a FourCC code.
struct zelSurfaceFormat {
    zelUInt32 flags = 0;
    zelUInt32 fourCC = 0;
    zelUInt32 bitCount = 0;
    zelUInt32 redMask = 0;
    zelUInt32 greenMask = 0;
    zelUInt32 blueMask = 0;
    zelUInt32 alphaMask = 0;
};

struct zelDeviceRect {
    zelInt32 left = 0;
    zelInt32 top = 0;
    zelInt32 right = 0;
    zelInt32 bottom = 0;
    bool operator==(const zelDeviceRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const zelDeviceRect& o) const { return !(*this == o); }
};

// A 4 x 4 matrix in the device's order: row vectors, translation in elements 12 to 14.
struct zelMatrix {
    zelFloat32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

enum zelTransformState : zelInt32 {
    transformWorld = 256,
    transformView = 2,
    transformProjection = 3,
    transformTexture0 = 16, // + stage
};

// Render states with the device's numbers and values.
enum zelRenderState : zelInt32 {
    rsTexturePerspective = 4,
    rsZEnable = 7,
    rsFillMode = 8,
    rsShadeMode = 9,
    rsZWriteEnable = 14,
    rsAlphaTestEnable = 15,
    rsSrcBlend = 19,
    rsDestBlend = 20,
    rsCullMode = 22,
    rsZFunc = 23,
    rsDitherEnable = 26,
    rsAlphaBlendEnable = 27,
    rsFogEnable = 28,
    rsSpecularEnable = 29,
    rsFogColor = 34,
    rsFogTableMode = 35,
    rsFogStart = 36,   // float bits
    rsFogEnd = 37,     // float bits
    rsFogDensity = 38, // float bits
    rsLighting = 137,
    rsAmbient = 139,
    rsColorVertex = 141,
    rsLocalViewer = 142,
    rsSpecularMaterialSource = 146,
};

enum : zelUInt32 {
    blendZero = 1,
    blendOne = 2,
    blendSrcColor = 3,
    blendInvSrcColor = 4,
    blendSrcAlpha = 5,
    blendInvSrcAlpha = 6,
    blendDestAlpha = 7,
    blendInvDestAlpha = 8,
    blendDestColor = 9,
    blendInvDestColor = 10,
    blendSrcAlphaSat = 11,
};
enum : zelUInt32 {
    cmpNever = 1,
    cmpLess = 2,
    cmpEqual = 3,
    cmpLessEqual = 4,
    cmpGreater = 5,
    cmpNotEqual = 6,
    cmpGreaterEqual = 7,
    cmpAlways = 8,
};
enum : zelUInt32 { fogNone = 0, fogExp = 1, fogExp2 = 2, fogLinear = 3 };
enum : zelUInt32 { shadeFlat = 1, shadeGouraud = 2, shadePhong = 3 };
enum : zelUInt32 { fillPoint = 1, fillWireframe = 2, fillSolid = 3 };
enum : zelUInt32 { cullNone = 1, cullClockwise = 2, cullCounterClockwise = 3 };
enum : zelUInt32 { materialSourceMaterial = 0, materialSourceColor1 = 1, materialSourceColor2 = 2 };

enum zelTextureStageState : zelInt32 {
    tssColorOp = 1,
    tssColorArg1 = 2,
    tssColorArg2 = 3,
    tssAlphaOp = 4,
    tssAlphaArg1 = 5,
    tssAlphaArg2 = 6,
    tssAddressU = 13,
    tssAddressV = 14,
    tssMagFilter = 16,
    tssMinFilter = 17,
    tssTextureTransformFlags = 24,
};
enum : zelUInt32 { topDisable = 1, topSelectArg1 = 2, topSelectArg2 = 3, topModulate = 4 };
enum : zelUInt32 { taDiffuse = 0, taCurrent = 1, taTexture = 2 };
enum : zelUInt32 { addressWrap = 1, addressMirror = 2, addressClamp = 3 };
enum : zelUInt32 { filterPoint = 1, filterLinear = 2 };
enum : zelUInt32 { textureTransformDisable = 0, textureTransformCount2 = 2 };

// Vertex format bits.
enum : zelUInt32 {
    fvfXYZ = 0x2,
    fvfXYZRHW = 0x4,
    fvfNormal = 0x10,
    fvfDiffuse = 0x40,
    fvfSpecular = 0x80,
    fvfTexCountShift = 8,
};

enum zelPrimitiveType : zelInt32 {
    primPointList = 1,
    primLineList = 2,
    primLineStrip = 3,
    primTriangleList = 4,
    primTriangleStrip = 5,
    primTriangleFan = 6,
};

enum : zelInt32 { lightPoint = 1, lightSpot = 2, lightDirectional = 3 };

struct zelDeviceColor {
    zelFloat32 r = 0, g = 0, b = 0, a = 0;
};

struct zelDeviceLight {
    zelInt32 type = lightDirectional;
    zelDeviceColor diffuse;
    zelDeviceColor specular;
    zelDeviceColor ambient;
    zelFloat32 position[3] = {0, 0, 0};
    zelFloat32 direction[3] = {0, 0, 1};
    zelFloat32 range = 0;
    zelFloat32 falloff = 0;
    zelFloat32 attenuation0 = 0;
    zelFloat32 attenuation1 = 0;
    zelFloat32 attenuation2 = 0;
    zelFloat32 theta = 0; // inner cone angle
    zelFloat32 phi = 0;   // outer cone angle
};

struct zelDeviceMaterial {
    zelDeviceColor diffuse;
    zelDeviceColor ambient;
    zelDeviceColor specular;
    zelDeviceColor emissive;
    zelFloat32 power = 0;
};

// Kinds of device the platform offers.
enum class zelDeviceKind { transformAndLighting, hardware, software, reference, other };

struct zelDeviceInfo {
    char name[40] = {};
    zelDeviceKind kind = zelDeviceKind::other;
    bool hardware = false;
    bool windowed = false;
};

struct zelTextureCaps {
    bool pow2 = false;
    bool squareOnly = false;
    zelUInt32 maxWidth = 0;
    zelUInt32 maxHeight = 0;
};

struct zelOverlayCaps {
    bool overlay = false;
    bool destColorKey = false;
    zelUInt32 maxVisibleOverlays = 0;
    zelUInt32 fourCCs[16] = {};
    zelUInt32 fourCCCount = 0;
};

// A texture, plain or overlay surface of the platform. Locking hands out the pixels top-down.
class zelSurface {
public:
    virtual ~zelSurface() = default;
    virtual zelInt32 width() const = 0;
    virtual zelInt32 height() const = 0;
    virtual const zelSurfaceFormat& format() const = 0;
    virtual zelDeviceResult lock(bool wait, zelUInt8*& bits, zelInt32& pitch) = 0;
    virtual void unlock() = 0;
    // Takes a planar 4:2:0 picture into the top-left width x height of a colour surface, to be
    // turned into colour by the device itself as it draws. False when the device cannot: the
    // caller then converts into the locked pixels.
    virtual bool writeYuv420(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height) {
        (void)planes, (void)width, (void)height;
        return false;
    }
};

// Vertices in the layout of their format bits.
class zelVertexBuffer {
public:
    virtual ~zelVertexBuffer() = default;
    virtual zelUInt32 format() const = 0;
    virtual zelUInt32 vertexCount() const = 0;
    virtual zelDeviceResult lock(zelUInt8*& bits) = 0;
    virtual void unlock() = 0;
    virtual void optimize() = 0;
};
