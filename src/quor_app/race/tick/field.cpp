/*
 * Turns a request for a drive into the player's car, alone or in a race, and gathers what a race
 * needs around it. In both cases the result is a shared world in which the player is car 0, and
 * per-car lists keep that order, with opponents following from index 1. For a race the private
 * records are read and checked, the field is planned and loaded into the world, and then the
 * drivers, standings, flags and pacing are prepared from the cars' positions in it. Failures are
 * returned as text, mostly through `QUOR_TRY`, which leaves the enclosing function with the error.
 * Trace lines are printed as the stages complete, so moving a step also moves its line.
 */
#include "quor_app/race/tick/field.hpp"

#include "quor_app/race/start/grid_slot.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/race/run_end/lap_records.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/vehicle/body_impact_parameters.hpp"
#include "quor_tools/vehicle/deformation_parameters.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app {

// Consecutive seeds from the base, by zero-based opponent: the first gets the base itself, the
// third the base plus 2. The drivers thus differ from one another but repeat from run to run.
std::uint32_t ai_seed(std::size_t opponent_index) noexcept {
  return ai_seed_base + static_cast<std::uint32_t>(opponent_index);
}

// Pads to two digits: 7 gives "slot_07" and 12 gives "slot_12".
std::string slot_name(std::size_t slot) {
  std::string digits = std::to_string(slot);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return "slot_" + digits;
}

// The player's slot comes first and the opponents take the remaining ones in ascending order: 3
// opponents with the player in slot 1 give 01, 00, 02, 03. The player's slot must not exceed
// `opponents`; otherwise no slot is skipped and the list is one name too long.
std::vector<std::string> slot_names(std::size_t opponents, std::size_t player_slot) {
  std::vector<std::string> names;
  names.reserve(opponents + 1);
  names.push_back(slot_name(player_slot));
  for (std::size_t slot = 0; slot <= opponents; ++slot) {
    if (slot != player_slot) names.push_back(slot_name(slot));
  }
  return names;
}

// The opponents go round the given list: with cars A and B, three opponents drive A, B, A. An
// empty list counts as none, which also keeps the modulo from dividing by zero, and the opponents
// then drive the player's car.
std::vector<quor_tools::car::Car> field_cars(const quor_tools::car::Car& player,
                                             const std::optional<std::vector<quor_tools::car::Car>>& opponent_cars,
                                             std::size_t opponents) {
  std::vector<quor_tools::car::Car> cars;
  cars.reserve(opponents + 1);
  cars.push_back(player);
  for (std::size_t k = 1; k <= opponents; ++k) {
    if (opponent_cars && !opponent_cars->empty()) {
      cars.push_back((*opponent_cars)[(k - 1) % opponent_cars->size()]);
    } else {
      cars.push_back(player);
    }
  }
  return cars;
}

// Lists the distinct cars in the order first met and, for each place of the field, the index of
// its car: A, B, A gives the cars A, B and the indices 0, 1, 0.
UniqueCars unique_cars(std::span<const quor_tools::car::Car> field) {
  UniqueCars unique;
  unique.index.reserve(field.size());
  for (const auto& car : field) {
    const auto found = std::find(unique.cars.begin(), unique.cars.end(), car);
    // Taken before the car is appended. For a new car `found` is the end, so the distance is the
    // index it is about to get; after `push_back` the iterator might no longer be valid.
    unique.index.push_back(static_cast<std::size_t>(found - unique.cars.begin()));
    if (found == unique.cars.end()) unique.cars.push_back(car);
  }
  return unique;
}

// Counts upwards from livery 0 to the first that is not a regular file, so a gap hides what comes
// after it: files 0, 1 and 3 count as 2. A hundred is the most it counts.
std::size_t livery_count(const std::filesystem::path& game_root, const quor_tools::car::Car& car) {
  std::size_t count = 0;
  while (count < 100) {
    // With an error code the test does not throw, and a file that cannot be examined ends the
    // count like a missing one.
    std::error_code error;
    if (!std::filesystem::is_regular_file(game_root / car.livery(static_cast<unsigned>(count)), error)) break;
    ++count;
  }
  return count;
}

std::optional<std::string> livery_count_warning(const std::filesystem::path& game_root, const quor_tools::car::Car& car) {
  const std::size_t count = livery_count(game_root, car);
  // The count ran to its limit without being stopped, so there is no stopping file to report.
  if (count >= 100) return std::nullopt;
  const std::filesystem::path stop = car.livery(static_cast<unsigned>(count));
  // Only a missing file ends the count in silence: anything else at the name is a livery the
  // installation meant to have, and the opponents who would wear it wear an earlier one instead.
  if (quor_base::file::absent(game_root / stop)) return std::nullopt;
  std::error_code error;
  // `status` follows symbolic links. A name that passed the absence test above and still reads as
  // `not_found` is therefore a link whose target is gone.
  const auto type = std::filesystem::status(game_root / stop, error).type();
  const std::string why = type == std::filesystem::file_type::not_found
                              ? "symbolic link to a missing file"
                              : quor_base::file::Error::not_regular(type).message();
  return "the liveries of " + car.stem() + " stop at " + std::to_string(count) + ": " + stop.generic_string() +
         ": " + why;
}

// Picks the livery of a place in the field. The player, place 0, wears livery 0. An opponent wears
// its own choice if that exists, else its place modulo the count: place 5 of 4 liveries wears 1.
// The result stays below the count, or is 0 when there are no liveries.
std::size_t livery_for(std::size_t count, std::span<const std::optional<std::size_t>> choices, std::size_t place) {
  // A count of zero is treated as one, so the modulo below has a divisor and the answer is livery
  // 0.
  const std::size_t c = std::max<std::size_t>(count, 1);
  if (place == 0) return 0;
  // The choices hold opponents only, so place 1 reads entry 0. A list shorter than the field
  // leaves the later places to the rotation.
  if (place - 1 < choices.size()) {
    const auto& choice = choices[place - 1];
    if (choice && *choice < c) return *choice;
  }
  return place % c;
}

// Counts the car's livery files on disk at every call. A caller that needs many places of the same
// car can count once and use `livery_for`.
std::size_t opponent_livery(const std::filesystem::path& game_root, const quor_tools::car::Car& car,
                            std::span<const std::optional<std::size_t>> choices, std::size_t place) {
  return livery_for(livery_count(game_root, car), choices, place);
}

std::string livery_label(const quor_tools::car::Car& car, std::size_t livery) {
  std::string digits = std::to_string(livery);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return car.stem() + "_" + digits;
}

// Wraps the driver's number around the table: with 4 rows, driver 5 reads row 1. An empty table
// gives no row, which is also what keeps the modulo defined.
std::optional<std::size_t> characteristics_row(std::size_t driver, std::size_t rows) noexcept {
  if (rows == 0) return std::nullopt;
  return driver % (rows < 2 ? 1 : rows);
}

// Index 0 is the player and opponent k takes entry k - 1 of the names. An entry that is missing or
// empty becomes "AI k", so the result has `opponents` + 1 names, none of them empty.
std::vector<std::string> driver_names(std::size_t opponents, const std::optional<std::vector<std::string>>& names) {
  std::vector<std::string> out;
  out.reserve(opponents + 1);
  out.emplace_back("You");
  for (std::size_t k = 1; k <= opponents; ++k) {
    if (names && k - 1 < names->size() && !(*names)[k - 1].empty()) {
      out.push_back((*names)[k - 1]);
    } else {
      out.push_back("AI " + std::to_string(k));
    }
  }
  return out;
}

std::expected<Matrix4, std::string> model_offset(std::span<const float> p) {
  if (p.size() < 1423) return std::unexpected(std::string("car parameter table needs 1423 values"));
  Matrix4 m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  m[12] = p[1420];
  m[13] = p[1421] - p[1369];
  m[14] = p[1422];
  return m;
}

namespace {

// The autopilot is an AI driver: it asks for the wheel angle it wants, as a steering wheel does,
// so the player's car takes its commands as a wheel's whatever input the player chose (the
// keyboard's steering aid would narrow the lock under it). The other aids stay the player's.
quor_tools::source_vehicle::assists::Assists autopilot_aids(quor_tools::source_vehicle::assists::Assists aids) {
  // The aids arrive by value, so the request keeps the player's own setting.
  aids.wheel_input = true;
  return aids;
}

}  // namespace

namespace {

// Where a record comes from, as messages name it: the file given, or the record's tag.
std::string source_name(const std::optional<settings::Private>& source, std::string_view tag) {
  // An absent source also gets the tag as its name, so a name alone does not show that the record
  // was given.
  if (source && source->kind == settings::Private::Kind::file) return source->path.string();
  return std::string(tag);
}

// A record's refusal after the name of its source, when it has one.
std::string from_source(const std::string& source, const std::string& message) {
  return source.empty() ? message : source + ": " + message;
}

// Tells three cases apart: no source means no record and is not an error, a source that cannot be
// read returns its own error, and bytes of any size but the expected one are refused under the
// source's name.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> record(
    const std::optional<settings::Private>& source, const std::filesystem::path& root, std::string_view tag,
    std::size_t size, std::string_view wrong_size) {
  if (!source) return std::nullopt;
  QUOR_TRY(auto bytes, source->option_bytes(root, tag));
  if (bytes.size() != size) return std::unexpected(source_name(source, tag) + ": " + std::string(wrong_size));
  return bytes;
}

}  // namespace

// Checks the sizes here and leaves the contents to the code that uses the records. The source
// names are kept beside the bytes so that a later refusal can still say where a record came from.
// The first bad record ends the reading.
std::expected<BodyRecords, std::string> body_records(const FieldRequest& request) {
  BodyRecords records;
  QUOR_TRY(auto events,
           record(request.body_events, request.game_root, "BP01", 28, "invalid private body event parameter extent"));
  records.events = std::move(events);
  records.events_source = source_name(request.body_events, "BP01");
  QUOR_TRY(auto sampling,
           record(request.body_contacts, request.game_root, "CD01", 712, "invalid private body sampling extent"));
  records.sampling = std::move(sampling);
  records.sampling_source = source_name(request.body_contacts, "CD01");
  QUOR_TRY(auto deformation,
           record(request.deformation, request.game_root, "DF01", 252, "invalid private deformation parameter extent"));
  records.deformation = std::move(deformation);
  records.deformation_source = source_name(request.deformation, "DF01");
  return records;
}

// The two halves are separate functions because `race_player` prints its start-up lines between
// them. `prepare_race` works on the world that `load_field` has put into the field, so the order
// is fixed.
std::expected<Opponents, std::string> build_opponents(const FieldRequest& request, const BodyRecords& records) {
  QUOR_TRY(auto field, load_field(request, records));
  QUOR_TRY(prepare_race(request, records, field));
  return field;
}

std::expected<Opponents, std::string> load_field(const FieldRequest& request, const BodyRecords& records) {
  // The sampling record is optional for a car alone but not here, because the cars of a race touch
  // each other in the shared world.
  if (!records.sampling) return std::unexpected(std::string("missing CD01"));
  if (request.opponents < 1 || request.opponents > max_opponents) {
    return std::unexpected(std::string("--opponents 1..19 requires --drive and --body-contacts"));
  }
  // Slots count from 0, so the last valid one equals the number of opponents: 3 opponents leave
  // slots 0 to 3. The message speaks of positions, which count from 1.
  if (request.player_slot > request.opponents) {
    return std::unexpected(std::string("--grid-position needs --opponents and 1..opponents+1"));
  }
  // The records are checked before any car is loaded, so that a bad one is named as such.
  if (!quor_tools::body_geometry::cd01_framed(*records.sampling)) {
    return std::unexpected(from_source(records.sampling_source, "invalid source body geometry framing"));
  }
  // Stays empty without an event record, and the world is then loaded without impact settings.
  std::optional<quor_world::vehicle_world::ImpactSettings> impacts;
  if (records.events) {
    const auto events = quor_tools::body_impact_parameters::read(*records.events);
    if (!events) return std::unexpected(from_source(records.events_source, events.error()));
    impacts.emplace();
    impacts->enabled = true;
    impacts->parameters = *events;
  }
  if (records.deformation) {
    // Parsed only to refuse a bad record early. The values are dropped, as the load request below
    // takes the raw bytes.
    const auto deformation = quor_tools::deformation_parameters::read(*records.deformation);
    if (!deformation) return std::unexpected(from_source(records.deformation_source, deformation.error()));
  }
  Opponents field = plan_field(request);
  namespace multi = quor_tools::source_vehicle::multi;
  multi::LoadRequest load;
  load.game_root = request.game_root;
  load.route = request.route;
  // The slots and the cars are parallel lists that both begin with the player, which is what makes
  // the player car 0 of the world.
  for (std::size_t k = 0; k < field.cars.size(); ++k) load.cars.push_back({field.cars[k], field.slots[k]});
  load.body_contacts = *records.sampling;
  load.deformation = records.deformation;
  load.impacts = impacts;
  load.load_car = request.load_car;
  QUOR_TRY(auto world, multi::MultiRuntime::load_deforming_on(load));
  // Car 0 of the shared world is the one the player drives: it takes the player's aids.
  if (auto aids = world.set_assists(0, request.assists); !aids) return std::unexpected(aids.error());
  if (auto props = world.enable_dynamic_props(request.game_root); !props) return std::unexpected(props.error());
  // Held by shared pointer since the player's record and the field both keep this world.
  field.world = std::make_shared<multi::MultiRuntime>(std::move(world));
  return field;
}

// Expects a field whose world is already loaded: the standings and the pacing start from the cars'
// positions there, and the player's aids may be changed in it. On an error the field is left
// partly filled.
Result<> prepare_race(const FieldRequest& request, const BodyRecords& records, Opponents& field) {
  // The drivers, the race's rules and its pacing.
  const AiSources sources = route_ai(request.game_root, request.route, request.ai);
  QUOR_TRY(auto ai, ai_field(request, field, records.deformation.has_value(), sources));
  for (const auto& line : ai.trace) {
    // The autopilot's line is held back here and printed at the end, after its aids have been
    // accepted.
    if (line != autopilot_line) quor_base::trace::line(line);
  }
  field.ai_data = std::move(ai.opponent_data);
  field.drivers = std::move(ai.drivers);
  // Replaces the neutral values of 1 that `plan_field` put in, one per opponent.
  field.mistakes = std::move(ai.mistakes);
  QUOR_TRY(auto progress, quor_tools::lap_progress::load_route(request.game_root, request.route));
  const RaceEnds ends = race_ends(progress);
  QUOR_TRY(auto line, quor_tools::ai_driver::Line::load_route(request.game_root, request.route));
  // The positions come from the loaded world, so they are where the cars really stand, with the
  // player at index 0. They are then copied into the vector type the rules and the pacing take.
  const auto held = field.positions();
  const std::vector<quor_tools::ai_driver::Vec3> positions(held.begin(), held.end());
  QUOR_TRY(auto rules, race_rules(line, ends, positions, request.laps, request.race_duration,
                                  route_rules(request.game_root, request.route, request.ai.difficulty, request.demolition)));
  field.standings = std::move(rules.standings);
  field.flags = std::move(rules.flags);
  QUOR_TRY(auto pacing, pacing_field(request, line, ends.start, positions, sources));
  field.pacing = std::move(pacing);
  if (ai.autopilot) {
    // Overrides the aids that `load_field` gave car 0. The opponents' cars are not touched.
    if (auto r = field.world->set_assists(0, autopilot_aids(request.assists)); !r) return std::unexpected(r.error());
    field.autopilot = std::move(ai.autopilot);
    field.autopilot_data = std::move(ai.player_data);
    quor_base::trace::line(autopilot_line);
  }
  // One entry per car, the player's included, with nobody retired at the start.
  field.retirements.assign(field.cars.size(), std::nullopt);
  return {};
}

// Works out the field from the request alone, without reading any file. It assumes the player's
// slot is within the field, which `load_field` has checked by then.
Opponents plan_field(const FieldRequest& request) {
  Opponents field;
  field.slots = slot_names(request.opponents, request.player_slot);
  field.cars = field_cars(request.car, request.opponent_cars, request.opponents);
  field.unique = unique_cars(field.cars);
  field.names = driver_names(request.opponents, request.names);
  // The lengths differ by one on purpose: mistakes are kept per opponent, place values per car
  // with the player's first.
  field.mistakes.assign(request.opponents, 1.0f);
  field.place_values.assign(request.opponents + 1, 0.0f);
  return field;
}

std::string drive_car_line(const quor_tools::car::Car& car) {
  return "drive_car car=" + car.stem() + " label=" + quor_base::text::quoted(car.label());
}

namespace {

// The start-up lines of the player's car.
std::string assists_line(const FieldRequest& request) { return "drive_assists " + request.assists.text(); }
constexpr std::string_view body_events_line =
    "drive_body_events enabled=true scope=static-and-car-peers notifications=empty persistent-chains=absent";
constexpr std::string_view deformation_line =
    "drive_deformation enabled=true scope=static-and-car-peers source=player-lod1 wheel-view=source-wheel-anchors "
    "crt_seed=00000001 body_graphics=independent-grid-projection";
constexpr std::string_view body_geometry_line =
    "drive_body_geometry enabled=true pool=20 boundary=cqtc order=boundary-first-then-archive materials=shared "
    "damage=owned-rng notifications=guarded";
constexpr std::string_view dynamic_props_line =
    "drive_dynamic_props enabled=true scope=constraint-free-breakables thresholds=physparams "
    "pieces=shared-world-bodies";

// A race: the player's car is car 0 of the field's shared world, loaded there with the others.
// Its lines come in the order a car alone prints them: the lap timing's from the route's course,
// which every car of the field times its laps on, before the private records are read.
std::expected<PlayerCar, std::string> race_player(const FieldRequest& request) {
  // These lines precede the reading of the records, so a refused record still leaves the car, its
  // aids and its lap timing in the trace.
  quor_base::trace::line(drive_car_line(request.car));
  quor_base::trace::line(assists_line(request));
  QUOR_TRY(const auto course, quor_tools::lap_progress::load_route(request.game_root, request.route));
  quor_base::trace::line(lap_timing_line(course.course));
  QUOR_TRY(const auto records, body_records(request));
  QUOR_TRY(auto field, load_field(request, records));
  if (records.events) quor_base::trace::line(body_events_line);
  if (records.deformation) quor_base::trace::line(deformation_line);
  // Printed without a condition, unlike the two above: `load_field` refuses a race without a
  // sampling record and has enabled the props by the time it returns.
  quor_base::trace::line(body_geometry_line);
  quor_base::trace::line(dynamic_props_line);
  QUOR_TRY(prepare_race(request, records, field));
  PlayerCar player;
  // The world and the geometry are taken from the field before it is moved into the player two
  // lines down; afterwards `field` can no longer be read.
  player.world = field.world;
  player.geometry = field.world->geometry(0);
  player.opponents = std::move(field);
  return player;
}

}  // namespace

// The player is car 0 in a race as well as alone, so callers need not know which it is. Calling
// this before a world with a car has been set breaks the assertion.
const quor_tools::source_vehicle::Runtime& PlayerCar::car() const {
  QUOR_ASSERT(world && world->cars() > 0);
  return world->runtime(0);
}

// A race goes to `race_player`, where the cars are loaded together. A car alone is loaded first,
// gets its features one by one, and is then wrapped in a world of its own.
std::expected<PlayerCar, std::string> build_player(const FieldRequest& request) {
  namespace sv = quor_tools::source_vehicle;
  // Applies to a car alone too, as its slot is used to place it when loading. For a race
  // `load_field` narrows the limit to the actual number of opponents.
  if (request.player_slot > max_opponents) {
    return std::unexpected(std::string("--grid-position needs --opponents and 1..opponents+1"));
  }
  // A field the grid cannot seat is refused before any car is loaded.
  if (request.opponents > 0) {
    // The player needs a seat as well, so 5 opponents ask for 6.
    if (auto seated = grid_seats(request.game_root, request.route, request.opponents + 1); !seated) {
      return std::unexpected(seated.error());
    }
    return race_player(request);
  }
  // A loader in the request replaces the usual one, and the race path passes the same loader on to
  // the world.
  const sv::CarLoad load = request.load_car ? request.load_car : sv::CarLoad(&sv::Runtime::load);
  QUOR_TRY(auto loaded, load(request.game_root, request.route, request.car, slot_name(request.player_slot),
                             physical_setup_constant));
  // Alone, the car takes its features as a car of a race does, and then drives as the only car
  // of a shared world.
  sv::Runtime& car = loaded;
  PlayerCar player;
  quor_base::trace::line(drive_car_line(request.car));
  if (auto r = car.set_assists(request.assists); !r) return std::unexpected(r.error());
  quor_base::trace::line(assists_line(request));
  if (auto r = car.enable_lap_timing(request.game_root); !r) return std::unexpected(r.error());
  // The line is left out when the car has no lap course after timing was enabled.
  if (const auto* course = car.lap_course()) quor_base::trace::line(lap_timing_line(course->course));

  QUOR_TRY(auto records, body_records(request));
  if (records.events) {
    QUOR_TRY(auto parameters, quor_tools::body_impact_parameters::read(*records.events));
    quor_world::vehicle_world::ImpactSettings impacts;
    impacts.enabled = true;
    impacts.parameters = parameters;
    car.set_body_impacts(impacts);
    quor_base::trace::line(body_events_line);
  }
  // The geometry is the base for both features inside. Without a sampling record a deformation
  // record has no effect on a car alone, and the props are not enabled.
  if (records.sampling) {
    QUOR_TRY(auto geometry, car.prepare_body_geometry(request.game_root, *records.sampling));
    player.geometry = std::move(geometry);
    if (records.deformation) {
      QUOR_TRY(auto parameters, quor_tools::deformation_parameters::read(*records.deformation));
      // Deformation needs the geometry prepared just above, and the callbacks are registered after
      // it has been enabled.
      if (auto r = car.enable_deformation(request.game_root, *player.geometry); !r) return std::unexpected(r.error());
      if (auto r = car.register_deformation_callbacks(parameters.registration_blocks(), 1); !r) {
        return std::unexpected(r.error());
      }
      quor_base::trace::line(deformation_line);
    }
    quor_base::trace::line(body_geometry_line);
    if (auto r = car.enable_dynamic_props(request.game_root); !r) return std::unexpected(r.error());
    quor_base::trace::line(dynamic_props_line);
  }
  // Both flags are needed; an autopilot asked for outside a scripted drive is passed over here and
  // in `ai_field` alike.
  if (request.scripted && request.autopilot) {
    // Driving alone, the autopilot is the same driver as in a race: the player's parameters,
    // every characteristic 1, and the pacing seed.
    namespace ai = quor_tools::ai_driver;
    QUOR_TRY(auto data, route_ai(request.game_root, request.route, request.ai).data(request.car));
    QUOR_TRY(auto parameters, ai::Parameters::make(data, request.ai.difficulty, ai::characteristics_of(nullptr)));
    // The parameters were made from the data above, so the data can now be moved into the player's
    // record.
    player.autopilot = SoloAutopilot{ai::AiDriver::make(std::move(parameters), pacing_seed), std::move(data)};
    if (auto r = car.set_assists(autopilot_aids(request.assists)); !r) return std::unexpected(r.error());
    quor_base::trace::line(autopilot_line);
  }
  // Must remain the last step: it moves the car into the world, and `car` refers to the object
  // moved from. The geometry is passed as well, and is empty when there was no sampling record.
  player.world = std::make_shared<sv::multi::MultiRuntime>(sv::multi::MultiRuntime::alone(std::move(car), player.geometry));
  return player;
}

// Puts the player in front of the opponents, which is the order the world and the rules use. The
// player's position is the translation of a column-major pose, elements 12 to 14.
std::vector<quor_tools::ai_driver::Vec3> field_positions(const Matrix4& player_pose,
                                                         std::span<const quor_tools::ai_driver::Vec3> opponents) {
  std::vector<quor_tools::ai_driver::Vec3> positions;
  positions.reserve(opponents.size() + 1);
  positions.push_back({player_pose[12], player_pose[13], player_pose[14]});
  positions.insert(positions.end(), opponents.begin(), opponents.end());
  return positions;
}

// One position per car in the world's order, or an empty list before a world is loaded. The last
// of the pose's four vectors holds the translation.
std::vector<quor_tools::source_vehicle::Vec3> Opponents::positions() const {
  std::vector<quor_tools::source_vehicle::Vec3> out;
  if (!world) return out;
  out.reserve(world->cars());
  for (std::size_t i = 0; i < world->cars(); ++i) {
    const auto pose = world->runtime(i).pose();
    out.push_back({pose[3][0], pose[3][1], pose[3][2]});
  }
  return out;
}

std::vector<float> Opponents::speeds() const {
  std::vector<float> out;
  if (!world) return out;
  out.reserve(world->cars());
  for (std::size_t i = 0; i < world->cars(); ++i) {
    const auto v = world->runtime(i).velocity();
    // The length of the whole velocity, vertical part included: (3, 4, 0) gives 5.
    out.push_back(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  }
  return out;
}

// The start is the middle of the first gate, so posts at x = 2 and x = 8 give 5. The last gate
// becomes the finish just for a run; on a circuit `finish` stays unset, and `race_rules` picks the
// kind of race by that.
RaceEnds race_ends(const quor_tools::lap_progress::Prepared& progress) {
  auto middle = [](const quor_formats::progress::Gate& g) {
    return quor_tools::ai_driver::Vec3{(g.left[0] + g.right[0]) * 0.5f, (g.left[1] + g.right[1]) * 0.5f,
                                       (g.left[2] + g.right[2]) * 0.5f};
  };
  const auto& gates = progress.progress.gates;
  RaceEnds ends;
  // `front` and `back` need at least one gate, so a route without any returns the ends as they
  // were constructed.
  if (gates.empty()) return ends;
  ends.start = middle(gates.front());
  if (progress.run) ends.finish = middle(gates.back());
  return ends;
}

// Nothing is loaded here. The functions run when `race_rules` calls them, so a run with a finish
// does not load an estimator or flags. They hold copies of the path and the route, as they may be
// called after the arguments are gone.
RuleSources route_rules(const std::filesystem::path& game_root, const quor_tools::route::Route& route, float difficulty,
                        bool demolition) {
  RuleSources sources;
  sources.estimator = [game_root, route, difficulty] {
    return quor_tools::virtual_race::circuit_estimator(game_root, route, difficulty);
  };
  sources.flags = [game_root, demolition](const quor_tools::ai_driver::Line& line, std::size_t cars) {
    return quor_tools::race_flags::RaceFlags::load(game_root, demolition, line, cars);
  };
  return sources;
}

std::expected<RaceRules, std::string> race_rules(const quor_tools::ai_driver::Line& line, const RaceEnds& ends,
                                                 std::span<const quor_tools::ai_driver::Vec3> positions,
                                                 std::optional<std::uint32_t> laps, std::optional<double> race_duration,
                                                 const RuleSources& sources) {
  using quor_tools::race::Standings;
  // A run from start to finish ends here: the laps, the time limit and the flags concern circuits
  // and are passed over.
  if (ends.finish) return RaceRules{Standings::new_run(line, ends.start, *ends.finish, positions), std::nullopt};
  RaceRules rules{Standings::make(line, laps.value_or(1), ends.start, positions), std::nullopt};
  QUOR_TRY(auto estimator, sources.estimator());
  rules.standings.estimator = std::move(estimator);
  // A duration that is missing, zero, negative, infinite or not a number leaves the race without a
  // time limit, so the laps decide.
  if (race_duration && std::isfinite(*race_duration) && *race_duration > 0.0) rules.standings.time_limit = race_duration;
  QUOR_TRY(auto flags, sources.flags(line, positions.size()));
  rules.flags = std::move(flags);
  return rules;
}

std::string opponents_line(std::size_t count, float difficulty, bool deformation) {
  return "drive_opponents enabled=true count=" + std::to_string(count) +
         " world=shared car_contacts=two-body driver=original-ai-port difficulty=" + quor_base::text::plain(difficulty) +
         " deformation=" + (deformation ? "per-car-static-peers" : "disabled");
}

std::string characteristics_line(std::size_t rows) {
  return "drive_ai_characteristics drivers=" + std::to_string(rows) + " source=private-table";
}

std::string pacing_line(const quor_tools::ai_pacing::Settings& settings) { return "drive_ai_pacing " + settings.text(); }

// Bundles the ways `ai_field` and `pacing_field` get their data. Each function captures copies of
// what it needs and reads its file when called, so errors surface at that point.
AiSources route_ai(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                   const quor_tools::ai_pacing::Settings& settings) {
  AiSources sources;
  sources.data = [game_root, route](const quor_tools::car::Car& car) {
    return quor_tools::ai_driver::AiData::load_route(game_root, route, car, std::nullopt);
  };
  sources.text = [](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
    // The size is capped, so a wrong path to a huge file is refused instead of read whole. The
    // error is given the path, which the reader's message is not relied on to name.
    auto text = quor_base::file::read_text(path, max_characteristics_bytes);
    if (!text) return std::unexpected(path.string() + ": " + text.error().message());
    return std::move(*text);
  };
  sources.pacing = [game_root, settings](std::string_view discipline) {
    return quor_tools::ai_pacing::Data::load_for(game_root, settings, discipline);
  };
  return sources;
}

// Makes the drivers of the planned field. Its lines are returned in `trace` and not printed, so
// that the caller can decide when they appear and hold one back.
std::expected<AiField, std::string> ai_field(const FieldRequest& request, const Opponents& plan, bool deformation,
                                             const AiSources& sources) {
  namespace ai = quor_tools::ai_driver;
  AiField field;
  const float difficulty = request.ai.difficulty;

  // The AI data of every distinct car, loaded once each in field order.
  for (const auto& car : plan.cars) {
    // Cars repeat in a field, so the data is keyed by car: A, B, A is loaded twice and not three
    // times.
    if (field.data.contains(car)) continue;
    QUOR_TRY(auto data, sources.data(car));
    field.data.emplace(car, std::move(data));
  }
  // Relies on the plan holding at least the player's car, which `field_cars` puts first.
  field.player_data = field.data.at(plan.cars.front());
  // Copied out per opponent, so entry k - 1 belongs to car k and opponents in equal cars have
  // their own entries.
  for (std::size_t k = 1; k < plan.cars.size(); ++k) field.opponent_data.push_back(field.data.at(plan.cars[k]));

  // The player's parameters serve the autopilot: every characteristic reads 1.
  QUOR_TRY(auto player, ai::Parameters::make(field.player_data, difficulty, ai::characteristics_of(nullptr)));
  field.player_parameters = std::move(player);

  ai::Characteristics table;
  // Without a file the table stays empty, every opponent is left without a row, and its
  // characteristics are made from a null pointer as the player's are.
  if (request.characteristics) {
    QUOR_TRY(auto text, sources.text(*request.characteristics));
    QUOR_TRY(auto read, ai::read_characteristics(text));
    table = std::move(read);
  }

  // Opponent i is driver i + 1 of the characteristics table.
  for (std::size_t i = 0; i < field.opponent_data.size(); ++i) {
    // Counting from driver 1 shifts the rows: with 3 rows, opponents 0, 1 and 2 read rows 1, 2 and
    // 0.
    const auto row = characteristics_row(i + 1, table.size());
    // Points into `table`, which must not be changed while the loop runs.
    const ai::Values* values = row ? &table[*row] : nullptr;
    QUOR_TRY(auto parameters, ai::Parameters::make(field.opponent_data[i], difficulty, ai::characteristics_of(values)));
    field.drivers.push_back(ai::AiDriver::make(std::move(parameters), ai_seed(i)));
    // Stays at the neutral 1 when the opponent has no row or its row has no such entry.
    float mistakes = 1.0f;
    if (values) {
      if (const auto found = values->find("mistakes"); found != values->end()) mistakes = found->second;
    }
    field.mistakes.push_back(mistakes);
  }

  // The order of these lines is the order they are printed in; the first is left out when there is
  // no table.
  if (!table.empty()) field.trace.push_back(characteristics_line(table.size()));
  field.trace.push_back(opponents_line(field.opponent_data.size(), difficulty, deformation));
  field.trace.push_back(pacing_line(request.ai));

  if (request.scripted && request.autopilot) {
    // The parameters are copied, since the field keeps its own. The seed is the one a car alone
    // uses, so the autopilot begins the same way in both kinds of drive.
    field.autopilot = ai::AiDriver::make(field.player_parameters, pacing_seed);
    field.trace.emplace_back(autopilot_line);
  }
  return field;
}

std::expected<quor_tools::ai_pacing::Field, std::string> pacing_field(const FieldRequest& request,
                                                                      const quor_tools::ai_driver::Line& line,
                                                                      const quor_tools::ai_driver::Vec3& start,
                                                                      std::span<const quor_tools::ai_driver::Vec3> positions,
                                                                      const AiSources& sources) {
  // The kind of race selects the pacing data. As for the standings, a missing number of laps
  // counts as 1.
  QUOR_TRY(auto data, sources.pacing(request.drift_battle ? "drift_battle" : "circuit"));
  // The player's car, at index 0, is the one the catch-up measures from.
  return quor_tools::ai_pacing::Field::make(std::move(data), line, start, positions, request.laps.value_or(1), 0,
                                            pacing_seed);
}

}  // namespace quor_app
