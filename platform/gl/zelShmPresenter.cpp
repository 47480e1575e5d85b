/*
 * Shows finished GL frames in an X11 window through memory shared with the X server. open makes a
 * connection of its own, checks that server and window suit, and allocates a first image. For each
 * frame, present fits the image to the size, reads the back buffer into it top-down and ends in
 * showAgain, which has the server copy it to the window and waits until that is done. takeExposed
 * drains the connection's events, so the caller learns when to call showAgain without drawing
 * anew. present needs a current GL context; showAgain and takeExposed do not.
 */
#include "platform/gl/zelShmPresenter.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif

namespace zel::gl {

namespace {

// Looks for the name as a whole word in the space-separated list, since one extension's name can
// be the start of another's: GL_EXT_texture is also found inside GL_EXT_texture3D and must not
// count there.
bool hasExtension(const char* name) {
    const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (list == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

// The visual's description, when the connection's screens have it.
const xcb_visualtype_t* findVisual(xcb_connection_t* connection, xcb_visualid_t id,
                                   zelUInt8& depth) {
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
         screen.rem > 0; xcb_screen_next(&screen)) {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen.data); d.rem > 0;
             xcb_depth_next(&d)) {
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
                 xcb_visualtype_next(&v)) {
                if (v.data->visual_id == id) {
                    // Written only on a match, so the caller's depth keeps its value when the
                    // visual is not found.
                    depth = d.data->depth;
                    // Points into the connection's set-up data, which xcb owns: it must not be
                    // freed and ends with the connection.
                    return v.data;
                }
            }
        }
    }
    return nullptr;
}

// Whether the server keeps pixels of this depth in 32-bit little-endian words.
bool thirtyTwoBitPixels(xcb_connection_t* connection, zelUInt8 depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0;
         xcb_format_next(&f)) {
        // Depth and storage size differ: pixels of depth 24 may be stored in 24 or 32 bits, and
        // only the latter match the four bytes per pixel used here.
        if (f.data->depth == depth)
            return f.data->bits_per_pixel == 32;
    }
    return false;
}

} // namespace

// segment, memory, width and height describe one image: ensureImage sets them together and
// dropImage clears them together.
struct ShmPresenter::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    zelUInt8 depth = 0;
    xcb_shm_seg_t segment = 0;
    void* memory = nullptr;
    int width = 0;
    int height = 0;
    bool holdsFrame = false; // the memory holds a frame presented at its size
    int invertKnown = -1;    // whether the GL reads rows top-down on request; -1 until asked
    // Scratch space for the frame as the GL delivers it, bottom row first; kept between frames to
    // save allocating it again.
    std::vector<unsigned char> rows;
};

std::unique_ptr<ShmPresenter> ShmPresenter::open(const char* displayName, unsigned long window) {
    if (window == 0)
        return nullptr;
    xcb_connection_t* connection = xcb_connect(displayName, nullptr);
    // xcb_connect hands back a connection object even when it fails, and that object still has to
    // be disconnected.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr)
            xcb_disconnect(connection);
        return nullptr;
    }
    // From here the presenter owns the connection, so each early return below cleans up through
    // its destructor.
    std::unique_ptr<ShmPresenter> presenter(new ShmPresenter());
    presenter->m_state = std::make_unique<State>();
    State& s = *presenter->m_state;
    s.connection = connection;
    s.window = static_cast<xcb_window_t>(window);
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    const bool shared = version != nullptr;
    std::free(version);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, s.window), nullptr);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, s.window), nullptr);
    const xcb_visualtype_t* visual =
        attributes != nullptr ? findVisual(connection, attributes->visual, s.depth) : nullptr;
    // The frame is read as bytes B, G, R, A, which a little-endian word holds as 0xAARRGGBB. The
    // masks, byte order and 32-bit storage checked here are what let it be shown without
    // conversion.
    const bool fits = shared && geometry != nullptr && visual != nullptr &&
                      visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                      visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                      visual->blue_mask == 0xFF && geometry->depth == s.depth &&
                      thirtyTwoBitPixels(connection, s.depth);
    const int width = geometry != nullptr ? geometry->width : 1;
    const int height = geometry != nullptr ? geometry->height : 1;
    std::free(attributes);
    std::free(geometry);
    if (!fits)
        return nullptr;
    // This connection's own interest in the window: whenever the server drops some of its
    // content, the frame is shown again.
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, s.window, XCB_CW_EVENT_MASK, &events);
    s.gc = xcb_generate_id(connection);
    // The context is made for the window and so has its depth, which the server requires of an
    // image put with it.
    xcb_create_gc(connection, s.gc, s.window, 0, nullptr);
    // A first image proves the memory can be shared with this server.
    if (!presenter->ensureImage(width > 0 ? width : 1, height > 0 ? height : 1))
        return nullptr;
    return presenter;
}

ShmPresenter::~ShmPresenter() {
    if (!m_state)
        return;
    // The image goes first, because detaching it needs the connection that is closed last.
    dropImage();
    if (m_state->gc != 0)
        xcb_free_gc(m_state->connection, m_state->gc);
    xcb_disconnect(m_state->connection);
}

void ShmPresenter::dropImage() {
    State& s = *m_state;
    if (s.segment != 0) {
        xcb_shm_detach(s.connection, s.segment);
        s.segment = 0;
    }
    if (s.memory != nullptr) {
        shmdt(s.memory);
        s.memory = nullptr;
    }
    s.width = 0;
    s.height = 0;
    // Without this, showAgain would send a segment that no longer exists.
    s.holdsFrame = false;
}

// Keeps the image while the size stays the same; a new size gets a new segment and loses the old
// frame. A 640 x 480 image takes 640 * 480 * 4 = 1228800 bytes.
bool ShmPresenter::ensureImage(int width, int height) {
    State& s = *m_state;
    if (s.memory != nullptr && s.width == width && s.height == height)
        return true;
    dropImage();
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* memory = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null. The segment is removed at once, as it would
    // otherwise outlive the process.
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    // The checked request waits for the server's answer, so the server has attached before the
    // segment is marked for removal below.
    const xcb_shm_seg_t segment = xcb_generate_id(s.connection);
    xcb_generic_error_t* error = xcb_request_check(
        s.connection, xcb_shm_attach_checked(s.connection, segment, static_cast<zelUInt32>(id), 0));
    // The segment goes once both sides let go of it, however the process ends.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
        std::free(error);
        shmdt(memory);
        return false;
    }
    // Stored only after everything has succeeded; after a failure the state stays as empty as
    // dropImage left it.
    s.segment = segment;
    s.memory = memory;
    s.width = width;
    s.height = height;
    return true;
}

bool ShmPresenter::present(int width, int height) {
    if (!m_state || width <= 0 || height <= 0 || !ensureImage(width, height))
        return false;
    State& s = *m_state;
    // Asked at the first frame rather than in open, because the extension list can only be read
    // with a GL context current.
    if (s.invertKnown < 0)
        s.invertKnown = hasExtension("GL_MESA_pack_invert") ? 1 : 0;
    // Four-byte pixels make each row a multiple of four, so no padding is added and rowBytes is
    // exact.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    auto* image = static_cast<unsigned char*>(s.memory);
    if (s.invertKnown == 1) {
        // Rows top-down, straight into the shared image.
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, image);
        // Switched off again, or later reads in this context would come out upside down.
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    } else {
        // The GL's first row is the bottom one, so the loop copies in reverse: with a height of 3,
        // image rows 0, 1 and 2 come from rows 2, 1 and 0.
        s.rows.resize(rowBytes * static_cast<std::size_t>(height));
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, s.rows.data());
        for (int y = 0; y < height; ++y)
            std::memcpy(image + static_cast<std::size_t>(y) * rowBytes,
                        s.rows.data() + static_cast<std::size_t>(height - 1 - y) * rowBytes,
                        rowBytes);
    }
    if (glGetError() != GL_NO_ERROR)
        return false;
    // Set before showAgain, which refuses to show an image without a frame.
    s.holdsFrame = true;
    return showAgain();
}

// Empties the queue without waiting and folds all the events into one answer, so a burst of
// exposures costs the caller one redisplay.
bool ShmPresenter::takeExposed() {
    if (!m_state)
        return false;
    bool exposed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_state->connection)) {
        // The top bit only marks events sent by another client; masking it lets those compare
        // equal too.
        const zelUInt8 type = event->response_type & 0x7F;
        exposed = exposed || type == XCB_EXPOSE || type == XCB_MAP_NOTIFY ||
                  type == XCB_CONFIGURE_NOTIFY;
        std::free(event);
    }
    return exposed;
}

bool ShmPresenter::showAgain() {
    if (!m_state || !m_state->holdsFrame)
        return false;
    State& s = *m_state;
    // The X protocol carries image sizes in 16 bits.
    const auto w = static_cast<zelUInt16>(s.width);
    const auto h = static_cast<zelUInt16>(s.height);
    // Checked: the reply to the check comes once the server has copied the picture, so the next
    // frame may write into the same memory; a window gone meanwhile is an error here, no more.
    xcb_generic_error_t* error = xcb_request_check(
        s.connection,
        xcb_shm_put_image_checked(s.connection, s.window, s.gc, w, h, 0, 0, w, h, 0, 0, s.depth,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, 0, s.segment, 0));
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    // A broken connection can leave the check above without an error to return, so it is asked
    // about separately.
    return xcb_connection_has_error(s.connection) == 0;
}

} // namespace zel::gl
