#include "quor_tools/speech/slots.hpp"

#include <optional>

namespace quor_tools::speech {
namespace {

// The slot of "<prefix><n><kind>" when the name has that form with n in 1 to `count`.
template <std::size_t Kinds>
std::optional<Slot> numbered(std::string_view name, std::string_view prefix, std::size_t count,
                             const std::array<std::string_view, Kinds>& kinds, std::size_t first) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::size_t digits = 0;
  std::size_t n = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    // Past `count` the number can only be refused; stop growing it so that a long run of
    // digits cannot overflow.
    if (n <= count) n = n * 10 + static_cast<std::size_t>(name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || n < 1 || n > count) return std::nullopt;
  const std::string_view kind = name.substr(digits);
  for (std::size_t k = 0; k < Kinds; ++k) {
    if (kinds[k] == kind) return static_cast<Slot>(first + count * k + (n - 1));
  }
  return std::nullopt;
}

}  // namespace

Slot known(std::string_view name) noexcept {
  for (std::size_t i = 0; i < fixed_names.size(); ++i) {
    if (fixed_names[i] == name) return static_cast<Slot>(fixed_first + i);
  }
  if (const auto ai = numbered(name, "AI", ai_cars, ai_kind_names, ai_first)) return *ai;
  if (const auto key = numbered(name, "Key", key_drivers, key_kind_names, key_first)) return *key;
  return 0;
}

}  // namespace quor_tools::speech
