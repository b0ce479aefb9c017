#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/database.hpp"

// Which side of the driver the gear lever and the hand-brake are on, which gate the lever
// shows and which of the driver's cockpit clips reach for them: a car's row of the record
// database's "vehicle_interior" table, found through its "vehicle" row.
namespace quor_app::reach {

struct Setup {
  // Shift up and shift down; the second is always the first plus 1.
  std::array<std::uint32_t, 2> shift_clips{};
  std::uint32_t gear_reach_clip = 0;
  std::uint32_t handbrake_reach_clip = 0;
  std::uint32_t handbrake_pull_clip = 0;
  // The lever's gate: 0 none (sequential or not given), 1 four-speed H, 2 five-speed, 3 six-speed.
  std::uint8_t kind = 0;
  bool gear_right = false;
  bool handbrake_right = false;
  bool small = false;  // the car takes the small cockpit's driver clips

  bool operator==(const Setup&) const = default;

  // The set-up of the car whose files are named `stem`; none when the car names no interior row
  // or that row does not exist. Fails when a table is missing or the car's rows disagree.
  [[nodiscard]] static Result<std::optional<Setup>> read(const quor_formats::database::Database& database,
                                                         std::string_view stem);
};

// The index i - 1 of the first i in 1..count whose "set_0{i}" equals `text`; 0 otherwise (also
// without a text).
std::uint32_t set_index(std::optional<std::string_view> text, std::uint32_t count);

// The "vehicle_interior_id" that all of `rows` agree on (none when none of them has one); the
// error names `stem` when one row has it and another not, or two values differ.
[[nodiscard]] Result<std::optional<std::int32_t>> interior_id(std::span<const quor_formats::database::Row> rows,
                                                              std::string_view stem);

}  // namespace quor_app::reach
