/*
 * Creates a uniquely named folder, fills it on request and deletes it with the owning object. The
 * helpers join their argument to the stored path, so it must be relative: an absolute one would
 * replace that path.
 */
#include "quor_fixtures/core/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <string>

#include "quor_base/assert.hpp"

namespace quor_fixtures {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& base) {
  std::string pattern = (base / "quor-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a mutable buffer.
  const char* made = ::mkdtemp(pattern.data());
  QUOR_ASSERT(made != nullptr);
  path_ = made;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view contents) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  QUOR_ASSERT(out.good());
  return full;
}

fs::path TempDir::folder(const fs::path& relative) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full);
  return full;
}

}  // namespace quor_fixtures
