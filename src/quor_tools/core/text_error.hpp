#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "quor_base/result.hpp"

// A lower layer's result with its refusal in display form (its `text()`), so that a caller whose
// failure is the message the user reads passes it on with QUOR_TRY:
//   QUOR_TRY(auto tree, quor_tools::text_error(pssg::read_tree(bytes)));
namespace quor_tools {

template <class T, class E>
  requires requires(const E& error) {
    { error.text() } -> std::convertible_to<std::string>;
  }
std::expected<T, std::string> text_error(std::expected<T, E>&& result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace quor_tools
