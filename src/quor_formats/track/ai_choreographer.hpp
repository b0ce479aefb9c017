#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// The pacing files of the source game's AI: "ai_choreographer.xml", the scripted race events of
// AI cars (mistakes, blown tyres and engines) with the triggers that start them and the manager
// and conveyer belt settings of a discipline, and "catchup.xml", the rubber-band parameters of a
// user setting. They read as the route's AI files do; optional attributes take the defaults
// below, a present but unreadable value fails.
namespace quor_formats::ai {

// The message types an event may show, in the order that numbers them from 1 (0: none).
inline constexpr std::array<std::string_view, 7> message_types{"blow_tyre", "blow_engine", "brake_spin", "power_spin",
                                                               "roll",      "retired",     "brake_lock"};

// The mistakes an event may script, in the order that numbers them from 0.
inline constexpr std::array<std::string_view, 7> mistakes{"brake_heavy", "brake_light",   "brake_late", "brake_early",
                                                          "brake_spin",  "powerout_spin", "brake_lock"};

struct Mistake {
  std::size_t kind = 0;  // position in `mistakes`
  float timeout = 60.0f;

  bool operator==(const Mistake&) const = default;
};

struct BlowTyre {
  bool operator==(const BlowTyre&) const = default;
};

struct BlowEngine {
  float radiator_damage = 0.0f;
  float engine_damage = 0.0f;

  bool operator==(const BlowEngine&) const = default;
};

struct Event {
  std::string name;
  std::variant<Mistake, BlowTyre, BlowEngine> kind;
  float min_speed = 0.0f;
  bool tyre_smoke = false;
  std::uint8_t message_type = 0;  // 0: none, else 1 + position in `message_types`
  // How long an event may wait in one state; no attribute sets it.
  float state_time_limit = 30.0f;

  bool operator==(const Event&) const = default;
};

struct TriggerPosition {
  std::int32_t index = 0;
  float chance = 1.0f;

  bool operator==(const TriggerPosition&) const = default;
};

struct Trigger {
  std::string name;
  std::vector<std::size_t> events;  // indices into the choreographer's events
  std::vector<TriggerPosition> positions;
  std::int32_t priority = 0;
  float min_distance = 0.0f;
  float max_distance = 0.0f;
  float min_race_distance = 0.0f;
  float min_event_separation = 0.0f;
  float min_time = 0.0f;
  float min_distance_ahead = 1.0f;
  float max_distance_ahead = 100.0f;
  std::uint32_t max_events = 1;
  float chance = 1.0f;
  bool select_closest = false;
  bool affect_higher_classes = false;
  bool use_time_limit = false;

  bool operator==(const Trigger&) const = default;
};

struct Manager {
  bool enable = false;
  bool remove_unsafe_retires = false;
  float removal_distance_crow = 300.0f;
  float removal_distance_track = 300.0f;
  float lapping_yield_distance = 100.0f;
  float team_mate_yield_distance = 20.0f;
  float race_start_distance_1 = 0.0f;
  float race_start_distance_2 = 0.0f;
  float race_start_factor_1 = 1.0f;
  float race_start_factor_2 = 1.0f;
  float min_distance_offline = 0.0f;
  float max_distance_offline = 0.0f;
  float max_assist_inside = 0.0f;
  float max_assist_outside = 0.0f;
  float min_curve_offline = 0.0f;
  bool fast_higher_classes = true;

  bool operator==(const Manager&) const = default;
};

struct ConveyerBelt {
  bool present = false;  // the set has a single "conveyer_belt"
  std::uint32_t min_grid_size = 20;
  float forwards_multiple = 1.0f;
  float backwards_multiple = 1.0f;
  float max_sleep_distance = 0.0f;
  std::uint32_t min_forwards_place = 0;
  std::uint32_t max_forwards_place = 0;
  std::uint32_t min_backwards_place = 0;
  std::uint32_t max_backwards_place = 0;

  bool operator==(const ConveyerBelt&) const = default;
};

struct Choreographer {
  std::vector<Event> events;      // file order
  std::vector<Trigger> triggers;  // by priority, smallest first; file order among equals
  Manager manager;
  ConveyerBelt conveyer_belt;
  // The shortest time between two events of the field; no attribute sets it.
  float event_spacing = 10.0f;

  bool operator==(const Choreographer&) const = default;
};

// The catch-up parameters of one user setting, named as the file names them.
struct CatchUp {
  float minDistance = 0.0f;
  float maxDistance = 0.0f;
  float powerAtMinDistance = 1.0f;
  float powerAtMaxDistance = 1.0f;
  float minSpeed = 0.0f;
  float minRaceDistance = 0.0f;
  float reverseMinDistance = 0.0f;
  float reverseMaxDistance = 0.0f;
  float reversePowerAtMinDistance = 1.0f;
  float reversePowerAtMaxDistance = 1.0f;
  bool enabled = false;
  bool playerCatchup = false;
  bool higherClass = false;
  bool useLeadForMaxDistance = false;
  bool reverseEnabled = false;

  bool operator==(const CatchUp&) const = default;
};

// The set of the discipline, else the set of the discipline "default".
[[nodiscard]] Result<Choreographer> choreographer(const binxml::Document& document, std::string_view discipline);

// The configuration that lists `user`, or none.
[[nodiscard]] Result<std::optional<CatchUp>> catch_up(const binxml::Document& document, std::string_view user);

}  // namespace quor_formats::ai
