// Built without line information (-g0): the DLL's export table names this
// procedure, so a leak made here is known by its procedure alone, and a leak
// whose first known frame has no line is not reported.
namespace {
void* volatile g_sink = nullptr;
}

extern "C" __declspec(dllexport) void LeakDllLeakWithoutLines() { g_sink = new char[19]; }
