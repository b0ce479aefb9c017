#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/collision/contact_manifold.hpp"
#include "quor_world/collision/convex_distance.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/track/packed_candidates.hpp"
#include "quor_world/track/packed_query.hpp"
#include "quor_world/core/vector.hpp"

// Contacts between one convex body and one packed triangle mesh (a track chunk, or any mesh in
// the packed form): the triangles under the body's bounds are gathered, each gives one convex
// contact query, and the manifold builders turn the answers into contact points until the budget
// is full. A mesh is checked once when it is built; the report lets later calls trust it and lets
// a caller that caches contact sets skip meshes that are far away.
namespace quor_world::packed_contacts {

inline constexpr float f32_max = std::numeric_limits<float>::max();
inline constexpr std::uint8_t code_count = 16;

struct PackedMeshReport {
  std::uint32_t reachable = 0;  // 1 when the whole quadtree walk succeeded
  std::array<float, 3> reachable_min{f32_max, f32_max, f32_max};
  std::array<float, 3> reachable_max{-f32_max, -f32_max, -f32_max};
  std::uint8_t codes_valid = 0;
  std::uint8_t structure_valid = 0;
  std::uint8_t fits = 0;  // at most 1024 vertices
};

struct PackedContactControls {
  std::uint64_t max_contacts = 0;  // at most 16
  std::uint64_t triangle_budget = 0;  // at most 32768
  std::array<float, 4> reserved_limit{f32_max, f32_max, f32_max, f32_max};  // must stay the f32 maximum
  convex_distance::ContactDirections directions{};
  float margin = 0.0f;  // 0 to 1
  std::uint32_t face_normal_mask = 0;  // bit k: triangles of code k take their face normal
  // Read by every thread that computes contacts with these controls, and switched by the owner
  // while they run; hence atomic, with the copy operations below.
  std::atomic<bool> enabled{true};

  PackedContactControls() = default;
  PackedContactControls(const PackedContactControls& other) { *this = other; }
  PackedContactControls& operator=(const PackedContactControls& other) {
    max_contacts = other.max_contacts;
    triangle_budget = other.triangle_budget;
    reserved_limit = other.reserved_limit;
    directions = other.directions;
    margin = other.margin;
    face_normal_mask = other.face_normal_mask;
    enabled.store(other.enabled.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }

  bool is_enabled() const noexcept { return enabled.load(std::memory_order_acquire); }
  void set_enabled(bool on) noexcept { enabled.store(on, std::memory_order_release); }
};

// A prepared query over a checked mesh: generation trusts the report instead of validating.
struct Known {
  PackedMeshReport report{};
  packed_candidates::QueryBox box{};
  std::uint8_t directions_valid = 0;

  bool misses(const PackedContactControls& controls, bool allow_large) const;
};

struct MissTest {
  std::array<float, 3> widened_min{};
  std::array<float, 3> widened_max{};
  std::uint8_t valid = 0;

  // The query box widened by 4 on every side.
  static MissTest make(const PackedContactControls& controls, bool usable, const packed_candidates::QueryBox& box);
  // True only when the report proves the mesh lies wholly outside the widened box.
  bool misses(const PackedMeshReport& report, bool allow_large) const;
};

struct Generated {
  std::vector<contact_manifold::Contact> contacts;
  packed_candidates::Collected candidates;
};

// What `generate_into` works in, kept by a caller from call to call: the lists are cleared, never
// given back, so a caller that keeps one asks nothing of the heap once they have grown.
struct Room {
  std::vector<contact_manifold::Contact> contacts;
  packed_candidates::Collected candidates;
};

// Never fails; problems show as cleared flags.
PackedMeshReport check(const packed_query::Mesh& mesh, std::span<const std::uint8_t> codes);

// Every direction has w exactly 0, |x|, |y|, |z| ≤ 2 and a squared length from 0.99 to 1.01.
bool directions_valid(const convex_distance::ContactDirections& directions);

// An empty optional is the empty answer: max contacts 0 or the controls switched off.
[[nodiscard]] Result<std::optional<Generated>> generate(const convex_distance::Hull& body, const Pose& pose,
                                                        const packed_query::Mesh& mesh, std::span<const std::uint8_t> codes,
                                                        const PackedContactControls& controls, bool allow_large,
                                                        const Known* known);

// As `generate`, into `room`: true with the contacts and candidates there, false for the empty
// answer (the contacts then empty).
[[nodiscard]] Result<bool> generate_into(const convex_distance::Hull& body, const Pose& pose,
                                         const packed_query::Mesh& mesh, std::span<const std::uint8_t> codes,
                                         const PackedContactControls& controls, bool allow_large, const Known* known,
                                         Room& room);

[[nodiscard]] Result<std::vector<contact_manifold::Contact>> calculate_known(const convex_distance::Hull& body, const Pose& pose,
                                                                const packed_query::Mesh& mesh,
                                                                std::span<const std::uint8_t> codes,
                                                                const PackedContactControls& controls,
                                                                const Known* known);

}  // namespace quor_world::packed_contacts
