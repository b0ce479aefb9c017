/*
 * Resolves an output folder against a root it must lie in and writes single files into such a
 * folder, turning failures into messages that mostly name the path concerned.
 */
#include "quor_app/trials/audit/evidence_folder.hpp"

#include <system_error>

#include "quor_base/save.hpp"

namespace quor_app::evidence_folder {

namespace fs = std::filesystem;
using quor_base::save::FreshFile;

Result<fs::path> path(const fs::path& directory, const fs::path& local, std::string_view outside) {
  std::error_code error;
  const fs::path root = fs::canonical(local, error);
  if (error) return fail(local.string() + ": " + error.message());
  // Only the parent is resolved, so the last component need not exist yet. A bare name such as
  // run1 has no parent path and fails here; out/run1 goes on to the check against the root.
  if (!directory.has_parent_path()) return fail("audit parent absent");
  const auto parent = FreshFile::inside(root, directory.parent_path());
  if (!parent) return fail(directory.parent_path().string() + ": " + parent.error().error.message());
  if (!*parent) return fail(outside);
  return **parent / directory.filename();
}

Result<> write(const fs::path& directory, const fs::path& name, std::string_view bytes) {
  auto file = FreshFile::create(directory, directory, name);
  if (!file) return fail((directory / name).string() + ": " + file.error().error.message());
  if (auto written = file->append(bytes); !written) return fail(file->path().string() + ": " + written.error().message());
  return {};
}

}  // namespace quor_app::evidence_folder
