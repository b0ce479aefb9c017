#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/display/osd.hpp"

// Placing a display sub-tree: every node below a scene node with its world transform, where a
// leaf whose id asks for an instance ("prefix/name=suffix") stands for a copy of the
// children of the definition node "name_root", found in the same scene or in another one.
namespace quor_formats::osd_glyph {

struct Placed {
  std::optional<std::size_t> parent;  // index into the result; absent for the first entry
  std::size_t scene = 0;              // index into the scene list
  std::size_t node = 0;               // index into that scene's nodes
  osd::Matrix world = osd::identity;
  std::size_t level = 0;  // 0 for the sub-tree asked for, one more inside every instance
};

using Scenes = std::span<const osd::Scene* const>;

// The local transform of (scene, node), given the parent's world and the parent's entry.
using LocalTransform =
    std::function<osd::Matrix(std::size_t scene, std::size_t node, const osd::Matrix& parent_world,
                              std::optional<std::size_t> parent)>;

// Node `n` of scene `s` and everything below it, with the stored local transforms.
std::vector<Placed> expand(Scenes scenes, std::size_t s, std::size_t n);

// The same walk from the parent world `parent_world`, with the caller's local transforms.
std::vector<Placed> expand_with(Scenes scenes, std::size_t s, std::size_t n, const osd::Matrix& parent_world,
                                const LocalTransform& local);

// The instance name a node id asks for: the text between a "/" and the first "=" of the id's
// part before any "!".
std::optional<std::string_view> instance_glyph(std::string_view id);

// Instances nest at most this deep; a leaf deeper down is placed but not expanded.
inline constexpr std::size_t max_instance_depth = 16;
// An expansion places at most this many nodes; the walk stops placing when it is reached.
inline constexpr std::size_t max_placed = 250'000;

// The recursive step of `expand_with`.
class Walker {
 public:
  Walker(Scenes scenes, const LocalTransform& local);

  void walk(std::size_t scene, std::size_t node, const osd::Matrix& parent_world, std::optional<std::size_t> parent);
  std::vector<Placed> take() && { return std::move(placed_); }
  void push(std::size_t scene, std::size_t node) { stack_.emplace_back(scene, node); }

 private:
  std::optional<std::pair<std::size_t, std::size_t>> definition(std::size_t scene, std::string_view name) const;

  Scenes scenes_;
  const LocalTransform& local_;
  std::vector<std::vector<std::vector<std::size_t>>> children_;  // [scene][node]
  std::vector<std::pair<std::size_t, std::size_t>> stack_;       // instances being expanded
  std::vector<Placed> placed_;
};

}  // namespace quor_formats::osd_glyph
