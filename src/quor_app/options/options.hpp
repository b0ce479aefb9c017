#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/run_options.hpp"

// The race and viewer command line: one table of options (name, missing-value message, what the
// value does), read over the settings files, then checked as a whole in a fixed order.
//
// Options are whole arguments compared exactly (letter case matters), with no "=" form and no
// abbreviation; an option with a value takes the next argument whatever it looks like; the last
// occurrence wins unless an option says otherwise; the first failure ends everything.
namespace quor_app::options {

struct Option {
  std::string_view name;
  // The message when the value is missing; empty for a flag, which takes no value.
  std::string_view missing;
  // The usage line: the value form, the default and where the option is accepted.
  std::string_view help;
  std::function<Result<>(RunOptions&, std::string_view value)> apply;

  bool takes_value() const noexcept { return !missing.empty(); }
};

// The option groups: race, scene and output; rendering; capture, diagnostics and audits;
// rendering trials.
std::span<const Option> race_options();
std::span<const Option> rendering_options();
std::span<const Option> capture_options();
std::span<const Option> trial_options();

// The option of that exact name, or null.
const Option* find(std::string_view name);

// "--help" was given: the usage text was printed and nothing runs.
struct Help {};

// Prepares the run options from the settings files and reads every argument over them. Prints
// the "prototype_build" line; the settings loader prints its own lines.
[[nodiscard]] Result<std::variant<RunOptions, Help>> read(const std::vector<std::string>& args);

// The usage text of "--help".
std::string_view usage();

// A one-shot mode finished its work: nothing more runs.
struct Done {};

// The checks and decisions after the last option, in their fixed order. `hosted` is true when
// the one-window front end runs the race inside its own window.
[[nodiscard]] Result<std::variant<std::monostate, Done>> resolve(RunOptions& options, bool hosted);

}  // namespace quor_app::options
