// Fuzzes vantrel_update_call: every input must produce one compact JSON object with exactly
// one member. At start the fuzzer moves itself into a fake installation (a copy of itself in
// an image's usr/bin, APPIMAGE set, a manifest and a package) and adds seed requests for that
// package, so that mutations reach locating, locking, verifying and the manifest comparison.
#include <vantrel/updater.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = "/tmp/vantrel-update-fuzz";

std::string manifest(const char* version, const char* architecture = "x64") {
    return std::string("<?xml version=\"1.0\"?><package><metadata><id>vantrel</id><version>") + version +
           "</version><os>linux</os><machineArchitecture>" + architecture +
           "</machineArchitecture></metadata></package>";
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string hashOf(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    char out[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// A package the installation refuses at the last step of the manifest comparison: it is for
// another machine architecture, which no request can change (a display version can be made to
// match), so that no input can replace anything or end the process.
std::string buildPackage(const fs::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    static const std::string nuspec = manifest("1.3.0", "arm64");
    static const std::string image = "#!/bin/sh\nexit 0\n";
    zip_file_add(z, "vantrel.nuspec", zip_source_buffer(z, nuspec.data(), nuspec.size(), 0), 0);
    zip_file_add(z, "Vantrel.AppImage", zip_source_buffer(z, image.data(), image.size(), 0), 0);
    zip_close(z);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path bin = kRoot / "mount/usr/bin";
    if (self.parent_path() == bin) return 0;

    fs::remove_all(kRoot);
    write(kRoot / "apps/Vantrel.AppImage", "#!/bin/sh\nexit 0\n");
    write(bin / "sq.version", manifest("1.2.3"));
    fs::copy_file(self, bin / "fuzzer");
    std::string pkg = buildPackage(kRoot / "p.nupkg");
    nlohmann::json release = {{"displayVersion", "1.3.0"},
                              {"artifact", {{"byteLength", pkg.size()}, {"sha256", hashOf(pkg)}}}};
    int n = 0;
    for (const char* method : {"identity", "prepare", "install", "remove"})
        write(kRoot / "seeds" / std::to_string(n++),
              nlohmann::json{{"method", method}, {"release", release}, {"path", (kRoot / "p.nupkg").string()}}.dump());

    setenv("APPIMAGE", (kRoot / "apps/Vantrel.AppImage").c_str(), 1);
    std::vector<std::string> args(*argv, *argv + *argc);
    args[0] = (bin / "fuzzer").string();
    args.push_back((kRoot / "seeds").string());
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    std::perror("execv");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string request(reinterpret_cast<const char*>(data), size);
    char* response = vantrel_update_call(request.c_str());
    if (!response) std::abort();
    std::string text = response;
    vantrel_update_free(response);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1 || parsed.dump() != text) {
        std::fprintf(stderr, "bad response: %s\n", text.c_str());
        std::abort();
    }
    auto only = parsed.begin();
    if (only.key() != "result" && !(only.key() == "error" && only.value().is_string())) std::abort();
    return 0;
}
