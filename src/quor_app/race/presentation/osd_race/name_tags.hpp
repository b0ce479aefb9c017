#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/race/presentation/name_tag.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/container/database.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// The race display scene's two name tags: pills over the player's team mate and over a rival
// with the driver's name, place and flag, following the car on screen and fading with distance.
namespace quor_app::name_tag {

// The team mate's car (0 is the player) and its driver's flag.
struct TeamMate {
  std::optional<std::int32_t> flag;
  std::uint64_t car = 0;

  // The flag of the driver: its "driver" row's "nationality_id", that "nationality" row's
  // "flag_id"; none when a table, row or field is missing.
  static std::optional<std::int32_t> flag_of(const quor_formats::database::Database& database,
                                             std::int32_t driver_id);
  // With a driver id, the flag from the record database under `game_root` (none when it cannot
  // be read).
  static TeamMate load(const std::filesystem::path& game_root, std::uint64_t car,
                       std::optional<std::int32_t> driver_id);
  bool operator==(const TeamMate&) const = default;
};

// How the rival is picked, and each opponent's flag (opponent 1 first).
struct Rival {
  RivalRule rule;
  std::vector<std::optional<std::int32_t>> flags;

  static Rival load(const std::filesystem::path& game_root, RivalRule rule,
                    std::span<const std::optional<std::int32_t>> driver_ids);
  bool operator==(const Rival&) const = default;
};

// "osd_tag version=1 event=team_mate car=... flag=Some(..)|None".
std::string team_mate_line(const TeamMate& mate);
// "osd_tag version=1 event=rival rule=... flags=..." (the opponents with a flag).
std::string rival_line(const Rival& rival);

// The two tags in the order they are handled.
enum class Tag : std::uint8_t { team_mate = 0, rival = 1 };
std::string_view node_of(Tag tag) noexcept;
std::string_view kind_of(Tag tag) noexcept;

// What the tags showed, for their records.
struct TagState {
  std::array<bool, 2> shown{};
  std::array<std::uint64_t, 2> car{};
  bool started = false;
};

// The car each tag is over: the team mate's, and the rival by its rule (never the team mate's
// car). `order` is the running order, leader first.
std::array<std::optional<std::uint64_t>, 2> candidates(const TeamMate* mate, const Rival* rival,
                                                       std::span<const std::size_t> order, std::size_t entrants);

// The gap along the line from the player to a car, on a closed lap of `lap` metres (when
// positive) the shorter way round: into (-lap/2, lap/2].
double gap(double player_arc, double car_arc, bool closed, double lap);
// 1 - min(|d| / 60, 1)^3.
float alpha(double distance);
// The flag atlas's scroll (x, y) of a flag index; none hides the flag.
std::optional<std::array<float, 2>> flag_scroll(std::optional<std::int32_t> flag);
// The first 32 characters of a driver's name.
std::string short_name(std::string_view name);

// A ray from a perspective camera (its global transform, vertical field of view in radians and
// aspect) through a normalised device point.
struct Ray {
  quor_engine::math::Vec3 origin;
  quor_engine::math::Vec3 direction;
};
Ray ray(const quor_engine::math::Affine& camera, float fov, float aspect, float ndc_x, float ndc_y);
// Where the ray meets the plane z = depth of the parent's space, as (x, y) there; none for a ray
// along the plane or a meeting behind its origin.
std::optional<std::array<float, 2>> on_ray(const quor_engine::math::Affine& parent, const Ray& ray, float depth);

// The display operations the tags use.
class Pills {
 public:
  virtual ~Pills() = default;
  virtual bool has(std::string_view node) const = 0;
  virtual std::optional<std::string> find(std::string_view node, std::string_view child) const = 0;
  virtual void show(std::string_view node, bool shown) = 0;
  virtual void fade(std::string_view node, float alpha) = 0;
  virtual void set_text(std::string_view node, std::string_view text) = 0;
  virtual void scroll(std::string_view node, float x, float y) = 0;
  virtual void play_once(std::string_view node, std::string_view range) = 0;
};

// One tag's frame: its car, and with it the gap and the tag's place (none hides it).
struct Shown {
  double distance = 0.0;
  std::array<float, 2> at{};
  std::size_t position = 0;
  std::string name;
  std::optional<std::int32_t> flag;
};
struct TagFrame {
  std::optional<std::uint64_t> car;
  std::optional<Shown> shown;  // none: hidden
};

// One frame over both tags; returns the records written.
std::vector<std::string> run(TagState& state, Pills& pills, const std::array<TagFrame, 2>& tags);

// The system over `Driving`, `TeamMate`, `Rival`, `Osd` and the two cameras.
void name_tags(quor_engine::ecs::World& world, TagState& state);

// Adds `name_tags` to the per-frame update stage after the system named `after`.
void install(quor_engine::App& app, const std::string& after);

}  // namespace quor_app::name_tag
