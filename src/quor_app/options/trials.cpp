// Rendering trial options and their admission checks.
#include "quor_app/options/checks.hpp"
#include "quor_app/options/values.hpp"

namespace quor_app::options {

std::span<const Option> trial_options() { return {}; }

namespace checks {

bool any_capture_or_trial_option(const RunOptions&) { return false; }
Result early_trials(const RunOptions&) { return {}; }
std::expected<bool, std::string> native_arm(const RunOptions&) { return false; }
Result lighting_trials(const RunOptions&) { return {}; }
Result prop_script(const RunOptions&) { return {}; }
Result last_trial(const RunOptions&) { return {}; }

}  // namespace checks
}  // namespace quor_app::options
