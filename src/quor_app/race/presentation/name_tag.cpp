/*
 * Reads and prints the rule that picks a rival, either the leader or a numbered car.
 */
#include "quor_app/race/presentation/name_tag.hpp"

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_app::name_tag {

// Three outcomes: an error for unreadable text, an empty option for 0, meaning no rule, and
// otherwise a rule. Surrounding space is ignored.
std::expected<std::optional<RivalRule>, std::monostate> RivalRule::parse(std::string_view text) {
  const std::string_view word = quor_base::unicode::trim(text);
  if (word == "leader") return RivalRule{};
  const auto number = quor_base::parse::integer<std::uint64_t>(word);
  if (!number) return std::unexpected(std::monostate{});
  if (*number == 0) return std::nullopt;
  return RivalRule{Kind::car, *number};
}

std::string RivalRule::debug() const {
  return kind == Kind::leader ? std::string("Leader") : "Car(" + std::to_string(car) + ")";
}

}  // namespace quor_app::name_tag
