#pragma once

#include <filesystem>
#include <string_view>

#include "quor_app/core/result.hpp"

// Where the GPU audits leave their evidence: a folder of its own below the ignored data folder,
// holding files each written once.
namespace quor_app::evidence_folder {

// The folder `directory` names, once its parent is known to lie inside the canonical `local`;
// the folder itself is not made here. "{local}: {error}" when `local` cannot be made canonical,
// "audit parent absent" for a bare name, "{parent}: {error}" when the parent cannot be, and
// `outside` when it lies outside `local`.
[[nodiscard]] Result<std::filesystem::path> path(const std::filesystem::path& directory, const std::filesystem::path& local,
                                                 std::string_view outside);

// `bytes` as the new file `name` in `directory` (one already there is refused): "{path}: {error}".
[[nodiscard]] Result<> write(const std::filesystem::path& directory, const std::filesystem::path& name, std::string_view bytes);

}  // namespace quor_app::evidence_folder
