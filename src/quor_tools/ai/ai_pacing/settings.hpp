#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// How hard the AI field races: difficulty, catch-up configuration, choreographer and mistakes,
// from the "key=value" items of the [ai] settings and the "--ai" option.
namespace quor_tools::ai_pacing {

struct Settings {
  std::optional<std::string> catchup = std::string("rd_2_star");  // absent: catch-up off
  float difficulty = 0.606f;
  bool choreographer = true;
  bool mistakes = true;

  [[nodiscard]] static std::expected<Settings, std::string> parse(std::string_view text);
  // "difficulty=0.606,catchup=rd_2_star,choreographer=on,mistakes=on".
  std::string text() const;
  bool operator==(const Settings&) const = default;
};

}  // namespace quor_tools::ai_pacing
