/*
 * Builds the JSON release object that the update tests publish, with fixed metadata and one
 * artifact whose sha256 and byteLength are computed from packageBytes, so a package with exactly
 * those bytes matches it. Only the id, the version and the artifact path change between calls.
 */
#pragma once
// The release object the update tests publish: enabled, fully rolled out, one signed package.
#include "data/models.h"
#include "update/update_models.h"

#include <string>

namespace vantrel::test {

inline Json releaseJson(const std::string& id, const std::string& version, const std::string& packagePath,
                        const std::string& packageBytes) {
    Json r = Json::object();
    r["releaseId"] = id;
    r["applicationId"] = "vantrel";
    r["displayVersion"] = version;
    r["build"] = 12;
    r["minimumOs"] = "5.10";
    r["notes"] = "Faster connections.";
    r["enabled"] = true;
    r["rolloutPercentage"] = 100;
    Json artifact = Json::object();
    artifact["relativePath"] = packagePath;
    artifact["sha256"] = sha256Hex(packageBytes);
    artifact["byteLength"] = packageBytes.size();
    artifact["format"] = "nupkg";
    artifact["expectedSigner"] = "Vantrel Publisher";
    r["artifact"] = artifact;
    return r;
}

}  // namespace vantrel::test
