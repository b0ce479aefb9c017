#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The rule that picks the rival whose name tag the race display shows.
namespace quor_app::name_tag {

struct RivalRule {
  enum class Kind : std::uint8_t { leader, car };
  Kind kind = Kind::leader;
  std::uint64_t car = 0;  // the opponent number (1 or more) when `kind` is car

  // "leader", or an opponent number (0 gives no rule); surrounding white space is ignored.
  // Refuses anything else with no text of its own: the caller names the option.
  [[nodiscard]] static std::expected<std::optional<RivalRule>, std::monostate> parse(std::string_view text);

  // "Leader" or "Car(n)".
  std::string debug() const;
  bool operator==(const RivalRule&) const = default;
};

}  // namespace quor_app::name_tag
