// The library's only exported symbols.
#include "call.h"
#include "failure.h"

#include <vantrel/updater.h>

#include <cstdlib>
#include <cstring>

namespace {
// Returned when even the response cannot be allocated; vantrel_update_free knows it.
char kOutOfMemory[] = R"({"error":"Native updater failed safely."})";
}  // namespace

extern "C" __attribute__((visibility("default"))) char* vantrel_update_call(const char* request) {
    try {
        std::string response = vantrel::updater::handleCall(request);
        char* out = static_cast<char*>(std::malloc(response.size() + 1));
        // The static text is returned when allocation fails; vantrel_update_free recognises it and
        // does not pass it to free.
        if (!out) return kOutOfMemory;
        std::memcpy(out, response.c_str(), response.size() + 1);
        return out;
    } catch (...) {
        vantrel::updater::logWarning("vantrel_update_call", "out of memory");
        return kOutOfMemory;
    }
}

extern "C" __attribute__((visibility("default"))) void vantrel_update_free(char* response) {
    // The static buffer must never reach free; null goes to free, which ignores it.
    if (response != kOutOfMemory) std::free(response);
}

extern "C" __attribute__((visibility("default"))) void vantrel_update_bootstrap(void) { vantrel::updater::bootstrap(); }
