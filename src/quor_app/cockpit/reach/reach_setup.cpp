/*
 * Turns a car's database rows into the numbers of the driver clips that reach for its gear lever
 * and hand-brake. `Setup::read` gathers the vehicle rows of the stem, has `interior_id` settle on
 * one interior id, looks that row up and computes clip numbers from its texts through `set_index`.
 * A car without interior data gives an empty result; a missing table or contradicting rows give an
 * error.
 */
#include "quor_app/cockpit/reach/reach_setup.hpp"

#include <string>
#include <vector>

namespace quor_app::reach {

namespace db = quor_formats::database;

std::uint32_t set_index(std::optional<std::string_view> text, std::uint32_t count) {
  if (!text) return 0;
  for (std::uint32_t i = 1; i <= count; ++i) {
    if (*text == "set_0" + std::to_string(i)) return i - 1;
  }
  return 0;
}

Result<std::optional<std::int32_t>> interior_id(std::span<const db::Row> rows, std::string_view stem) {
  // The outer optional tells "no row seen yet" from "the rows seen have no id", so a first row
  // without an id still conflicts with a later 7.
  std::optional<std::optional<std::int32_t>> agreed;  // unset until the first row
  for (const db::Row& row : rows) {
    const auto id = row.int_("vehicle_interior_id");
    if (agreed && *agreed != id) {
      return fail("vehicle rows of " + std::string(stem) + " disagree on vehicle_interior_id");
    }
    agreed = id;
  }
  return agreed.value_or(std::nullopt);
}

Result<std::optional<Setup>> Setup::read(const db::Database& database, std::string_view stem) {
  const db::Table* vehicles = database.table("vehicle");
  if (vehicles == nullptr) return fail("database table vehicle absent");
  std::vector<db::Row> rows;
  for (const auto cells : vehicles->rows) {
    const db::Row row(*vehicles, cells);
    if (row.text("file_string") == stem) rows.push_back(row);
  }
  QUOR_TRY(const auto id, interior_id(rows, stem));
  // Returns before the interior table is looked up, so its absence is no error for a car without
  // an id.
  if (!id) return std::optional<Setup>();

  const db::Table* interiors = database.table("vehicle_interior");
  if (interiors == nullptr) return fail("database table vehicle_interior absent");
  std::optional<db::Row> found;
  for (const auto cells : interiors->rows) {
    const db::Row row(*interiors, cells);
    if (row.int_("id") == *id) {
      found = row;
      // The first row with the id wins; later duplicates are ignored.
      break;
    }
  }
  if (!found) return std::optional<Setup>();
  const db::Row& row = *found;

  Setup out;
  const auto drive = row.text("drive");
  out.gear_right = !(drive == "right" || drive == "mid_left");
  out.handbrake_right = !(drive == "right" || drive == "mid_right");
  const auto pattern = row.text("h_pattern_type");
  out.kind = pattern == "4speed" ? 1 : pattern == "5speed" ? 2 : pattern == "6speed" ? 3 : 0;
  const std::uint32_t g = set_index(row.text("gearstick"), 4);
  const std::uint32_t p = set_index(row.text("gearstick_placement"), 5);
  const std::uint32_t hp = set_index(row.text("handbrake_placement"), 5);
  const std::uint32_t ht = set_index(row.text("handbrake_type"), 4);
  const auto small = row.int_("small_cockpit");
  out.small = small && *small != 0;
  // The side picks the base and each set adds 7: "set_02" on the right gives 22 + 7 = 29, and 30
  // for shifting down.
  const std::uint32_t shift = (out.gear_right ? 22u : 55u) + 7 * g;
  out.shift_clips = {shift, shift + 1};
  out.gear_reach_clip = (out.gear_right ? 17u : 50u) + 7 * p;
  out.handbrake_reach_clip = (out.handbrake_right ? 83u : 112u) + 6 * hp;
  out.handbrake_pull_clip = (out.handbrake_right ? 88u : 117u) + 6 * ht;
  return std::optional(out);
}

}  // namespace quor_app::reach
