#pragma once

#include <filesystem>
#include <string_view>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Tests build small installations, settings folders and Steam layouts in it.
namespace quor_fixtures {

class TempDir {
 public:
  TempDir();
  // Under `base` instead: a memory-backed folder keeps tests that flush files to the disk fast.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes `contents` to path()/relative, creating the folders on the way; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;
  // Creates path()/relative and its parents; returns the full path.
  std::filesystem::path folder(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quor_fixtures
