/*
 * Scans the whole argument list for the profile flag and for an entry flag, and refuses only when
 * both are present.
 */
#include "quor_app/smoke_boundary/native_diagnostic.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quor_app::smoke_boundary::native_diagnostic {

std::optional<std::string> validate_entry_args(const std::vector<std::string>& args) {
  constexpr std::array<std::string_view, 6> entries{"--menu",        "--career",        "--from-menu",
                                                    "--menu-screen", "--career-screen", "--coverage-sample-probe"};
  const bool profile = std::ranges::find(args, "--native-smoke-profile") != args.end();
  // Position and repeats do not matter, and values are scanned like flags; each argument is
  // compared by its full text.
  const bool entry = std::ranges::any_of(
      args, [&](const std::string& arg) { return std::ranges::find(entries, std::string_view(arg)) != entries.end(); });
  if (profile && entry) {
    return "native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted";
  }
  // Reached by an empty list and by either kind of flag on its own.
  return std::nullopt;
}

}  // namespace quor_app::smoke_boundary::native_diagnostic
