#include "quor_app/package/read.hpp"

#include <system_error>

#include "quor_base/file.hpp"

namespace quor_app {

Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path) {
  // The size before the read tells a file that was too large from one that grew while it was
  // read; where it cannot be asked, the read itself gives the reason.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  const std::string exceeds = path.string() + ": resource exceeds viewer limit (larger than " +
                              quor_base::file::size_text(viewer_limit) + ")";
  if (!error && size > viewer_limit) return fail(exceeds);
  auto bytes = quor_base::file::read(path, viewer_limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind() == quor_base::file::Error::Kind::too_large) {
    return fail(error ? exceeds : path.string() + ": resource grew beyond viewer limit");
  }
  return fail(path.string() + ": " + bytes.error().message());
}

}  // namespace quor_app
