// A stand-in for the native updater library that appends every request it is given, one per
// line, to the file named by VANTREL_RECORDED_REQUESTS and accepts it. It shows what the
// adapter sends, which the real library's answers do not tell apart.
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" __attribute__((visibility("default"))) char* vantrel_update_call(const char* request) {
    if (const char* file = std::getenv("VANTREL_RECORDED_REQUESTS"))
        std::ofstream(file, std::ios::app) << request << "\n";
    return strdup("{\"result\":{}}");
}

extern "C" __attribute__((visibility("default"))) void vantrel_update_free(char* response) { std::free(response); }
