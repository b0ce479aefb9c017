/*
 * Hands back the error side of the expected with a fixed message, whatever the run did.
 */
#include "quor_app/race/texture_upload_summary.hpp"

namespace quor_app::texture_upload {

std::expected<std::string, std::string> summary() {
  return std::unexpected(std::string("the texture upload summary (texture_upload::summary) is not built yet"));
}

}  // namespace quor_app::texture_upload
