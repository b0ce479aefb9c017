#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_formats/collision/physparams.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/pieces.hpp"
#include "quor_world/body/joint_template.hpp"

// The breakable props of a route: its entity instances ("objects.ens") resolved against the
// track's entity library ("objecttypes.pssg") and the game's physics properties ("physparams.xml"
// in "raceload.jpk"), each prop with its rigid pieces, the joints that hold them until they break,
// its links to pieces of other props and the route's prop boxes standing for it whole and broken.
// Read once per race and shared; nothing in it changes during the race.
namespace quor_tools::dynamic_props {

struct JointSpec {
  std::optional<std::size_t> piece_b;  // none: the joint holds to the world or to a linked piece
  std::optional<std::uint32_t> link;
  std::size_t piece_a = 0;
  quor_world::joint_template::Request request;
  bool exclude_connected = false;  // "dontCollideWithAny"
  bool ignore_track = false;       // "dontCollideWithFixedObjects"
};

// A joint's hold on a piece of another prop.
struct Link {
  std::size_t breakable = 0;
  std::size_t piece = 0;
  std::uint32_t number = 0;

  bool operator==(const Link&) const = default;
};

struct Breakable {
  std::string name;                    // the entity's template name
  std::vector<std::uint32_t> intact_boxes;
  std::vector<std::pair<float, float>> thresholds;  // (break impulse, velocity factor) per intact box
  std::vector<std::uint32_t> broken_boxes;
  std::vector<PieceSpec> pieces;
  std::vector<std::string> renderables;  // per piece: its rigid body's local identifier
  std::vector<bool> deferred;            // per piece: spawned only when a linked joint needs it
  std::vector<JointSpec> joints;
  std::vector<Link> links;
  std::vector<std::size_t> posts;  // joints that become phantom posts
  std::size_t entity = 0;          // the position of the entity instance
  Matrix placement = identity;     // with its scale
  std::pair<float, float> break_behaviour{};  // (impulse, explosion)
};

inline constexpr std::uint64_t max_source_bytes = 268'435'456;

struct Catalog {
  std::vector<Breakable> breakables;  // in entity order
  // Per template name, how often an entity was recognised as a prop and not made a breakable.
  std::map<std::string, std::size_t> skipped;

  [[nodiscard]] static std::expected<Catalog, std::string> read(const std::filesystem::path& game_root,
                                                                const route::Route& route,
                                                                std::span<const entity_geometry::PropBox> boxes);
};

// The joint template of a constraint property set.
quor_world::joint_template::Template joint_template(const quor_formats::physparams::Constraint& constraint);

}  // namespace quor_tools::dynamic_props
