/*
 * Looks up in the database what the speech needs to know of each driver, and the number of the
 * voice that suits the player. `load` makes one identity per driver id, then follows the player's
 * driver row to a nationality, a voice name and its place in a fixed list. A missing table, row or
 * field stops no lookup but its own and leaves a default.
 */
#include "quor_tools/speech/identities.hpp"

#include <array>
#include <utility>

namespace quor_tools::speech {
namespace {

using quor_formats::database::Database;
using quor_formats::database::Row;

// A voice's number is its place here counted from 1, so us_1 is 1 and irish_1 is 14. Reordering or
// inserting names renumbers the voices.
constexpr std::array<std::string_view, 14> voices{"us_1",       "us_2",       "us_3",      "british_1", "british_2",
                                                  "british_3",  "french_1",   "italian_1", "german_1",  "spanish_1",
                                                  "japanese_1", "japanese_2", "scan_1",    "irish_1"};

// The first row of `table` whose integer `field` equals `value`.
std::optional<Row> first_row(const Database& database, std::string_view table, std::string_view field,
                             std::int32_t value) {
  const auto* t = database.table(table);
  if (!t) return std::nullopt;
  for (const auto& values : t->rows) {
    const Row row(*t, values);
    // An empty result never equals a number, so rows without this integer are passed over.
    if (row.int_(field) == value) return row;
  }
  return std::nullopt;
}

}  // namespace

// The name must match exactly; 0 means unknown, which is why numbers start at 1.
std::int32_t voice_number(std::string_view voice) noexcept {
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (voices[i] == voice) return static_cast<std::int32_t>(i + 1);
  }
  return 0;
}

Identities Identities::load(const Database& database, std::span<const std::optional<std::int32_t>> driver_ids,
                            std::optional<std::size_t> player) {
  Identities out;
  for (const auto& id : driver_ids) {
    Identity identity;
    if (const auto row = id ? first_row(database, "driver", "id", *id) : std::nullopt) {
      identity.audio_key_driver_number = row->int_("audio_key_driver_number").value_or(0);
      identity.team_id = row->int_("team_id").value_or(0);
      if (const auto file = row->text("pit_speech_filename")) identity.pit_speech_filename = std::string(*file);
    }
    // Added even when the id or its row is missing, so that `drivers` keeps the same indexes as
    // `driver_ids`.
    out.drivers.push_back(std::move(identity));
  }
  if (!player) return out;
  // Set before the checks below: with a player given, each failed step leaves voice 0.
  out.player_voice = 0;
  // `player` is recorded only when its index is in range and has a driver id.
  if (*player >= driver_ids.size() || !driver_ids[*player]) return out;
  out.player = player;
  const auto row = first_row(database, "driver", "id", *driver_ids[*player]);
  // Each step runs only if the one before found something.
  const auto nationality = row ? row->int_("nationality_id") : std::nullopt;
  const auto voice_row =
      nationality ? first_row(database, "nationality_voice", "nationality_id", *nationality) : std::nullopt;
  const auto voice = voice_row ? voice_row->text("voice") : std::nullopt;
  if (voice) out.player_voice = voice_number(*voice);
  return out;
}

}  // namespace quor_tools::speech
