#pragma once

// The message of a refused result, or a marker that reads as a mismatch when the result holds a
// value, so that a test comparing messages never reads the error of a success.
#include <string_view>

#include "quor_world/core/error.hpp"

namespace quor_world::test {

template <class T>
std::string_view refusal(const Result<T>& result) {
  return result ? std::string_view("(no refusal)") : result.error().message;
}

}  // namespace quor_world::test
