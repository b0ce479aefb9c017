#pragma once

#include <expected>
#include <string>
#include <string_view>

// The application's result: a failure is the message the user reads, worded as it is printed.
namespace quor_app {

template <class T = void>
using Result = std::expected<T, std::string>;

// Shorthand for returning a refusal: `return fail("--lap needs a number");`
inline std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace quor_app
