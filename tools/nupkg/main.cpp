// vantrel-nupkg: builds update packages and installation manifests.
//   vantrel-nupkg pack --id ID --version V [--os OS] [--arch ARCH] --appimage FILE [--entry NAME] --output OUT
//   vantrel-nupkg manifest --id ID --version V [--os OS] [--arch ARCH]     (writes to stdout)
#include "nupkg_writer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: vantrel-nupkg pack --id ID --version V [--os OS] [--arch ARCH] --appimage FILE "
                 "[--entry NAME] --output OUT\n"
                 "       vantrel-nupkg manifest --id ID --version V [--os OS] [--arch ARCH]\n";
    return 2;
}

}  // namespace

// After the command, arguments must come in "--name value" pairs. A bare word or a trailing flag
// without a value gives exit code 2. A repeated flag keeps its last value.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::map<std::string, std::string> opts;
    for (int i = 2; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return usage();
        opts[argv[i] + 2] = argv[i + 1];
    }
    // Unknown names are rejected for both commands. Names that only pack uses are accepted and
    // ignored by manifest.
    static const char* known[] = {"id", "version", "os", "arch", "appimage", "entry", "output"};
    for (const auto& [k, v] : opts)
        if (std::find(std::begin(known), std::end(known), k) == std::end(known)) return usage();
    if (!opts.count("id") || !opts.count("version")) return usage();

    vantrel::nupkg::ManifestFields fields;
    fields.id = opts["id"];
    fields.version = opts["version"];
    // Without --os or --arch, the ManifestFields defaults remain.
    if (opts.count("os")) fields.os = opts["os"];
    if (opts.count("arch")) fields.machineArchitecture = opts["arch"];

    try {
        if (command == "manifest") {
            std::cout << vantrel::nupkg::manifestXml(fields);
            return 0;
        }
        if (command != "pack" || !opts.count("appimage") || !opts.count("output")) return usage();
        // The single archive entry defaults to "<id>.AppImage": id "Vantrel" gives
        // "Vantrel.AppImage".
        std::string entry = opts.count("entry") ? opts["entry"] : fields.id + ".AppImage";
        vantrel::nupkg::writePackage(opts["output"], fields, {{entry, std::filesystem::path(opts["appimage"]), {}}});
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vantrel-nupkg: " << e.what() << "\n";
        return 1;
    }
}
