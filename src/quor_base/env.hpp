#pragma once

#include <optional>
#include <string>
#include <string_view>

// Environment variables as text. A variable that is unset, or whose bytes are not valid UTF-8,
// reads as absent: every switch of the program treats such a value like an unset one.
namespace quor_base::env {

std::optional<std::string> var(const char* name);

}  // namespace quor_base::env
