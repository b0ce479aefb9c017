#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_tools/track/dynamic_props/pursuit.hpp"

// The race's breakable props on the application's side: the scripted run into one prop, and the
// props on screen (below).
namespace quor_app::dynamic_props {

// The pursuit of a scripted prop run (QUOR_PROP_SCRIPT): the drive loop takes the player's
// controls from it every tick.
struct PropScript {
  quor_tools::dynamic_props::PropPursuit pursuit;
  std::string target;
};

// The pursuit of `target` on the drive's prop catalog, at `speed` m/s (QUOR_PROP_SCRIPT_SPEED,
// else 15). A drive without a catalog has no props to pursue: "prop_script needs --body-contacts".
[[nodiscard]] Result<PropScript> prop_script(const std::filesystem::path& game_root,
                                             const quor_tools::route::Route& route,
                                             const quor_tools::dynamic_props::Catalog* catalog, std::string_view target,
                                             std::optional<double> speed);

// "drive_prop_script target={target} goal={goal}" with the prop's position as a bracketed list.
std::string script_line(const PropScript& script);

// The pursuit of a scripted run into the first opponent (QUOR_CAR_SCRIPT): the drive loop takes
// the player's controls from it every tick, with the opponent's position as the goal, until a
// part of the player's car has come loose; the car then stops.
struct CarScript {
  quor_tools::dynamic_props::Pursuit pursuit;
  std::size_t car = 1;                 // the shared world's car pursued
  std::optional<std::size_t> loosened;  // the tick in which the player's first part came loose
};

// How fast the car script drives, m/s: faster than the opponents pull away from the grid, so that
// the player closes on the first one.
inline constexpr double car_script_speed = 40.0;

// The pursuit of the first opponent from where it stands at the start (`goal`). "car_script needs
// --opponents" without one.
[[nodiscard]] Result<CarScript> car_script(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                                           std::optional<std::array<double, 3>> goal);

// "drive_car_script car={car} goal={goal}" with the opponent's start position as a bracketed list.
std::string script_line(const CarScript& script, const std::array<double, 3>& goal);

}  // namespace quor_app::dynamic_props

// The breakable props on screen. Every breakable is in the scene twice: as its intact draws,
// named by `intact_name`, and as one mesh per piece draw, added by `append_pieces`; `tag` marks
// the spawned entities by their names and `present` shows the intact copy of an unbroken prop,
// or the pieces of a broken one at their bodies' poses, every frame.
namespace quor_formats::pssg {
class Tree;
}
namespace quor_formats::mesh {
struct Mesh;
}
namespace quor_engine::ecs {
class World;
class EntityCommands;
struct Entity;
}  // namespace quor_engine::ecs
namespace quor_engine::transform {
struct Transform;
}

namespace quor_app::dynamic_props {

using Matrix4 = std::array<float, 16>;

// On an intact copy of a breakable.
struct IntactProp {
  std::size_t breakable = 0;
};
// On a piece's draw: its world matrix when spawned, its breakable and its piece.
struct PropPiece {
  Matrix4 rest{};
  std::size_t breakable = 0;
  std::size_t piece = 0;
};
// On a joint of a skinned piece mesh: the piece it follows (none: no piece) and its world matrix
// at rest.
struct PieceJoint {
  std::optional<std::size_t> piece;
  Matrix4 rest{};
  std::size_t breakable = 0;
};

inline constexpr std::string_view intact_prefix = "dynamic/intact/";
inline constexpr std::string_view piece_prefix = "dynamic/piece/";

// The route's breakable-prop catalogue: none when its prop boxes are unreadable (silently) or the
// catalogue is ("dynamic_props presentation unavailable: {error}" on standard output).
std::optional<quor_tools::dynamic_props::Catalog> catalog(const std::filesystem::path& game_root,
                                                          const quor_tools::route::Route& route);
// Entity-instance index to breakable index.
std::map<std::size_t, std::size_t> by_entity(const quor_tools::dynamic_props::Catalog& catalog);
// "dynamic/intact/{breakable}/{first}/{second}", invalid UTF-8 replaced.
std::string intact_name(std::size_t breakable, std::string_view first, std::string_view second);

// A piece mesh over the whole decoded mesh with `indices`: positions, texture coordinates when
// it has them, its normals or smooth ones; kept readable on the processor.
quor_engine::render::mesh::Mesh draw_mesh(const quor_formats::mesh::Mesh& mesh, std::vector<std::uint16_t> indices);

// Adds the piece parts of every breakable to the package (and its skinned pieces' skins), prints
// the "dynamic_props breakables=..." record and returns how many pieces found draws. An error
// (a material identifier not UTF-8 or missing from the package, a draw naming a mesh outside
// the decoded ones) leaves the parts appended before it.
[[nodiscard]] Result<std::size_t> append_pieces(Car& package, const quor_tools::dynamic_props::Catalog& catalog,
                                                const quor_formats::pssg::Tree& objects,
                                                std::span<const quor_formats::mesh::Mesh> meshes);

// For a piece name, what follows its breakable and piece components ("{mesh}/{draw}"); none for
// any other name.
std::optional<std::string_view> piece_draw(std::string_view name);

// What `tag` recognises in a name.
struct Tag {
  std::optional<IntactProp> intact;
  std::optional<PropPiece> piece;  // its rest left for the caller
};
Tag parse_tag(std::string_view name);

// Inserts `IntactProp`, or `PropPiece` with the transform's matrix as rest and a hidden
// visibility (pieces start hidden), as the name says; nothing for other names.
void tag(quor_engine::ecs::EntityCommands& entity, std::string_view name,
         const quor_engine::transform::Transform& transform);

// Spawns one `PieceJoint` entity per joint of the skin at its rest, and has the mesh entity
// skinned by them.
void attach_skin(quor_engine::ecs::World& world, quor_engine::ecs::Entity mesh, const PieceSkin& skin);

// What `present` reads of the prop world each frame.
struct PropView {
  const quor_tools::dynamic_props::Catalog* catalog = nullptr;
  const std::vector<bool>* broken = nullptr;
  std::span<const quor_tools::dynamic_props::BreakEvent> events;
  std::size_t live_pieces = 0;
  std::size_t bodies = 0;
  std::vector<std::tuple<std::size_t, std::size_t, Matrix4>> poses;  // (breakable, piece, world matrix)
};

// The presentation's own state: the break events printed and the breakables posed last frame.
struct PresentState {
  std::size_t printed = 0;
  std::set<std::size_t> previous;
};

// One frame of the presentation over a view of the prop world.
void present(quor_engine::ecs::World& world, const PropView& view, PresentState& state);

inline constexpr std::string_view present_label = "quor_app::dynamic_props::present";
// The per-frame system: the view of the drive's prop world (the shared world's, else the
// player's), nothing without a drive or a prop world.
quor_engine::SystemResult present_system(quor_engine::ecs::World& world, PresentState& state);

}  // namespace quor_app::dynamic_props
