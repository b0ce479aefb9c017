#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quor_world {

// The one error of the physics world: a fixed lower-case message. Inputs are refused with a
// message that begins "invalid" or "nonfinite", results with one that ends "exceeds finite range".
struct Error {
  std::string_view message;

  // The display form is the message and nothing else.
  std::string text() const { return std::string(message); }

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a refusal: `return fail("invalid ...");`. Cold and out of line: a
// refusal is the rare path of every check, so the compiler lays each check's refusal code apart
// from the path that passes, and the advance's hot code fits in fewer instruction-cache lines.
[[gnu::cold, gnu::noinline]] inline std::unexpected<Error> fail(std::string_view message) { return std::unexpected(Error{message}); }

}  // namespace quor_world
