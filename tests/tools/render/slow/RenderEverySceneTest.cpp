// `kemrotool render` over every scene file of the project at several times, each through the
// whole drawing path under the sanitizers.

#include "../RenderTool.h"

namespace {

using namespace render_test;

// Every scene file renders at several times: exit code 0, nothing on standard error (no
// engine error, no warning), a picture of the size printed.
TEST(RenderFixtures, RendersEverySceneFileAtSeveralTimes) {
    const char* files[] = {
        "audio_nodes",     "commands_nodes",    "commands_routes", "face_body",
        "geometry2d",      "grouping3d",        "interpolators2d", "interpolators3d",
        "later_nodes",     "layers_composite",  "media_asp_video", "media_images_2d",
        "media_png_3d",    "media_video_audio", "meshes3d",        "primitives3d",
        "quant2d",         "script_basic",      "script_control",  "sensors2d",
        "sensors3d",       "shapes2d",          "terrain_extrusion3d", "text_layout_form",
        "use_routes_mf"};
    for (const char* file : files) {
        for (const long ms : {0L, 700L, 2500L}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(ms));
            const Image image = render(file, ms);
            EXPECT_FALSE(image.empty());
        }
    }
}

} // namespace
