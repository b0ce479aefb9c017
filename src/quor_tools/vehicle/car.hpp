#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/core.h"

namespace quor_formats::database {
struct Database;
}

// One car of the source game, named by its folder stem ("cars/<stem>" under the game root).
// Every car file path is built from it; paths are relative to the game root.
namespace quor_tools::car {

// The car's facts in the record database: the texts "ai_vehicle_type_config",
// "ai_vehicle_type_track" and "ai_vehicle_type_statistics" of its "vehicle" row, which the AI
// reads, and its class and drive type, looked up by the row's "vehicle_class_id" and
// "vehicle_drive_type_id".
struct Vehicle {
  std::string config;
  std::string track;
  std::string statistics;
  std::string class_;  // the "file_string" of its "vehicle_class" row
  std::string drive;   // the "type" of its "vehicle_drive_type" row

  bool operator==(const Vehicle&) const = default;
};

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

  // The car's "vehicle" row (the rows whose "file_string" is the stem, which must agree), from
  // the record database under the game root or from one already open.
  [[nodiscard]] std::expected<Vehicle, std::string> vehicle(const std::filesystem::path& game_root) const;
  [[nodiscard]] std::expected<Vehicle, std::string> vehicle_in(const quor_formats::database::Database& database) const;

  auto operator<=>(const Car&) const = default;

 private:
  std::string stem_;
};

}  // namespace quor_tools::car

// A car is displayed as its stem and nothing else.
template <>
struct fmt::formatter<quor_tools::car::Car> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const quor_tools::car::Car& car, Context& context) const {
    return fmt::formatter<std::string_view>::format(car.stem(), context);
  }
};
