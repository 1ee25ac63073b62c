// Stands in for the application inside a fake installation: it is copied into the image's
// usr/bin, loads the library by path and makes one call. Everything comes through the
// environment so that the command line stays free for start-up hook arguments:
//   PROBE_LIB      library path
//   PROBE_MODE     "call" (default) or "bootstrap"
//   PROBE_REQUEST  request text for "call"
//   PROBE_DROP_DAC when set, drops the file-permission overrides of root first, so that a
//                  read-only directory is read-only for this process too.
// It prints the response (or "returned") and exits with status 10, so that status 0 means
// the library ended the process.
#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool dropDacOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main() {
    const char* lib = std::getenv("PROBE_LIB");
    const char* mode = std::getenv("PROBE_MODE");
    if (!lib) return 2;
    if (std::getenv("PROBE_DROP_DAC") && !dropDacOverride()) return 3;
    void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 4;
    }
    if (mode && std::strcmp(mode, "bootstrap") == 0) {
        auto bootstrap = reinterpret_cast<void (*)()>(dlsym(handle, "vantrel_update_bootstrap"));
        if (!bootstrap) return 5;
        bootstrap();
        std::printf("returned");
        return 10;
    }
    auto call = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "vantrel_update_call"));
    auto release = reinterpret_cast<void (*)(char*)>(dlsym(handle, "vantrel_update_free"));
    if (!call || !release) return 5;
    const char* request = std::getenv("PROBE_REQUEST");
    std::fflush(stdout);
    char* response = call(request ? request : "");
    std::printf("%s", response);
    release(response);
    return 10;
}
