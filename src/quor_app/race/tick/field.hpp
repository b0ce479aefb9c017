#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/settings/private.hpp"
#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/ai/ai_driver/parameters.hpp"
#include "quor_tools/ai/ai_pacing/data.hpp"
#include "quor_tools/ai/ai_pacing/field.hpp"
#include "quor_tools/ai/ai_pacing/settings.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/race_flags.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/race/standings.hpp"
#include "quor_tools/race/virtual_race.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_tools::source_vehicle::multi {
class MultiRuntime;
}

// The race field: the player's car and up to 19 AI opponents on one route, each on its own
// starting-grid slot, with the opponents' cars, liveries, characteristics rows, names and seeds.
namespace quor_app {

// At most this many opponents share the grid with the player.
inline constexpr std::size_t max_opponents = 19;

// The seed of the player's autopilot driver and of the pacing field; opponent i (0-based) drives
// with ai_seed_base + i.
inline constexpr std::uint32_t pacing_seed = 24301;
inline constexpr std::uint32_t ai_seed_base = 24302;
std::uint32_t ai_seed(std::size_t opponent_index) noexcept;

// Passed on unchanged to each car's physical set-up.
inline constexpr std::uint32_t physical_setup_constant = 200679;

// "slot_" and the slot number with at least two digits: slot_00 is pole.
std::string slot_name(std::size_t slot);

// The slot names in field order for `opponents` opponents and the player on `player_slot`
// (0-based, at most `opponents`): the player's slot, then every other slot in ascending order.
std::vector<std::string> slot_names(std::size_t opponents, std::size_t player_slot);

// The cars in field order: the player's, then opponent k's car, entry (k - 1) mod L of the
// opponent car list, or the player's car without a list (an empty list counts as none).
std::vector<quor_tools::car::Car> field_cars(const quor_tools::car::Car& player,
                                             const std::optional<std::vector<quor_tools::car::Car>>& opponent_cars,
                                             std::size_t opponents);

// The distinct cars of the field in order of first appearance, and each field place's index in
// that list.
struct UniqueCars {
  std::vector<quor_tools::car::Car> cars;
  std::vector<std::size_t> index;  // one per field place
};
UniqueCars unique_cars(std::span<const quor_tools::car::Car> field);

// How many consecutive livery files the car has under the game root, 0 to 100.
std::size_t livery_count(const std::filesystem::path& game_root, const quor_tools::car::Car& car);
// What to warn of when the entry that ends the count is there but is not a file (a folder, a
// FIFO, a device, a dangling link): "the liveries of {car} stop at {count}: {path}: {why}".
// None when the count ends at a missing file.
std::optional<std::string> livery_count_warning(const std::filesystem::path& game_root, const quor_tools::car::Car& car);

// The livery of field place k for a car with `count` liveries: the choice at position k - 1 when
// it is present and below max(count, 1), else k mod max(count, 1). Place 0 is always 0.
std::size_t livery_for(std::size_t count, std::span<const std::optional<std::size_t>> choices, std::size_t place);

// The same, counting the car's livery files first.
std::size_t opponent_livery(const std::filesystem::path& game_root, const quor_tools::car::Car& car,
                            std::span<const std::optional<std::size_t>> choices, std::size_t place);

// "{car}_{livery:02}", e.g. lac_03.
std::string livery_label(const quor_tools::car::Car& car, std::size_t livery);

// The characteristics row of driver k (1-based) in a table of `rows` rows: k mod R, with R taken
// as 1 below 2; none without rows.
std::optional<std::size_t> characteristics_row(std::size_t driver, std::size_t rows) noexcept;

// "You", then for driver k the k-th non-empty name of the list, else "AI {k}".
std::vector<std::string> driver_names(std::size_t opponents, const std::optional<std::vector<std::string>>& names);

// A 4 x 4 matrix, column-major, the translation in elements 12 to 14.
using Matrix4 = std::array<float, 16>;

// The car's model offset: the identity with the translation (p[1420], p[1421] - p[1369],
// p[1422]). A table of fewer than 1423 values is refused.
[[nodiscard]] Result<Matrix4> model_offset(std::span<const float> parameters);

// The opponent field of a race: the shared world of every car, the player's first, with the
// AI drivers, standings, flags and pacing made by the steps below.
struct Opponents {
  std::vector<std::string> slots;             // field order, the player first
  std::vector<quor_tools::car::Car> cars;     // field order
  UniqueCars unique;
  std::vector<std::string> names;             // "You", then the opponents
  std::vector<float> mistakes;                // one per opponent
  std::vector<float> place_values;            // one per field place, 0.0 at first
  std::optional<quor_tools::race::Standings> standings;
  std::optional<quor_tools::race_flags::RaceFlags> flags;  // circuits only
  std::vector<quor_tools::ai_driver::AiData> ai_data;      // one per opponent
  std::vector<quor_tools::ai_driver::AiDriver> drivers;    // one per opponent
  std::optional<quor_tools::ai_pacing::Field> pacing;
  std::optional<quor_tools::ai_driver::AiDriver> autopilot;  // the player's, in scripted runs
  std::optional<quor_tools::ai_driver::AiData> autopilot_data;  // the player's car on the route, for it

  // The running race. The shared world of the field's cars, the player's first; none until the
  // field is built.
  std::shared_ptr<quor_tools::source_vehicle::multi::MultiRuntime> world;
  // An AI event of a tick, kept for 60 ticks.
  struct AiEvent {
    std::uint64_t segment = 0;
    std::uint64_t tick = 0;
    std::string record;
  };
  std::vector<AiEvent> recent_events;
  std::vector<std::string> ai_messages;  // of the last tick
  std::size_t pacing_texts_seen = 0;     // the pacing field's event texts already written
  bool yellow = false;                   // a yellow flag is on show where the player is
  bool classified = false;               // the race is over and its result written
  // Per car, player first: the tick and text of its retirement, once it has retired.
  std::vector<std::optional<std::pair<std::uint64_t, std::string>>> retirements;

  // Each car's position and speed in field order, the player first; empty without a world.
  std::vector<quor_tools::source_vehicle::Vec3> positions() const;
  std::vector<float> speeds() const;
};

// What the player car build and the opponent field build take.
struct FieldRequest {
  std::filesystem::path game_root;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  quor_tools::car::Car car = quor_tools::car::Car::default_car();
  std::size_t player_slot = 0;  // 0-based
  quor_tools::source_vehicle::assists::Assists assists;
  std::size_t opponents = 0;    // 0: no field
  std::optional<std::vector<quor_tools::car::Car>> opponent_cars;
  quor_tools::ai_pacing::Settings ai;
  std::optional<settings::Private> body_events;    // "BP01"
  std::optional<settings::Private> body_contacts;  // "CD01"
  std::optional<settings::Private> deformation;    // "DF01"
  std::optional<std::filesystem::path> characteristics;
  std::optional<std::vector<std::string>> names;
  std::optional<std::uint32_t> laps;
  bool drift_battle = false;  // the pacing of a drift battle, else of a circuit
  bool demolition = false;    // the race flags of a demolition derby, else of a race
  std::optional<double> race_duration;  // a Le Mans event's, the circuit's time limit
  bool scripted = false;      // a tick count is given
  bool autopilot = false;     // the autopilot diagnostic switch
  // Loads each car onto its slot; none: the runtime's own load.
  quor_tools::source_vehicle::CarLoad load_car;
};

// The private records of the car's body physics, each checked for its exact size.
struct BodyRecords {
  std::optional<std::vector<std::uint8_t>> events;      // 28 bytes
  std::optional<std::vector<std::uint8_t>> sampling;    // 712 bytes
  std::optional<std::vector<std::uint8_t>> deformation; // 252 bytes
  // Where each came from, for messages: the file given, or the tag of a derived record.
  std::string events_source, sampling_source, deformation_source;
};
[[nodiscard]] Result<BodyRecords> body_records(const FieldRequest& request);

// The grid, cars, names and factors of the field, before any car is loaded (no characteristics
// table is read: every mistakes factor is 1.0).
Opponents plan_field(const FieldRequest& request);

// The opponent field: needs the body sampling record ("missing CD01"); then the slots, cars and
// names of the field are set out, the cars are loaded into one shared world with its breakable
// props, and the field's AI drivers (their start-up lines printed), standings, flags and pacing
// are made; in a scripted run with the autopilot switch the player gets its autopilot
// ("drive_autopilot ..." printed). The two steps below, one after the other.
[[nodiscard]] Result<Opponents> build_opponents(const FieldRequest& request, const BodyRecords& records);

// The first step: the records and the field checked, the field set out and every car, the
// player's first, loaded into one shared world with the player's aids and the breakable props.
[[nodiscard]] Result<Opponents> load_field(const FieldRequest& request, const BodyRecords& records);

// The second step: the AI drivers, the race's rules and its pacing of a loaded field.
[[nodiscard]] Result<> prepare_race(const FieldRequest& request, const BodyRecords& records, Opponents& field);

// The autopilot of a player's car that drives alone: its driver and the car's AI data on the
// route. In a race the field holds the player's autopilot instead.
struct SoloAutopilot {
  quor_tools::ai_driver::AiDriver driver;
  quor_tools::ai_driver::AiData data;
};

// The player's car as car 0 of a shared world (the field's in a race, a field of one in a drive
// alone), and the body geometry as it was loaded when the body sampling record was given.
struct PlayerCar {
  std::shared_ptr<quor_tools::source_vehicle::multi::MultiRuntime> world;
  std::optional<quor_tools::body_geometry::BodyGeometry> geometry;
  std::optional<Opponents> opponents;  // a race with opponents; its world is `world`
  std::optional<SoloAutopilot> autopilot;  // a scripted run without opponents, with the switch

  // The runtime the player drives: car 0 of the world.
  const quor_tools::source_vehicle::Runtime& car() const;
};

// The player's car loaded once on its slot with the driver aids, lap timing and the features the
// private records ask for, printing the start-up lines of each: in a race as car 0 of the
// opponent field's shared world, then the field's own lines; alone as the only car of a shared
// world of its own, then, in a scripted run with the autopilot switch, the car's own autopilot
// ("drive_autopilot ..." printed).
[[nodiscard]] Result<PlayerCar> build_player(const FieldRequest& request);

// "drive_car car={} label={:?}".
std::string drive_car_line(const quor_tools::car::Car& car);

// The field's positions in field order: the player's (the translation of its pose), then each
// opponent's from the shared world.
std::vector<quor_tools::ai_driver::Vec3> field_positions(const Matrix4& player_pose,
                                                         std::span<const quor_tools::ai_driver::Vec3> opponents);

// Where the race starts along the route's lap progress: the middle of the first gate, and for a
// point-to-point route the middle of the last.
struct RaceEnds {
  quor_tools::ai_driver::Vec3 start{};
  std::optional<quor_tools::ai_driver::Vec3> finish;  // present: a point-to-point run
};

// The ends of the route's prepared lap progress (a course has at least two gates).
RaceEnds race_ends(const quor_tools::lap_progress::Prepared& progress);

// What a circuit's rules are read from: the route's lap estimator and its race flags for a
// field of a number of cars. The field build takes them from the installation (route_rules);
// tests stand in for them.
struct RuleSources {
  std::function<Result<quor_tools::virtual_race::LapEstimator>()> estimator;
  std::function<Result<quor_tools::race_flags::RaceFlags>(const quor_tools::ai_driver::Line&,
                                                                               std::size_t)>
      flags;
};

// The circuit estimator of the route for the difficulty, and the route's race flags
// ("single_demolition_race" rules for a demolition derby, else "single_race").
RuleSources route_rules(const std::filesystem::path& game_root, const quor_tools::route::Route& route, float difficulty,
                        bool demolition);

struct RaceRules {
  quor_tools::race::Standings standings;
  std::optional<quor_tools::race_flags::RaceFlags> flags;
};

// The standings and flags of the field. A point-to-point run: standings from start to finish
// and no flags. A circuit: standings over the lap count (1 when none is given) with the route's
// estimator, the race duration as the time limit when it is positive and finite, and the race
// flags; an estimator or flags error ends the build.
[[nodiscard]] Result<RaceRules> race_rules(const quor_tools::ai_driver::Line& line, const RaceEnds& ends,
                                           std::span<const quor_tools::ai_driver::Vec3> positions,
                                           std::optional<std::uint32_t> laps, std::optional<double> race_duration,
                                           const RuleSources& sources);

// The size limit of the AI characteristics table ([drive] ai_characteristics), far above any real one.
inline constexpr std::size_t max_characteristics_bytes = 1024 * 1024;

// What the field's AI is made from: each car's AI data on the route, the characteristics
// table's text and the pacing data of a discipline. The field build reads them from the
// installation (route_ai); tests stand in for them.
struct AiSources {
  std::function<std::expected<quor_tools::ai_driver::AiData, std::string>(const quor_tools::car::Car&)> data;
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> text;
  std::function<std::expected<quor_tools::ai_pacing::Data, std::string>(std::string_view discipline)> pacing;
};

// The AI data of a car on the route (no behaviour set), the file's text, and the pacing data of
// the AI settings.
AiSources route_ai(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                   const quor_tools::ai_pacing::Settings& settings);

// The AI drivers of the field and what they were made from.
struct AiField {
  std::map<quor_tools::car::Car, quor_tools::ai_driver::AiData> data;  // one per distinct car
  quor_tools::ai_driver::AiData player_data;
  std::vector<quor_tools::ai_driver::AiData> opponent_data;  // field order
  quor_tools::ai_driver::Parameters player_parameters;
  std::vector<quor_tools::ai_driver::AiDriver> drivers;  // opponent i drives with seed 24302 + i
  std::vector<float> mistakes;                            // one per opponent
  std::optional<quor_tools::ai_driver::AiDriver> autopilot;
  std::vector<std::string> trace;  // the start-up lines, in the order they are printed
};

// The AI data of every distinct car of `plan`, the player's parameters (every characteristic
// 1), the characteristics table when a path is set, each opponent's parameters from its row and
// its driver, the per-driver "mistakes" factors, the start-up lines and, in a scripted run with
// the autopilot switch, the player's autopilot. The first failure ends the build.
std::expected<AiField, std::string> ai_field(const FieldRequest& request, const Opponents& plan, bool deformation,
                                             const AiSources& sources);

// The pacing field of the race: the discipline's pacing data, the cars' start positions, the
// lap count (1 when none is given), the player as the reference car and the pacing seed.
std::expected<quor_tools::ai_pacing::Field, std::string> pacing_field(const FieldRequest& request,
                                                                      const quor_tools::ai_driver::Line& line,
                                                                      const quor_tools::ai_driver::Vec3& start,
                                                                      std::span<const quor_tools::ai_driver::Vec3> positions,
                                                                      const AiSources& sources);

// The start-up lines of the field.
std::string opponents_line(std::size_t count, float difficulty, bool deformation);
std::string characteristics_line(std::size_t rows);
std::string pacing_line(const quor_tools::ai_pacing::Settings& settings);
inline constexpr std::string_view autopilot_line = "drive_autopilot enabled=true scope=scripted-validation";

}  // namespace quor_app
