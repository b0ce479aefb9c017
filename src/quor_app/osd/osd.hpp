#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/display/osd.hpp"

// The player of a display scene as the HUD sees it: the live scene's records and the operations
// through which the HUD shows, moves, fades, scrolls and writes its nodes and plays named time
// ranges of its animations. Operations only record what is wanted; the scene's systems carry it
// into the drawn scene later in the same frame. Names are the scene's own, compared byte for
// byte; an unknown name makes an operation do nothing.
namespace quor_app::osd_scene {

// A scene node as the lookups need it.
struct NodeRecord {
  std::optional<std::size_t> parent;  // index into `Osd::nodes`
  std::string name;                   // the full name, suffix after "!" included
  quor_formats::osd::Bounds bounds{};
  quor_engine::math::Vec3 base{};  // the translation of the node's own transform
};

// What one animation channel drives: nothing, a node's entity, or a named parameter of a
// material (an index into `Osd::materials`).
struct MaterialTarget {
  std::size_t material = 0;
  std::string parameter;
  friend bool operator==(const MaterialTarget&, const MaterialTarget&) = default;
};
using Target = std::variant<std::monostate, quor_engine::ecs::Entity, MaterialTarget>;

// An animation being played: it shows `time` and moves towards `stop`, never past it.
struct Anim {
  quor_formats::osd::Animation animation;
  float time = 0.0f;  // seconds of the scene's animation time
  float stop = 0.0f;
  std::vector<Target> targets{};  // one per channel, resolved when the scene is built

  // The range's start and end; a range that does not end after its start runs to the end of
  // the animation.
  std::optional<std::pair<float, float>> span(std::string_view range) const;
};

// One scene material as drawn: its parameter block, the material asset that draws it, and
// whether the block changed since it was last written into the asset.
struct MaterialState {
  std::array<float, 16> block{};
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
  bool dirty = false;
};

// What an entity's own material copy overrides of its base material.
struct Scroll {
  std::optional<float> scroll_x;
  std::optional<float> scroll_y;
  std::optional<float> fade;
  std::optional<quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> own;
  std::size_t base = 0;  // index into `Osd::materials`
  bool dirty = true;
};

struct Osd {
  std::vector<NodeRecord> nodes;  // in scene order
  std::vector<Anim> animations;
  std::vector<MaterialState> materials;
  std::vector<text::Font> fonts;
  quor_engine::assets::Handle<quor_engine::image::Image> target;

  std::map<std::string, quor_engine::ecs::Entity, std::less<>> node_index;
  std::map<std::string, std::size_t, std::less<>> animation_index;
  std::map<std::string, text::TextNode, std::less<>> text_nodes;
  std::map<quor_engine::ecs::Entity, bool> visibility;
  // The offset wanted and the offset already applied.
  std::map<quor_engine::ecs::Entity, std::pair<quor_engine::math::Vec3, quor_engine::math::Vec3>> offsets;
  std::map<quor_engine::ecs::Entity, std::size_t> node_materials;
  std::map<quor_engine::ecs::Entity, Scroll> overrides;

  quor_engine::ecs::Entity camera;
  std::array<std::uint32_t, 2> target_size{0, 0};

  // Adds an animation under its name without a leading "Anim_"; a later one of the same key wins.
  void add_animation(quor_formats::osd::Animation animation);

  // The full name of the first descendant of `root` (pre-order, children in scene order) named
  // `child`, whole or cut before its first "!". Never the root itself.
  std::optional<std::string> find(std::string_view root, std::string_view child) const;

  void show(std::string_view node, bool shown);
  void offset(std::string_view node, quor_engine::math::Vec3 offset);
  void fade(std::string_view node, float factor);
  void scroll_x(std::string_view node, float value);
  void scroll_y(std::string_view node, float value);
  std::optional<float> scroll_of(std::string_view node) const;
  void set_text(std::string_view node, std::string_view text);

  void play(std::string_view animation, std::string_view range);
  void play_once(std::string_view animation, std::string_view range);
  void play_part_once(std::string_view animation, std::string_view range, float from, float to);
  void hold(std::string_view animation, std::string_view range);
  void seek(std::string_view animation, float seconds);

  float duration(std::string_view animation) const;
  bool finished(std::string_view animation) const;
  bool has_range(std::string_view animation, std::string_view range) const;
  std::optional<float> range_start(std::string_view animation, std::string_view range) const;
  std::optional<float> range_end(std::string_view animation, std::string_view range) const;

  const Anim* anim(std::string_view animation) const;
  Anim* anim(std::string_view animation);

 private:
  Scroll* scroll_for(std::string_view node);
};

}  // namespace quor_app::osd_scene
