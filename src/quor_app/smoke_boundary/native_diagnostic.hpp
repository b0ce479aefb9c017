#pragma once

#include <optional>
#include <string>
#include <vector>

// The native smoke-boundary diagnostic's admission at the process entry.
namespace quor_app::smoke_boundary::native_diagnostic {

// The native smoke diagnostic runs only in a direct drive: "--native-smoke-profile" together
// with any of "--menu", "--career", "--from-menu", "--menu-screen", "--career-screen" or
// "--coverage-sample-probe" is refused with a message; otherwise there is none.
std::optional<std::string> validate_entry_args(const std::vector<std::string>& args);

}  // namespace quor_app::smoke_boundary::native_diagnostic
