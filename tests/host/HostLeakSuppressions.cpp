// Libraries Qt loads keep caches to the end of the process on purpose: fontconfig's pattern
// cache and libdbus's connection data are no leaks of the program's.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
