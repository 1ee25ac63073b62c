#pragma once
// Writes update packages and installation manifests.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::nupkg {

/// The identifying fields of a manifest; an empty field is left out of the document.
struct ManifestFields {
    std::string id;
    std::string version;
    std::string os = "linux";
    std::string machineArchitecture = "x64";
    std::string title = "Vantrel";
    std::string description = "Vantrel desktop client";
};

/// The manifest document, used both as a package's ".nuspec" and as the installed "sq.version".
std::string manifestXml(const ManifestFields& fields);

/// One archive entry, from a file or from bytes.
struct Entry {
    std::string name;
    std::optional<std::filesystem::path> file;
    std::string data;
};

/// Writes a ZIP with "<id>.nuspec" (or "package.nuspec" without an id) followed by `entries`.
/// Throws std::runtime_error on failure; never leaves a partial file at `output`.
void writePackage(const std::filesystem::path& output, const ManifestFields& manifest,
                  const std::vector<Entry>& entries);

}  // namespace vantrel::nupkg
