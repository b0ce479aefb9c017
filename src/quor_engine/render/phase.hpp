#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::gpu {
class RenderPass;
}
namespace quor_engine::render::view {
struct ExtractedView;
}

// Render phases: per view, the items each pass draws. The prepass, opaque and mask phases are
// binned (items of one pipeline, draw function and batch key together); the transparent and
// transmissive phases are sorted back to front by each item's distance from the view, measured
// from its sort position. The transmissive phase draws after the scene's colour has been copied,
// so its materials can read what lies behind them. The side phase holds the transparent draws of
// the material kinds a view draws into a target of its own (see `material::SideTarget`), sorted
// as the transparent phase is. Neighbouring compatible items form one batch, drawn by its first item; the items it
// covers have an empty batch range. Each phase kind has a registry of draw functions, each a
// sequence of render commands that succeed, skip the item or fail.
namespace quor_engine::render::phase {

enum class Kind : std::uint8_t { prepass, opaque, mask, transparent, transmissive, side };
inline constexpr std::size_t kind_count = 6;
std::string_view kind_name(Kind kind) noexcept;

using DrawFunctionId = std::uint32_t;

struct Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const noexcept { return end > start ? end - start : 0; }
  friend bool operator==(Range, Range) = default;
};

struct Item {
  ecs::Entity entity;  // the render entity
  ecs::Entity main;    // the main entity it stands for
  std::uint64_t sort_key = 0;
  float distance = 0.0f;
  // Where the distance is measured from, in world space; none: the item keeps its distance.
  std::optional<math::Vec3> sort_position;
  Range batch;
  // The first instance the item draws in the frame's instance data.
  std::uint32_t extra_index = 0;
  pipeline::Id pipeline = 0;
  DrawFunctionId draw_function = 0;
  bool indexed = false;
  // Items with the same pipeline, draw function, batch key and indexing may be drawn as one.
  std::uint64_t batch_key = 0;
};

bool compatible(const Item& a, const Item& b) noexcept;

class Phase {
 public:
  explicit Phase(Kind kind = Kind::opaque) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  void add(Item item) { items_.push_back(std::move(item)); }
  void clear() noexcept { items_.clear(); }
  std::vector<Item>& items() noexcept { return items_; }
  const std::vector<Item>& items() const noexcept { return items_; }

  // Binned order: pipeline, draw function, batch key, sort key, then entity.
  void sort_binned();
  // Items with a sort position take its distance from `view_position`; then farthest first,
  // ties in entity order.
  void sort_by_distance(math::Vec3 view_position);
  // Sorts as the phase's kind says, without batching.
  void order(math::Vec3 view_position);
  // Sorts as the phase's kind says, then batches.
  void sort(math::Vec3 view_position);
  // Gives each run of compatible neighbours one batch range on its first item.
  void batch();

 private:
  Kind kind_;
  std::vector<Item> items_;
};

// A view's phases (a component of the render view entity).
struct ViewPhases {
  std::array<Phase, kind_count> phases{Phase(Kind::prepass), Phase(Kind::opaque), Phase(Kind::mask), Phase(Kind::transparent),
                                       Phase(Kind::transmissive), Phase(Kind::side)};
  Phase& operator[](Kind kind) noexcept { return phases[static_cast<std::size_t>(kind)]; }
  const Phase& operator[](Kind kind) const noexcept { return phases[static_cast<std::size_t>(kind)]; }
};

enum class CommandResult : std::uint8_t { success, skip, failure };

struct DrawContext {
  ecs::World& world;  // the render world
  ecs::Entity view_entity;
  const view::ExtractedView& view;
  gpu::RenderPass* pass;  // null only where nothing is recorded (tests of the registry)
  // A failing command says why here.
  std::string error;
};

// One step of a draw function: set the pipeline, bind a set, draw the mesh, or a custom step.
// `batch` is the run of items the first item draws.
using RenderCommand = std::function<CommandResult(DrawContext&, const Item& item, std::span<const Item> batch)>;

struct DrawFunction {
  std::string name;
  std::vector<RenderCommand> commands;
};

// A phase kind's draw functions, by id.
class DrawFunctions {
 public:
  DrawFunctionId add(DrawFunction function);
  // Puts a new function in an id's place, so every item carrying the id draws through it.
  bool replace(DrawFunctionId id, DrawFunction function);
  std::optional<DrawFunctionId> find(std::string_view name) const;
  const DrawFunction* get(DrawFunctionId id) const;
  // Runs the commands in order; the first that does not succeed ends the draw with its result.
  CommandResult draw(DrawContext& context, const Item& item, std::span<const Item> batch) const;

 private:
  std::vector<DrawFunction> functions_;
};

// The render world's registries, one per phase kind.
struct DrawRegistries {
  std::array<DrawFunctions, kind_count> kinds;
  DrawFunctions& operator[](Kind kind) noexcept { return kinds[static_cast<std::size_t>(kind)]; }
  const DrawFunctions& operator[](Kind kind) const noexcept { return kinds[static_cast<std::size_t>(kind)]; }
};

struct Outcome {
  std::uint32_t drawn = 0;  // batches drawn
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::string first_error;
};
// Draws every batch of the phase with its first item's draw function.
Outcome render(const DrawFunctions& functions, DrawContext& context, const Phase& phase);

// Steps that read every view's phases once they are sorted and before they are batched (a
// render-world resource): the sorting system runs them in order, between the two, with the render
// world. A step must not add or remove items.
struct AfterSort {
  std::vector<std::pair<std::string, std::function<void(ecs::World&)>>> steps;
};

// Sort centres: points in an entity's mesh space from which its transparent draw is ordered,
// by main entity (a render-world resource that only grows; a later centre replaces an earlier).
struct SortCentres {
  std::map<ecs::Entity, math::Vec3> centres;
  void set(ecs::Entity main, math::Vec3 centre) { centres[main] = centre; }
  const math::Vec3* find(ecs::Entity main) const {
    auto it = centres.find(main);
    return it == centres.end() ? nullptr : &it->second;
  }
};

}  // namespace quor_engine::render::phase
