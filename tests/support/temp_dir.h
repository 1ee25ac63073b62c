#pragma once
#include <QString>
#include <filesystem>

namespace vantrel::test {

/// A fresh private directory removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }
    QString qpath() const { return QString::fromStdString(_path.string()); }
    std::filesystem::path operator/(const std::string& name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

/// Source and build folders, as CTest passes them.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

}  // namespace vantrel::test
