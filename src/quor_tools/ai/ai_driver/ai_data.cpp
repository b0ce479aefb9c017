/*
 * Builds the set of one car on one route from the game's binary XML files, or answers the first
 * failure as text. load_route turns a route and a car into names and hands them to load_named,
 * which reads the track, class brake line, statistics, driver, vehicle and mapping files in that
 * order, so the earliest bad file decides the message. Configuration is layered by overwriting
 * equal names, general section first. The drift and start variants are copies of the set built so
 * far and therefore come last. read_characteristics stands apart: it parses a text table and
 * shares nothing with the loader.
 */
#include "quor_tools/ai/ai_driver/ai_data.hpp"

#include <algorithm>
#include <array>

#include "quor_base/file.hpp"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_tools::ai_driver {
namespace {

namespace ai = quor_formats::ai;
using ai::ConfigStep;

// An optional section laid over `values`; a missing or unreadable one leaves them as they are.
void overlay(Values& values, const quor_formats::Result<ai::ConfigSection>& section) {
  if (!section) return;
  // A name held by both sides takes the later value, so callers lay the general section down first
  // and the special one after it.
  for (const auto& [name, value] : *section) values.insert_or_assign(name, value);
}

// A copy of the set on another line.
std::unique_ptr<AiData> variant(const AiData& parent, TrackLines lines) {
  // The copy takes along the variants the parent already holds. The start variant is made after
  // the drift one, so it carries a drift set of its own.
  auto copy = std::make_unique<AiData>(parent);
  copy->line = std::move(lines.line);
  copy->brake_lines = std::move(lines.brake_lines);
  return copy;
}

}  // namespace

// The unique_ptr members rule out a defaulted copy, so the fields are listed by hand; a field
// added to the struct must be added here too, or copies would hold its default. The recursion ends
// at sets whose variants are null.
AiData::AiData(const AiData& other)
    : line(other.line),
      brake_lines(other.brake_lines),
      brake_grip(other.brake_grip),
      cruise_grip(other.cruise_grip),
      driver(other.driver),
      vehicle(other.vehicle),
      mappings(other.mappings),
      behaviour(other.behaviour),
      drift(other.drift ? std::make_unique<AiData>(*other.drift) : nullptr),
      start(other.start ? std::make_unique<AiData>(*other.start) : nullptr) {}

AiData& AiData::operator=(const AiData& other) {
  // The copy is finished before it is moved in, so an exception while copying leaves this set as
  // it was.
  if (this != &other) *this = AiData(other);
  return *this;
}

bool AiData::switch_(std::string_view name) const {
  // The map's transparent comparison finds the string_view without building a string. An absent
  // name counts as off, and a value such as 0.5 as on.
  const auto found = behaviour.find(name);
  return found != behaviour.end() && found->second != 0.0f;
}

std::expected<AiData, std::string> AiData::load_route(const std::filesystem::path& game_root, const route::Route& route,
                                                      const car::Car& car, std::optional<std::string_view> behaviour) {
  QUOR_TRY(const auto vehicle, car.vehicle(game_root));
  // Names is filled by position: `config` becomes the vehicle type, `track` the class name. All of
  // these are text, so a swapped pair would still compile. Names holds views, so the texts must
  // live until load_named returns.
  return load_named(game_root, route.path(),
                    Names{route.subroute() == 1 ? "reverse" : "default", vehicle.config, vehicle.track,
                          vehicle.statistics, behaviour});
}

std::expected<AiData, std::string> AiData::load_named(const std::filesystem::path& game_root,
                                                      const std::filesystem::path& route_folder, const Names& names) {
  AiData data;

  // The racing line and its brake lines, the car's class taking its own where it has them.
  QUOR_TRY(auto track_doc, read_document(game_root, route_folder / "ai_track.xml"));
  QUOR_TRY(auto track, text_error(ai::track_named(track_doc.document, names.track, "optimal")));

  QUOR_TRY(auto vehicle_doc, read_document(game_root, route_folder / "ai_vehicle_track.xml"));
  // There are two levels here: the outer one holds a read error, the inner one is empty when the
  // class has no brake lines on this track.
  auto class_lines = text_error(ai::class_brake_lines_on(vehicle_doc.document, names.track, names.class_name));
  if (!class_lines) return std::unexpected(class_lines.error());
  // One brake line at 0 or below is enough to bring in the first class. Its data is still merged
  // by position: track speeds 40, 0, 40, 40 with a class entry of 33 at position 1 give 40, 33,
  // 40, 40.
  const bool unusable = std::ranges::any_of(track.brake_lines, [](const auto& b) { return b.second.max_speed <= 0.0f; });
  if (!*class_lines && !track.brake_lines.empty() && unusable) {
    // The track's own brake lines cannot be driven: take the first class's.
    QUOR_TRY(auto classes, text_error(ai::class_names_on(vehicle_doc.document, names.track)));
    if (!classes.empty()) {
      class_lines = text_error(ai::class_brake_lines_on(vehicle_doc.document, names.track, classes.front()));
      if (!class_lines) return std::unexpected(class_lines.error());
    }
  }
  QUOR_TRY(auto lines, track_lines(track, *class_lines));
  data.line = std::move(lines.line);
  data.brake_lines = std::move(lines.brake_lines);

  // The car's grip tables; the accelerate tables are checked but not kept.
  QUOR_TRY(auto statistics_doc, read_document(game_root, "ai/ai_vehicle_statistics.xml"));
  QUOR_TRY(auto statistics, text_error(ai::statistics(statistics_doc.document, names.statistics)));
  data.brake_grip = std::move(statistics.brake);
  data.cruise_grip = std::move(statistics.cruise);

  // The driver configuration and the behaviour switches: "default", then the behaviour's own.
  QUOR_TRY(auto driver_doc, read_document(game_root, "ai/ai_driver_config.xml"));
  constexpr std::string_view driver_root = "ai_driver_config";
  const std::array<ConfigStep, 1> base{{{"default", std::nullopt}}};
  // The "default" section is required and its error ends the load. The overlays below are
  // optional, so an unknown behaviour adds nothing and is no error.
  QUOR_TRY(auto driver, text_error(ai::config(driver_doc.document, driver_root, base)));
  data.driver = std::move(driver);
  // Naming "default" as the behaviour puts it in the list twice. Its driver values are then
  // skipped and its switches laid over themselves, which gives the same set as naming none.
  std::vector<std::string_view> sections{"default"};
  if (names.behaviour) sections.push_back(*names.behaviour);
  for (std::string_view name : sections) {
    if (name != "default") {
      const std::array<ConfigStep, 1> own{{{name, std::nullopt}}};
      overlay(data.driver, ai::config(driver_doc.document, driver_root, own));
    }
    // The order matters: "behaviourTest" wins over "behaviour" within one section, and both
    // children of a named behaviour win over those of "default".
    for (std::string_view child : {"behaviour", "behaviourTest"}) {
      const std::array<ConfigStep, 2> switches{{{name, std::nullopt}, {child, std::nullopt}}};
      overlay(data.behaviour, ai::config(driver_doc.document, driver_root, switches));
    }
  }

  // The vehicle configuration: "default", with the car's vehicle type over it.
  QUOR_TRY(auto vehicle_config_doc, read_document(game_root, "ai/ai_vehicle_config.xml"));
  constexpr std::string_view vehicle_root = "ai_vehicle_config";
  const std::array<ConfigStep, 2> default_type{{{"vehicle_types", std::nullopt}, {"vehicle_type", "default"}}};
  QUOR_TRY(auto vehicle, text_error(ai::config(vehicle_config_doc.document, vehicle_root, default_type)));
  data.vehicle = std::move(vehicle);
  const std::array<ConfigStep, 2> own_type{{{"vehicle_types", std::nullopt}, {"vehicle_type", names.vehicle_type}}};
  overlay(data.vehicle, ai::config(vehicle_config_doc.document, vehicle_root, own_type));

  // The parameter mappings: "default", with the behaviour's set over it.
  QUOR_TRY(auto mappings_doc, read_document(game_root, "ai/ai_driver_parameter_mappings.xml"));
  QUOR_TRY(auto mappings, text_error(ai::mappings(mappings_doc.document, "default")));
  data.mappings = std::move(mappings);
  if (names.behaviour) {
    if (auto own = ai::mappings(mappings_doc.document, *names.behaviour)) {
      for (auto& [name, mapping] : *own) data.mappings.insert_or_assign(name, std::move(mapping));
    }
  }

  // The drift line whenever the drift behaviour is on, even when it equals the optimal line.
  if (data.switch_("behaviour_drift")) {
    QUOR_TRY(auto drift, text_error(ai::track_named(track_doc.document, names.track, "drift")));
    // `class_lines` may by now hold the first class's data, so the variants get the same brake
    // data by position as the optimal line.
    QUOR_TRY(auto drift_lines, track_lines(drift, *class_lines));
    data.drift = variant(data, std::move(drift_lines));
  }

  // The start line only where it leaves the optimal one.
  QUOR_TRY(auto start, text_error(ai::track_named(track_doc.document, names.track, "start")));
  // Gates that only one of the two lines has are not compared, so a different gate count alone
  // makes no start variant.
  const std::size_t common = std::min(start.gates.size(), track.gates.size());
  bool differs = false;
  for (std::size_t g = 0; g < common; ++g) differs = differs || start.gates[g].racing_line != track.gates[g].racing_line;
  if (differs) {
    QUOR_TRY(auto start_lines, track_lines(start, *class_lines));
    data.start = variant(data, std::move(start_lines));
  }
  return data;
}

std::expected<TrackLines, std::string> track_lines(const quor_formats::ai::Track& track,
                                                   const std::optional<quor_formats::ai::ClassBrakeLines>& class_lines) {
  QUOR_TRY(auto line, Line::make(track));
  TrackLines out{std::move(line), {}};
  out.brake_lines.reserve(track.brake_lines.size());
  for (std::size_t b = 0; b < track.brake_lines.size(); ++b) {
    const auto& [gate, own] = track.brake_lines[b];
    // The class list is matched by index, not by gate. A list that is too short, or an empty entry
    // in it, falls back to the track's own data.
    const bool classed = class_lines && b < class_lines->size() && (*class_lines)[b].has_value();
    // The track reader bounds every brake line's gate by the gate count, and every gate has a slot.
    const float arc = out.line.distances()[out.line.slot_of_gate()[gate]];
    out.brake_lines.emplace_back(arc, classed ? *(*class_lines)[b] : own);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, quor_base::file::Error> read_doc(const std::filesystem::path& path) {
  // The same size limit holds for the configuration files, since they are read through here as
  // well.
  return quor_base::file::read(path, max_track_bytes);
}

std::expected<Document, std::string> read_document(const std::filesystem::path& game_root,
                                                   const std::filesystem::path& relative) {
  auto bytes = read_doc(game_root / relative);
  if (!bytes) return std::unexpected(relative.generic_string() + ": " + bytes.error().message());
  // The bytes go into `doc` before parsing because the parsed texts view them. Moving a vector
  // keeps its buffer, so those views still hold when `doc` is returned.
  Document doc{std::move(*bytes), {}};
  auto parsed = quor_formats::binxml::read(doc.bytes);
  if (!parsed) return std::unexpected(relative.generic_string() + ": " + parsed.error().text());
  doc.document = std::move(*parsed);
  return doc;
}

std::expected<Characteristics, std::string> read_characteristics(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : quor_base::split(text, '\n')) {
    // Without this the last cell of a line ending in CR LF would keep the CR and spoil a
    // characteristic's name or a number. The trim below only decides whether a line is blank; the
    // line itself is kept untrimmed, so " 0.4" reaches the number parser with its space.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!quor_base::unicode::trim(line).empty()) lines.push_back(line);
  }
  if (lines.empty()) return std::unexpected(std::string("empty characteristic table"));
  const std::vector<std::string_view> header = quor_base::split(lines[0], '\t');
  if (header.size() < 2 || header[0] != "driver") {
    return std::unexpected(std::string("invalid characteristic table header"));
  }
  Characteristics out;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const std::vector<std::string_view> cells = quor_base::split(lines[r], '\t');
    if (cells.size() != header.size()) {
      return std::unexpected(std::string("characteristic row width differs from header"));
    }
    Values row;
    // The first cell names the driver and is not kept.
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const auto value = quor_base::parse::f32(cells[c]);
      if (!value) return std::unexpected(std::string(value.error().message()));
      // The test is written as a negation so that NaN, which fails both comparisons, is refused
      // too. Both 0 and 1 are allowed.
      if (!(*value >= 0.0f && *value <= 1.0f)) {
        return std::unexpected(std::string("characteristic value outside 0..1"));
      }
      // Should the header repeat a name, the rightmost column wins.
      row.insert_or_assign(std::string(header[c]), *value);
    }
    out.push_back(std::move(row));
  }
  if (out.empty()) return std::unexpected(std::string("characteristic table has no drivers"));
  return out;
}

}  // namespace quor_tools::ai_driver
