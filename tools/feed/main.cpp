// vantrel-feed: tools for publishing the signed update feed.
//   vantrel-feed keygen DIR                              new key: DIR/feed-key.pem (0600), DIR/feed-key.pub
//   vantrel-feed payload DESCRIPTION_JSON                payload text built from release descriptions
//   vantrel-feed sign --key PEM --key-id ID PAYLOAD      envelope JSON over exactly the payload bytes
//   vantrel-feed digest FILE                             "<sha256> <byte length>"
//   vantrel-feed public-key PEM                          the Base64 public key of a private key
#include "feed_signing.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int usage() {
    std::cerr << "usage: vantrel-feed keygen DIR\n"
                 "       vantrel-feed payload DESCRIPTION_JSON\n"
                 "       vantrel-feed sign --key PEM --key-id ID PAYLOAD_FILE\n"
                 "       vantrel-feed digest FILE\n"
                 "       vantrel-feed public-key PEM\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    try {
        const std::string& command = args[0];
        if (command == "keygen" && args.size() == 2) {
            std::cout << vantrel::feed::writeKeyFiles(args[1]).publicBase64 << "\n";
            return 0;
        }
        if (command == "payload" && args.size() == 2) {
            const std::filesystem::path description = args[1];
            const auto json = nlohmann::ordered_json::parse(readFile(args[1]));
            std::cout << vantrel::feed::buildPayload(json, description.parent_path()) << "\n";
            return 0;
        }
        if (command == "sign") {
            std::string key, keyId, payload;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--key" && i + 1 < args.size()) key = args[++i];
                else if (args[i] == "--key-id" && i + 1 < args.size()) keyId = args[++i];
                else if (payload.empty()) payload = args[i];
                else return usage();
            }
            if (key.empty() || keyId.empty() || payload.empty()) return usage();
            std::cout << vantrel::feed::envelope(readFile(key), keyId, readFile(payload)) << "\n";
            return 0;
        }
        if (command == "digest" && args.size() == 2) {
            const auto digest = vantrel::feed::digestFile(args[1]);
            std::cout << digest.sha256 << " " << digest.byteLength << "\n";
            return 0;
        }
        if (command == "public-key" && args.size() == 2) {
            std::cout << vantrel::feed::publicKeyOf(readFile(args[1])) << "\n";
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "vantrel-feed: " << e.what() << "\n";
        return 1;
    }
}
