// The address sanitizer's settings for every fuzz target; ASAN_OPTIONS still overrides them.
//
// Freed memory waits in a quarantine before it is handed out again, so that a use after free
// finds it poisoned. With the default quarantine of 256 MB, a target that runs thousands of
// inputs a second allocates every block on memory it has not touched for a long time: out of
// the caches and, as often as not, behind a page fault. On the virtual machines the fuzzers run
// on that cost a third to two thirds of the time of an input, more than the parsing. 16 MB
// holds what hundreds of inputs free, so a use after free within one input, or across a few
// inputs of a target that keeps state, is still caught.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
