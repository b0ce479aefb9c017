/*
 * Turns a list of key=value settings into a Settings value and prints such a value back as text.
 * Parsing starts from the defaults, so an absent key keeps its default and a repeated key is
 * overwritten by the later one. The catch-up choice is only recorded while the items are read and
 * becomes a configuration name after the last one, because derived names depend on the final
 * difficulty. The first bad item ends parsing with a message and no partial result.
 */
#include "quor_tools/ai/ai_pacing/settings.hpp"

#include <array>
#include <cmath>

#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_tools::ai_pacing {
namespace {

// Matching is case-sensitive; "On" or "yes" gives nullopt, which the caller turns into an error
// instead of a default.
std::optional<bool> switch_word(std::string_view value) {
  if (value == "1" || value == "on" || value == "true") return true;
  if (value == "0" || value == "off" || value == "false") return false;
  return std::nullopt;
}

// The empty check is needed because the loop would accept an empty name.
bool name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The configuration named after the star rating nearest to the difficulty.
std::string derived_name(float difficulty, bool touge) {
  static constexpr std::array<float, 6> anchors = {0.506f, 0.606f, 0.706f, 0.8f, 0.9f, 1.0f};
  std::size_t best = 0;
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    // Strict less-than keeps the lower star on a tie. For 0.65 the nearest anchor is 0.606, so
    // best is 1 and the name starts with rd_2_star.
    if (std::fabs(difficulty - anchors[i]) < std::fabs(difficulty - anchors[best])) best = i;
  }
  return "rd_" + std::to_string(best + 1) + "_star" + (touge ? "_touge" : "");
}

}  // namespace

std::expected<Settings, std::string> Settings::parse(std::string_view text) {
  Settings s;
  enum class Catchup { derived, touge, off, named } catchup = Catchup::derived;
  std::string named;
  // The pieces are cut at commas and white space; a carriage return is white space too.
  for (std::string_view piece : quor_base::items(text, ", \t\r\f\v")) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected("AI setting " + quor_base::text::quoted(piece) + " needs key=value");
    }
    const std::string_view key = quor_base::unicode::trim(piece.substr(0, equals));
    const std::string_view value = quor_base::unicode::trim(piece.substr(equals + 1));
    if (key == "difficulty") {
      if (value == "normal") {
        s.difficulty = 0.606f;
      } else {
        const auto number = quor_base::parse::f32(value);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too.
        if (!number || !(*number >= 0.0f && *number <= 1.0f)) {
          return std::unexpected("AI difficulty must be 0..1 or normal");
        }
        s.difficulty = *number;
      }
    } else if (key == "mistakes" || key == "choreographer") {
      const auto on = switch_word(value);
      if (!on) return std::unexpected("AI setting " + std::string(key) + " must be on or off");
      (key == "mistakes" ? s.mistakes : s.choreographer) = *on;
    } else if (key == "catchup") {
      if (value == "1" || value == "on" || value == "true") {
        catchup = Catchup::derived;
      } else if (value == "touge") {
        catchup = Catchup::touge;
      } else if (value == "0" || value == "off" || value == "false" || value == "none") {
        catchup = Catchup::off;
      } else if (name_ok(value)) {
        // The reserved words are tested first, so a configuration called "touge" or "none" cannot
        // be chosen by name.
        catchup = Catchup::named;
        named = std::string(value);
      } else {
        return std::unexpected("invalid catch-up config name");
      }
    } else {
      return std::unexpected("unknown AI setting " + std::string(key));
    }
  }
  switch (catchup) {
    case Catchup::derived: s.catchup = derived_name(s.difficulty, false); break;
    case Catchup::touge: s.catchup = derived_name(s.difficulty, true); break;
    // The reset is needed because the default already holds a name.
    case Catchup::off: s.catchup.reset(); break;
    case Catchup::named: s.catchup = named; break;
  }
  return s;
}

std::string Settings::text() const {
  return "difficulty=" + quor_base::text::plain(difficulty) + ",catchup=" + catchup.value_or("off") +
         ",choreographer=" + (choreographer ? "on" : "off") + ",mistakes=" + (mistakes ? "on" : "off");
}

}  // namespace quor_tools::ai_pacing
