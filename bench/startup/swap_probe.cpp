// Preloaded into a program by the start-up and idle benchmarks: notes the CLOCK_MONOTONIC time of
// each of the first buffer swaps (one line of seconds per swap) in the file named by
// VANTREL_SWAP_LOG, so that frames are counted without changing the program. VANTREL_SWAP_LIMIT
// raises the number of swaps noted (400 by default). Only the OpenGL path swaps buffers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using SwapFn = void (*)(void*, unsigned long);
std::atomic<int> swaps{0};

int maxSwaps() {
    static const int limit = [] {
        const char* text = std::getenv("VANTREL_SWAP_LIMIT");
        const int n = text ? std::atoi(text) : 0;
        return n > 0 ? n : 400;
    }();
    return limit;
}

void note() {
    const int n = swaps.fetch_add(1, std::memory_order_relaxed);
    if (n >= maxSwaps()) return;
    static const int fd = [] {
        const char* path = std::getenv("VANTREL_SWAP_LOG");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[48];
    const int len = std::snprintf(line, sizeof line, "%ld.%09ld\n", static_cast<long>(t.tv_sec), t.tv_nsec);
    [[maybe_unused]] auto written = ::write(fd, line, static_cast<size_t>(len));
}

}  // namespace

extern "C" void glXSwapBuffers(void* display, unsigned long drawable) {
    static const auto real = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (real) real(display, drawable);
    note();  // after the swap: the frame has been handed to the X server
}
