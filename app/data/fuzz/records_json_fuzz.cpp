// Fuzz entry for the JSON readers of the records, as the store reads them back: the input is
// JSON text, and the document and each of its members (or elements) go to every reader. A
// reader either gives a record or fails the way it promises (User and ProxySettings with
// std::invalid_argument, the others with nothing); a record read once must survive writing and
// reading again unchanged. Date-time texts go through the ISO reader and back the same way.
#include "data/models.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using vantrel::Json;

void require(bool condition) {
    if (!condition) std::abort();
}

void readUser(const Json& json) {
    try {
        const vantrel::User user = vantrel::User::fromJson(json);
        const Json written = user.toJson();
        require(vantrel::User::fromJson(written).toJson() == written);
    } catch (const std::invalid_argument&) {}
}

void readSettings(const Json& json) {
    try {
        const vantrel::ProxySettings settings = vantrel::ProxySettings::fromJson(json);
        const Json written = settings.toJson();
        require(vantrel::ProxySettings::fromJson(written).toJson() == written);
    } catch (const std::invalid_argument&) {}
}

void readTarget(const Json& json) {
    const vantrel::TargetPtr target = vantrel::Target::fromJson(json);
    if (!target) return;
    const Json written = target->toJson();
    const vantrel::TargetPtr again = vantrel::Target::fromJson(written);
    require(again && again->toJson() == written);
}

void readWorkspace(const Json& json) {
    const auto workspace = vantrel::Workspace::fromJson(json);
    if (workspace) require(json.is_object() && json["id"] == workspace->id && json["name"] == workspace->name);
}

void readTime(const Json& json) {
    if (!json.is_string()) return;
    const auto time = vantrel::parseIso(json.get<std::string>());
    if (!time) return;
    const std::string written = vantrel::toLocalIso(*time);
    // Four digits hold the years 0 to 9999; an offset may carry a time just beyond them.
    if (written.size() != 26 || written[0] < '0' || written[0] > '9') return;
    // The text, not the time: in an hour that a zone's clocks pass twice, the text names both.
    const auto again = vantrel::parseIso(written);
    require(again && vantrel::toLocalIso(*again) == written);
}

void readAll(const Json& json) {
    readUser(json);
    readSettings(json);
    readTarget(json);
    readWorkspace(json);
    readTime(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json json = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    readAll(json);
    if (json.is_structured())
        for (const auto& member : json) readAll(member);
    return 0;
}
