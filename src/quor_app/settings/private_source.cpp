/*
 * Reads a command-line word as a parameter source: "derive" in any case, otherwise a file path.
 */
#include "quor_app/settings/private_source.hpp"

#include "quor_base/ascii.hpp"

namespace quor_app::settings {

Private Private::from_cli(std::string_view text) {
  if (quor_base::ascii::iequals(text, "derive")) return Private{};
  return Private{Kind::file, std::filesystem::path(text)};
}

}  // namespace quor_app::settings
