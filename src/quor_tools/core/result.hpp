#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>

#include "quor_base/result.hpp"

// The result of the game rules and assembly helpers: a failure is the message the user reads,
// worded as it is printed, as in the application above them.
namespace quor_tools {

template <class T = void>
using Result = std::expected<T, std::string>;

// Shorthand for returning a refusal: `return fail("no such breakable");`
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// A lower layer's refusal passed on in its display form: `return fail(index.error());`
template <class E>
  requires requires(const E& error) {
    { error.text() } -> std::convertible_to<std::string>;
  }
std::unexpected<std::string> fail(const E& error) {
  return std::unexpected(error.text());
}

}  // namespace quor_tools
