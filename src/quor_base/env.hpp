#pragma once

#include <optional>
#include <string>
#include <string_view>

// Environment variables as text. A variable that is unset, or whose bytes are not valid UTF-8,
// reads as absent: every switch of the program treats such a value like an unset one.
namespace quor_base::env {

std::optional<std::string> var(const char* name);

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view bytes) noexcept;

}  // namespace quor_base::env
