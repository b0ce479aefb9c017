#pragma once

// Test support for the prop stage as the vehicle runtimes will run it, without cars: the shared
// world advances with the props' contacts from its geometry callback, then the prop world's
// clone detects, holds, lifts and applies, and is committed when every step succeeded.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_tools/testing/props.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/step/physical_world.hpp"

namespace quor_tools::test {

class PropStage {
 public:
  // `world` holds no bodies yet; every piece of the catalog is spawned into it at rest.
  PropStage(dp::World world, track::Track track, dp::Catalog catalog, bool parallel)
      : world_(std::move(world)),
        colliders_(8),  // the track's parts come before the bodies
        props_(dp::PropWorld::make(std::move(catalog))),
        track_(std::move(track)),
        settings_(contact_settings()),
        parallel_(parallel) {
    lowest_ = track_.bounds().first[1];
    for (std::size_t b = 0; b < props_.catalog->breakables.size(); ++b) {
      for (std::size_t k = 0; k < props_.catalog->breakables[b].pieces.size(); ++k) {
        QUOR_ASSERT(props_.spawn(world_, colliders_, b, k, {}).has_value());
      }
    }
  }

  // One tick: the advance with the props' contacts, then the prop stage on a clone.
  [[nodiscard]] dp::Result<void> tick() {
    Provider provider(*this);
    auto advanced = quor_world::physical_world::advance_owned(std::move(world_), std::nullopt, 0, colliders_, 0,
                                                              &provider, {});
    if (!advanced) {
      world_ = std::move(advanced.error().world);
      return std::unexpected(advanced.error().error.text());
    }
    world_ = std::move(*advanced);
    if (provider.failure) return std::unexpected(*provider.failure);
    dp::PropWorld next = props_;
    auto& bodies = world_.groups.bodies;
    next.detect(world_.groups.records, {}, bodies);
    next.hold_lost(bodies, lowest_);
    if (auto lifted = next.lift_sunk(track_, bodies, parallel_); !lifted) return lifted;
    auto boxes = next.apply(world_, colliders_, ++ticks_);
    if (!boxes) return std::unexpected(boxes.error());
    props_ = std::move(next);
    return {};
  }

  const dp::World& world() const { return world_; }
  const dp::PropWorld& props() const { return props_; }

  // FNV-1a over every word of every body record.
  std::uint64_t digest() const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& b : world_.groups.bodies) {
      for (const std::uint32_t w : b) {
        h ^= w;
        h *= 0x100000001b3ull;
      }
    }
    return h;
  }

 private:
  class Provider final : public quor_world::grouped_physical_frame::GeometryProvider {
   public:
    explicit Provider(const PropStage& stage) : stage_(stage) {}
    std::optional<std::string> failure;

    [[nodiscard]] quor_world::Result<void> contacts(std::span<const dp::BodyRecord> bodies, std::uint64_t remaining,
                                                     std::vector<dp::ContactRecord>& out) override {
      auto found = stage_.props_.contacts(stage_.track_, stage_.surfaces_, bodies, {}, stage_.settings_, remaining,
                                          stage_.parallel_, out);
      if (!found) {
        // The world's error is a fixed text; the prop world's own one is kept for the caller.
        failure = found.error();
        return quor_world::fail("prop contacts failed");
      }
      return {};
    }

   private:
    const PropStage& stage_;
  };

  dp::World world_;
  std::vector<dp::Collider> colliders_;
  dp::PropWorld props_;
  track::Track track_;
  PlainSurfaces surfaces_;
  dp::ContactSettings settings_;
  bool parallel_ = false;
  float lowest_ = 0.0f;
  std::size_t ticks_ = 0;
};

// `count` boxes of 0.6 m in a loose pile above the ground, in rows of five, some touching.
inline dp::Catalog pile(std::size_t count) {
  std::vector<dp::PieceSpec> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = 0.7f * static_cast<float>(i % 5);
    const float z = 0.7f * static_cast<float>((i / 5) % 5) + 0.05f * static_cast<float>(i % 3);
    const float y = 0.35f + 0.62f * static_cast<float>(i / 25) + 0.1f * static_cast<float>(i % 2);
    pieces.push_back(box_piece({0.6f, 0.6f, 0.6f}, {x, y, z}));
  }
  dp::Catalog c;
  c.breakables.push_back(breakable("pile", {}, {}, std::move(pieces)));
  return c;
}

}  // namespace quor_tools::test
