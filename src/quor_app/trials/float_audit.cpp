/*
 * Refuses each run with one fixed error, leaving the paths and the route unread and writing
 * nothing.
 */
#include "quor_app/trials/float_audit.hpp"

namespace quor_app::float_audit {

std::expected<void, std::string> run(const std::filesystem::path&, const quor_tools::route::Route&,
                                     const std::filesystem::path&) {
  return std::unexpected("the float audit is not built yet");
}

}  // namespace quor_app::float_audit
