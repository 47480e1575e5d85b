// Pictures kept as their Y, U and V planes in three textures and turned into colour by a fragment
// program as they are drawn: a video picture is copied once, at half the size of its colour form,
// and converted by the rasteriser only where it is seen. Draws the program cannot serve get the
// colour texture, converted from the planes when first needed.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "client2/gre/zelYuvConvert.h"
#include "platform/gl/zelGLDevice.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel::gl {

namespace {

// The constants are 16/255 and 128/255, the zero points of luma and chroma; luma 235 gives 1.164 *
// 219/255, about 1. One normalised coordinate serves all three planes although the chroma ones are
// smaller. The picture has no alpha of its own and counts as opaque.
const char* const fragmentSource = R"(#version 110
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
// x: the first argument is the picture (else the diffuse colour), y: the second is, z: the two
// are multiplied (else the first is taken).
uniform vec3 colourArgs;
uniform vec3 alphaArgs;
void main() {
    vec2 at = gl_TexCoord[0].st;
    float y = 1.164 * (texture2D(planeY, at).r - 0.0627451);
    float u = texture2D(planeU, at).r - 0.5019608;
    float v = texture2D(planeV, at).r - 0.5019608;
    vec3 picture = clamp(vec3(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u), 0.0, 1.0);
    vec3 first = mix(gl_Color.rgb, picture, colourArgs.x);
    vec3 second = mix(gl_Color.rgb, picture, colourArgs.y);
    vec3 rgb = mix(first, first * second, colourArgs.z);
    float alphaFirst = mix(gl_Color.a, 1.0, alphaArgs.x);
    float alphaSecond = mix(gl_Color.a, 1.0, alphaArgs.y);
    gl_FragColor = vec4(rgb, mix(alphaFirst, alphaFirst * alphaSecond, alphaArgs.z));
}
)";

bool planesWanted() {
    // KEMRO_GL_PLANES=0 keeps every picture on the converting path, for comparisons.
    const char* value = std::getenv("KEMRO_GL_PLANES");
    // Unset, or set to anything but exactly "0", the planes stay in use.
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// The argument values of one stage operation, as the fixed stages read them: a multiplication of
// both arguments, or one argument taken as it is.
void argsOf(zelUInt32 op, zelUInt32 arg1, zelUInt32 arg2, GLfloat out[3]) {
    // Yields the switches of the shader's mix calls. Modulating taTexture with taCurrent gives {1,
    // 0, 1}, the picture times the diffuse colour; selecting taTexture gives {1, 1, 0}, the
    // picture alone.
    const auto picture = [](zelUInt32 arg) { return (arg & 0xF) == taTexture ? 1.0f : 0.0f; };
    if (op == topModulate) {
        out[0] = picture(arg1);
        out[1] = picture(arg2);
        out[2] = 1.0f;
    } else {
        out[0] = out[1] = picture(op == topSelectArg2 ? arg2 : arg1);
        out[2] = 0.0f;
    }
}

} // namespace

// Links a fragment shader only, so the fixed vertex stage still supplies gl_TexCoord and gl_Color.
// m_program is set at the very end, which keeps ready() false after any failure.
bool YuvProgram::create() {
    destroy();
    if (!planesWanted()) {
        return false;
    }
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (version == nullptr || version[0] == '\0') {
        return false;
    }
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    if (shader == 0) {
        return false;
    }
    glShaderSource(shader, 1, &fragmentSource, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        glDeleteShader(shader);
        // Takes a pending error off the GL, so that a later glGetError check does not blame its
        // own calls for it.
        glGetError();
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The attached shader is only marked here and goes when the program is deleted.
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        glGetError();
        return false;
    }
    // Uniforms are set on the program in use, so it is bound for a moment. The units 0, 1 and 2
    // must match the order in which shadePlanes and drawPlanes bind the planes.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "planeY"), 0);
    glUniform1i(glGetUniformLocation(program, "planeU"), 1);
    glUniform1i(glGetUniformLocation(program, "planeV"), 2);
    glUseProgram(0);
    m_colourArgs = glGetUniformLocation(program, "colourArgs");
    m_alphaArgs = glGetUniformLocation(program, "alphaArgs");
    if (glGetError() != GL_NO_ERROR) {
        glDeleteProgram(program);
        return false;
    }
    m_program = program;
    return true;
}

// Needs the context that made the program to be current; once that context is gone, forget() is
// the call to use.
void YuvProgram::destroy() {
    if (m_program != 0) {
        glDeleteProgram(m_program);
    }
    m_program = 0;
}

// On success the program stays bound, and the caller has to unbind it before fixed-function
// drawing.
bool YuvProgram::use(zelUInt32 colorOp, zelUInt32 colorArg1, zelUInt32 colorArg2, zelUInt32 alphaOp,
                     zelUInt32 alphaArg1, zelUInt32 alphaArg2) {
    if (m_program == 0) {
        return false;
    }
    GLfloat colour[3];
    GLfloat alpha[3] = {0.0f, 0.0f, 0.0f}; // a disabled alpha operation passes the diffuse alpha
    argsOf(colorOp, colorArg1, colorArg2, colour);
    if (alphaOp != topDisable) {
        argsOf(alphaOp, alphaArg1, alphaArg2, alpha);
    }
    glUseProgram(m_program);
    glUniform3fv(m_colourArgs, 1, colour);
    glUniform3fv(m_alphaArgs, 1, alpha);
    return true;
}

// Takes pictures of at least 2 x 2 that fit a surface with four-byte pixels. A refusal here comes
// before anything is changed, so the surface keeps its former picture.
bool GLSurface::writeYuv420(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height) {
    if (m_gl.bytes != 4 || width <= 1 || height <= 1 || width > m_width || height > m_height ||
        !m_device.convertsPlanes() || !m_device.current()) {
        return false;
    }
    // Chroma sides are rounded up, so an odd surface side still has chroma for its last texel: a
    // width of 5 gets 3.
    const zelInt32 sizes[3][2] = {{m_width, m_height},
                                  {(m_width + 1) / 2, (m_height + 1) / 2},
                                  {(m_width + 1) / 2, (m_height + 1) / 2}};
    // Rows are packed to the byte; the default alignment of 4 would misread plane rows whose
    // length is not a multiple of four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The textures have the surface's size, not the picture's, so they are made once and later
    // pictures only overwrite their top left part.
    if (m_planes[0] == 0) {
        glGenTextures(3, m_planes);
        // Black where no picture comes: luma 16, chroma 128.
        for (int p = 0; p < 3; ++p) {
            const std::vector<zelUInt8> black(static_cast<size_t>(sizes[p][0]) *
                                                  static_cast<size_t>(sizes[p][1]),
                                              p == 0 ? 16 : 128);
            glBindTexture(GL_TEXTURE_2D, m_planes[p]);
            // The black filling has no gaps between rows, and a row length left from an earlier
            // upload would read past its end.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, sizes[p][0], sizes[p][1], 0, GL_LUMINANCE,
                         GL_UNSIGNED_BYTE, black.data());
            // There is only one level, and without this limit a mipmapping filter would find the
            // texture incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
    }
    const zelUInt8* sources[3] = {planes.y, planes.u, planes.v};
    const zelInt32 pitches[3] = {planes.yPitch, planes.uPitch, planes.vPitch};
    for (int p = 0; p < 3; ++p) {
        const zelInt32 w = p == 0 ? width : width / 2;
        const zelInt32 h = p == 0 ? height : height / 2;
        glBindTexture(GL_TEXTURE_2D, m_planes[p]);
        // GL counts the row length in pixels; at one byte per luminance pixel the pitch in bytes
        // is the same number.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[p]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, sources[p]);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        // Drops the planar state as well, so a half-uploaded picture is not drawn.
        deletePlanes();
        return false;
    }
    m_planar = true;
    // The colour texture no longer matches the planes; resolveColour converts them if a draw asks
    // for it.
    m_colourStale = true;
    return true;
}

// The caller's planes are not kept, so the picture is read back from the three textures, converted
// in memory and uploaded. This is slow, and the stale flag limits it to once per picture.
void GLSurface::resolveColour() {
    if (!m_planar || !m_colourStale || !m_device.current()) {
        return;
    }
    const zelInt32 cw = (m_width + 1) / 2;
    const zelInt32 ch = (m_height + 1) / 2;
    std::vector<zelUInt8> y(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    std::vector<zelUInt8> u(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    std::vector<zelUInt8> v(u.size());
    zelUInt8* targets[3] = {y.data(), u.data(), v.data()};
    // The vectors have no row padding. With an alignment of 4, a chroma row of 3 bytes would be
    // written as 4 and overrun them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (int p = 0; p < 3; ++p) {
        glBindTexture(GL_TEXTURE_2D, m_planes[p]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, targets[p]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    zelYuvPlanes planes;
    planes.y = y.data();
    planes.u = u.data();
    planes.v = v.data();
    planes.yPitch = m_width;
    planes.uPitch = cw;
    planes.vPitch = cw;
    m_pixels.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) *
                    static_cast<size_t>(m_gl.bytes));
    // The converter gets even sides, since each chroma sample covers two by two pixels: 7 x 5 is
    // converted as 6 x 4.
    zelYuv420ToBgra(planes, m_width & ~1, m_height & ~1, m_pixels.data(), m_width * m_gl.bytes);
    uploadPixels();
    m_colourStale = false;
}

void GLSurface::deletePlanes() {
    if (m_planes[0] != 0 && m_device.current()) {
        glDeleteTextures(3, m_planes);
    }
    // The names are cleared in any case; a zero in m_planes[0] is what makes the next writeYuv420
    // create textures again.
    m_planes[0] = m_planes[1] = m_planes[2] = 0;
    m_planar = false;
    m_colourStale = false;
}

// Returns false before touching any texture unit, so the caller can still set up the fixed stages.
bool GLDevice::shadePlanes(const StageState& stage) {
    if (!m_yuv.use(stage.colorOp, stage.colorArg1, stage.colorArg2, stage.alphaOp, stage.alphaArg1,
                   stage.alphaArg2)) {
        return false;
    }
    m_programInUse = true;
    const GLuint* planes = stage.texture->planeTextures();
    // Counts down so that unit 0 is the active one afterwards. applySampling acts on the texture
    // just bound, hence its place inside the loop.
    for (int p = 2; p >= 0; --p) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p));
        glBindTexture(GL_TEXTURE_2D, planes[p]);
        applySampling(stage);
    }
    return true;
}

} // namespace zel::gl

namespace zel::gl {

bool GLDevice::drawPlanes(GLSurface& surface, const zelDeviceRect& dest,
                          const zelDeviceRect& source) {
    // Selecting the texture for colour and alpha shows the picture alone and opaque, whatever the
    // diffuse colour.
    if (!m_yuv.use(topSelectArg1, taTexture, taTexture, topSelectArg1, taTexture, taTexture)) {
        return false;
    }
    beginCopy();
    const GLuint* planes = surface.planeTextures();
    for (int p = 2; p >= 0; --p) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p));
        glBindTexture(GL_TEXTURE_2D, planes[p]);
        // These settings belong to the texture objects and outlast the copy; shadePlanes sets its
        // stage's own again before a pipeline draw.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    copyQuad(dest, source, surface.width(), surface.height());
    endCopy();
    glUseProgram(0);
    // Keeps the flag in step with the GL, which has no program bound now.
    m_programInUse = false;
    return glGetError() == GL_NO_ERROR;
}

void GLDevice::warmPlanes() {
    if (!m_yuv.ready()) {
        return;
    }
    // Sides that are not powers of two, as a movie's mostly are: a sampler of either kind is
    // built apart.
    constexpr zelInt32 side = 6;
    // Four-byte pixels are needed here, as writeYuv420 refuses other formats.
    GLSurface surface(*this, side, side, rgbFormat(32, 0, 0xFF0000, 0xFF00, 0xFF));
    // The luma is 6 x 6 bytes and the chroma 3 x 3, all black; one chroma buffer can serve both U
    // and V because they are only read.
    const std::vector<zelUInt8> luma(side * side, 16);
    const std::vector<zelUInt8> chroma((side / 2) * (side / 2), 128);
    zelYuvPlanes planes;
    planes.y = luma.data();
    planes.u = chroma.data();
    planes.v = chroma.data();
    planes.yPitch = side;
    planes.uPitch = side / 2;
    planes.vPitch = side / 2;
    if (!surface.writeYuv420(planes, side, side)) {
        glGetError();
        return;
    }
    const zelDeviceRect rect{0, 0, side, side};
    drawPlanes(surface, rect, rect);
    // The push saves the clear colour and the scissor switch, which the pop restores. With the
    // scissor test left on, the clear could miss part of the test picture.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
    glGetError();
}

} // namespace zel::gl
