#pragma once

// The one result idiom of every layer: a function that can fail returns `std::expected<T, E>`
// (each layer names it `Result<T>` with its own error type and a `fail` helper), callers pass a
// failure on with QUOR_TRY, and code that knows a result cannot fail unwraps it with `must`,
// which aborts loudly, naming the error and the place, if it ever does.
#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quor_base {

[[noreturn]] void must_failed(std::string_view error, const std::source_location& where) noexcept;

namespace detail {
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else if constexpr (requires { { error.text() } -> std::convertible_to<std::string>; }) {
    return error.text();
  } else {
    return "an error without a text form";
  }
}
}  // namespace detail

// The value of a result the caller knows cannot fail; a failure is an internal fault.
template <class T, class E>
T must(std::expected<T, E>&& result, const std::source_location& where = std::source_location::current()) {
  if (!result) must_failed(detail::error_text(result.error()), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T, class E>
const T& must(const std::expected<T, E>& result,
              const std::source_location& where = std::source_location::current()) requires(!std::is_void_v<T>) {
  if (!result) must_failed(detail::error_text(result.error()), where);
  return *result;
}

template <class E>
void must(const std::expected<void, E>& result, const std::source_location& where = std::source_location::current()) {
  if (!result) must_failed(detail::error_text(result.error()), where);
}

}  // namespace quor_base

// Passes the failure of an expected value on to the caller, which must return an expected with
// the same error type:
//   QUOR_TRY(check(x));                  the value, if any, is dropped
//   QUOR_TRY(auto tree, read_tree(b));   binds the value to a new variable
#define QUOR_TRY_JOIN2(a, b) a##b
#define QUOR_TRY_JOIN(a, b) QUOR_TRY_JOIN2(a, b)
#define QUOR_TRY_1(expression)                                                          \
  do {                                                                                  \
    if (auto quor_try_ = (expression); !quor_try_)                                      \
      return std::unexpected(std::move(quor_try_).error());                             \
  } while (false)
#define QUOR_TRY_2(declaration, expression)                                             \
  auto QUOR_TRY_JOIN(quor_try_, __LINE__) = (expression);                                \
  if (!QUOR_TRY_JOIN(quor_try_, __LINE__))                                               \
    return std::unexpected(std::move(QUOR_TRY_JOIN(quor_try_, __LINE__)).error());       \
  declaration = std::move(*QUOR_TRY_JOIN(quor_try_, __LINE__))
#define QUOR_TRY_PICK(_1, _2, name, ...) name
#define QUOR_TRY(...) QUOR_TRY_PICK(__VA_ARGS__, QUOR_TRY_2, QUOR_TRY_1, unused)(__VA_ARGS__)
