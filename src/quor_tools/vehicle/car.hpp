#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// One car of the source game, named by its folder stem ("cars/<stem>" under the game root).
// Every car file path is built from it; paths are relative to the game root.
namespace quor_tools::car {

class Car {
 public:
  // 2 to 8 digits or lower-case letters.
  [[nodiscard]] static std::expected<Car, std::string> make(std::string_view stem);
  // The stem "lac".
  static Car default_car();
  // Comma-separated stems, not trimmed; 1 to 20 of them.
  [[nodiscard]] static std::expected<std::vector<Car>, std::string> list(std::string_view text);

  const std::string& stem() const noexcept { return stem_; }
  // "cars/{stem}/{stem}{suffix}".
  std::string file(std::string_view suffix) const;
  // "{stem}_{name}.tga".
  std::string texture(std::string_view name) const;
  // "cars/{stem}/livery_{nn}/textures_high/{stem}_tex_high_{nn}.pssg".
  std::string livery(unsigned number) const;
  // The display name, or the stem when the car has none.
  std::string label() const;

  auto operator<=>(const Car&) const = default;

 private:
  std::string stem_;
};

}  // namespace quor_tools::car
