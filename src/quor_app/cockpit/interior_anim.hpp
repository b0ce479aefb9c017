#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/neanim.hpp"

// The interior nodes that the interior's animation file keys (steering wheel, pedals, levers),
// their clips, and the drawables that hang under them.
namespace quor_app::interior_anim {

// A node's keys in one clip.
struct Keyed {
  // The first channel of the clip that targets the node with the kind "rotation_quaternion".
  std::optional<quor_formats::neanim::Keys> rotation;
  // Every channel of the clip that targets the node with the kind "translation", in order.
  std::vector<quor_formats::neanim::Keys> translations;
};

struct Node {
  std::optional<std::size_t> parent;  // the nearest animated ancestor of the node's parent
  Matrix4 to_parent{};                // from the node's parent frame to the parent slot's (or car space)
  Matrix4 local{};                    // the node's rest transform relative to its parent
  std::string name;
  std::vector<std::optional<Keyed>> keyed;  // one per clip, in clip order
  std::size_t node = 0;                     // index in the interior tree
};

struct Clip {
  std::string name;
  float length = 0.0f;  // seconds
};

struct Interior {
  std::vector<Clip> clips;
  std::vector<Node> nodes;  // by ascending tree index
  // Part name to (slot in `nodes`, the drawable's matrix relative to that node's world).
  std::map<std::string, std::pair<std::size_t, Matrix4>> keyed;

  // None when the file has no animation set; the first set otherwise. The error "keyed interior
  // node without a parent" for a keyed node at the tree's root.
  [[nodiscard]] static Result<std::optional<Interior>> build(const quor_formats::pssg::Tree& tree,
                                                            std::span<const quor_formats::neanim::AnimSet> sets,
                                                            const Matrix4& anchor);

  // The first clip named `name` without regard to ASCII case.
  std::optional<std::size_t> clip(std::string_view name) const;

  // The nearest animated node on the chain from `index` up (itself included), with `m` taken
  // relative to that node's world; none when no animated node is on the chain.
  [[nodiscard]] Result<std::optional<std::pair<std::size_t, Matrix4>>> below(const quor_formats::pssg::Tree& tree,
                                                                             std::size_t index, const Matrix4& m) const;

  // `below`, and when it finds a node, keys `name` to it (a later name replaces an earlier).
  [[nodiscard]] Result<> register_part(const quor_formats::pssg::Tree& tree, const std::string& name, std::size_t index,
                                       const Matrix4& m);
};

// One clip played: (clip index, time in seconds, weight).
struct Play {
  std::size_t clip = 0;
  float time = 0.0f;
  float weight = 1.0f;

  bool operator==(const Play&) const = default;
};

// Every node's pose in car space under the plays, in node order: the keyed rotations (summed,
// weighted, normalised) and translations (summed, weighted) in place of the rest values. With
// `moved_node`, that node's local pose is taken through its matrix first (the gear lever's travel).
std::vector<Matrix4> pose(const Interior& interior, std::span<const Play> plays,
                          const std::optional<std::pair<std::size_t, Matrix4>>& moved_node = std::nullopt);

}  // namespace quor_app::interior_anim
