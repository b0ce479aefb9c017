#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_world/core/vector.hpp"

namespace quor_formats::binxml {
struct Document;
}

// A car's body panels (bonnet, boot, doors, wings, mirrors, bumpers, exhaust) start attached and
// come loose or detach when the hits on their part of the body are hard enough. The car's
// settings document says which panels may do so and at what levels; each tick the body contacts
// are sorted into zone measures, and the decisions turn the measures into state changes.
//
// Car frame: x across the car (negative x its right side), y up, z along it (front at larger z).
namespace quor_tools::loose_parts {

using quor_world::Vec4;

// A part only moves forward: attached to loose or detached, loose to detached.
enum class State : std::uint8_t { attached = 0, loose = 1, detached = 2 };

// A panel's switch and its level (0 unless the switch is on and the level readable).
struct Setting {
  bool on = false;
  float level = 0.0f;

  bool operator==(const Setting&) const = default;
};

struct Config {
  Setting bonnet_swings;
  Setting boot_swings;
  Setting exhaust_swings;
  Setting exhaust_detaches;
  Setting front_doors_swing;
  Setting rear_doors_swing;
  Setting front_wings_swing;
  Setting front_wings_detach;
  Setting rear_wings_swing;
  Setting rear_wings_detach;
  Setting wing_mirrors_detach;
  Setting front_bumper_detaches;
  Setting rear_bumper_detaches;
  Setting front_bumper_sides_swing;
  Setting front_bumper_sides_detach;
  Setting rear_bumper_sides_swing;
  Setting rear_bumper_sides_detach;
  float overall_scale = 4.0f;
  float boot_max_angle = 0.0f;  // at most 5
  float exhaust_swing_multiple = 1.0f;
  float wheel_detach_level = 0.0f;
  float crack_cos = 0.9998477f;  // cos 1°
  float smash_cos = 0.9993908f;  // cos 2°
  float light_cluster_smash = 0.1f;
  float front_strong_point = 0.0f;
  float rear_strong_point = 0.0f;
  float half_extent_x = 0.0f;  // the collision mesh's largest x and y
  float half_extent_y = 0.0f;
  // Whether the windows "window_b", "window_bl", "window_br", "window_f", "window_fl" and
  // "window_fr" break.
  std::array<bool, 6> windows{};
  bool disabled = false;
  bool wing_mirror_moves_with_door = false;

  // The car's settings document "{car name}.ned" in its folder; a read failure is its message, a
  // document failure its debug text.
  [[nodiscard]] static std::expected<Config, std::string> read(const std::filesystem::path& car_folder,
                                                               std::string_view car_name);
  // The PARTS, WINDOW and SIDE elements and the collision description of a document; only the
  // collision reader can fail.
  [[nodiscard]] static std::expected<Config, std::string> from_ned(const quor_formats::binxml::Document& document);

  bool operator==(const Config&) const = default;
};

// The settings document's size limit.
inline constexpr std::size_t max_document_bytes = 16u << 20;

// The seventeen zone measures of one tick, and their running sums.
enum class Zone : std::uint8_t {
  left_side,
  right_side,
  front_push,
  front_right_corner,
  front_left_corner,
  rear_left_corner,
  rear_right_corner,
  roof,
  rear_bumper,
  rear_boot,
  rear_exhaust,
  rear_right_bumper_corner,
  rear_left_bumper_corner,
  rear_left_weight,
  rear_right_weight,
  front_left_weight,
  front_right_weight,
};
inline constexpr std::size_t zone_count = 17;
struct Measures {
  std::array<float, zone_count> values{};

  float operator[](Zone z) const { return values[static_cast<std::size_t>(z)]; }
  float& operator[](Zone z) { return values[static_cast<std::size_t>(z)]; }
  bool operator==(const Measures&) const = default;
};

// Adds one body contact (point and normal in the car frame) of weight `amount` to the measures.
void classify(const Config& config, const Vec4& point, const Vec4& normal, bool upside_down, Measures& measures,
              float amount);

struct Change {
  std::string part;
  float measure = 0.0f;
  float threshold = 0.0f;
  State state = State::attached;

  bool operator==(const Change&) const = default;
};

// A part's stored state; nothing for a part the car does not have, which is never changed.
using Lookup = std::function<std::optional<State>(std::string_view)>;

// The decisions of one step, as a list of changes in the order made; a part's current state is
// its latest change here, else its stored state.
class Decisions {
 public:
  explicit Decisions(const Lookup& lookup) : lookup_(lookup) {}

  std::optional<State> current(std::string_view part) const;
  // Attached becomes loose.
  void loosen(std::string_view part, float measure, float threshold);
  // Attached or loose becomes detached.
  void detach(std::string_view part, float measure, float threshold);
  // The rule of the wings (seven-letter names) and of the bumper corners (nine-letter names):
  // detach above the detach level, and then nothing else; else loosen above the swing level.
  void wing(std::string_view part, const Setting& swing, const Setting& detach, float measure, float s, float overall);
  void corner(std::string_view part, const Setting& swing, const Setting& detach, float measure, float s,
              float overall);

  const std::vector<Change>& changes() const { return changes_; }

 private:
  void rule(std::string_view part, const Setting& swing, const Setting& detach, float measure, float s, float overall);

  const Lookup& lookup_;
  std::vector<Change> changes_;
};

// The changes of one tick from its measures and the running sums, with threshold scale `s`.
std::vector<Change> decide(const Config& config, const Measures& measures, const Measures& sums, const Lookup& lookup,
                           float s);

// The panels of one car.
struct Parts {
  std::vector<Change> changes;        // applied by the last step
  std::vector<std::string> detached;  // in the order they detached
  std::map<std::string, State, std::less<>> states;
  Measures sums;

  // Every named panel attached.
  static Parts make(const std::vector<std::string>& names);

  // Adds the measures to the sums, then, for a positive finite threshold scale and a car whose
  // loose parts are on, decides and applies the changes. Never fails.
  void step(const Config& config, const Measures& measures, float threshold_scale);
};

}  // namespace quor_tools::loose_parts
