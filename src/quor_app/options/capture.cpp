// Capture, diagnostic and audit options, and their checks.
#include "quor_app/options/checks.hpp"
#include "quor_app/options/values.hpp"

namespace quor_app::options {

std::span<const Option> capture_options() { return {}; }

namespace checks {

Result window_audits(const RunOptions&) { return {}; }
std::expected<bool, std::string> scene_audits(const RunOptions&, const std::filesystem::path&) { return false; }
std::expected<bool, std::string> capture_checks(const RunOptions&) { return false; }

}  // namespace checks
}  // namespace quor_app::options
