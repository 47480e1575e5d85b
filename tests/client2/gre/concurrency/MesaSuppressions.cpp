// The software rasteriser synchronises its own worker threads in ways the thread sanitizer cannot
// follow; the engine's own threads are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libgallium*\n"
           "race:swrast_dri.so\n"
           "race:libgallium*\n";
}
