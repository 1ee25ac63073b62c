/*
 * Builds manifest XML with pugixml and ZIP packages with libzip. writePackage writes the archive
 * to "<output>.partial", puts the manifest first and the entries after it in order, and renames
 * the result onto output only after zip_close succeeds. On any failure the archive is discarded
 * and the partial file removed, then the error is thrown.
 */
#include "nupkg_writer.h"

#include <pugixml.hpp>
#include <zip.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vantrel::nupkg {

std::string manifestXml(const ManifestFields& f) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto package = doc.append_child("package");
    auto metadata = package.append_child("metadata");
    // An empty value leaves out the element entirely, so clearing title in ManifestFields drops
    // <title>.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) metadata.append_child(name).text().set(value.c_str());
    };
    add("id", f.id);
    add("version", f.version);
    add("title", f.title);
    add("description", f.description);
    add("authors", "Vantrel");
    add("os", f.os);
    add("machineArchitecture", f.machineArchitecture);
    std::ostringstream out;
    // The XML is saved in UTF-8 with two-space indentation after the declaration.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void writePackage(const fs::path& output, const ManifestFields& manifest, const std::vector<Entry>& entries) {
    // "app.nupkg" becomes "app.nupkg.partial". A leftover partial file from an earlier run is
    // removed first.
    fs::path partial = output;
    partial += ".partial";
    fs::remove(partial);
    int err = 0;
    zip_t* zip = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("cannot create " + partial.string());
    // The libzip message is read before zip_discard frees the archive. Discarding writes nothing,
    // and the partial file is then deleted.
    auto fail = [&](const std::string& what) {
        std::string message = what + ": " + zip_strerror(zip);
        zip_discard(zip);
        fs::remove(partial);
        throw std::runtime_error(message);
    };
    // zip_source_buffer does not copy: keep the texts alive until zip_close.
    std::vector<std::string> texts;
    // After this reserve, emplace_back never reallocates, so short strings kept inline do not move
    // and each buffer handed to libzip stays valid. The count is the manifest plus at most one per
    // entry.
    texts.reserve(entries.size() + 1);
    auto addBytes = [&](const std::string& name, const std::string& bytes) {
        const std::string& kept = texts.emplace_back(bytes);
        zip_source_t* src = zip_source_buffer(zip, kept.data(), kept.size(), 0);
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            fail("cannot add " + name);
        }
    };
    addBytes((manifest.id.empty() ? std::string("package") : manifest.id) + ".nuspec", manifestXml(manifest));
    for (const Entry& e : entries) {
        if (!e.file) {
            addBytes(e.name, e.data);
            continue;
        }
        // A file source's contents are read when zip_close writes the archive, so read errors show
        // up there.
        zip_source_t* src = zip_source_file(zip, e.file->c_str(), 0, -1);
        if (!src || zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            fail("cannot add " + e.file->string());
        }
    }
    if (zip_close(zip) != 0) fail("cannot write " + partial.string());
    // Runs only after a successful close, so output never holds an incomplete archive.
    fs::rename(partial, output);
}

}  // namespace vantrel::nupkg
