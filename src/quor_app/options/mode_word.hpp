#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The option words of a small mode enumeration: the enumerator of each word is its index.
namespace quor_app::mode_word {

template <class Kind, std::size_t N>
[[nodiscard]] Result<Kind> pick(std::string_view text, const std::array<std::string_view, N>& words,
                                std::string_view message) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) return static_cast<Kind>(i);
  }
  return std::unexpected(std::string(message));
}

template <class Kind, std::size_t N>
constexpr std::string_view name(Kind kind, const std::array<std::string_view, N>& words) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < N ? words[i] : std::string_view();
}

// An enumeration read and written as words gives them once, beside it in its own namespace, as
// `constexpr std::array<std::string_view, N> words(Kind)` in enumerator order.

// The enumerator of that exact word (letter case matters), or none.
template <class Kind>
constexpr std::optional<Kind> parse(std::string_view text) noexcept {
  const auto list = words(Kind{});
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (text == list[i]) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// The word of an enumerator; empty for one that has none.
template <class Kind>
constexpr std::string_view name(Kind kind) noexcept {
  return name(kind, words(kind));
}

}  // namespace quor_app::mode_word
