// Built without line information (-g0): an allocation here has no line to
// report, and a leak whose first known frame has none is not reported.
#include <cstddef>

[[gnu::noinline]] void* AllocateWithoutLines() { return new char[13]; }
