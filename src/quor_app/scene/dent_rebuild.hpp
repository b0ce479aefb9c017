#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::tasks {
class ComputePool;
}

// The opponents' dent rebuild: every frame in which opponent cars' dent fields changed, each of
// their deforming parts gets a fresh copy of its rest mesh with the field's dents projected onto
// it. The projections are independent, so by default they run on the process's compute pool in
// one task per chunk of ceil(n / workers) parts, joined before the frame goes on.
namespace quor_app {

// A part whose car's field changed: the index is into this frame's list of changed fields.
struct DentWork {
  quor_engine::ecs::Entity part;
  std::size_t field = 0;
};

// A work item with what its projection reads: the part's dent record, its rest mesh (none when
// the store no longer has it: the projection then fails) and its car's field.
struct ResolvedDent {
  quor_engine::ecs::Entity part;
  const DeformingPart* deforming = nullptr;
  const quor_engine::render::mesh::Mesh* rest_mesh = nullptr;
  const quor_tools::body_deformation::Field* field = nullptr;
};

struct DentMesh {
  quor_engine::render::mesh::Mesh mesh;
  quor_engine::math::Aabb bounds;
};

// None: the projection failed (the part keeps the mesh it has).
struct DentResult {
  quor_engine::ecs::Entity part;
  std::optional<DentMesh> mesh;
};

// Running totals across the frames of a drive.
struct DentTotals {
  std::uint64_t updates = 0;          // passes that had work
  std::uint64_t parts_projected = 0;  // resolved items of all passes
  std::uint64_t meshes_written = 0;   // meshes the apply step wrote
  std::uint64_t total_micros = 0;     // time of all passes
};

// The switch of `QUOR_DENT_FAST`, read once per process: off only for exactly "0".
bool dent_fast();
bool dent_fast_from(const std::optional<std::string>& value);

// The part's rest mesh projected by its car's field, with the new mesh's bounds; none when the
// projection fails or the bounds cannot be taken.
DentResult project_dent(const ResolvedDent& item);

// The work items whose part still exists and carries `OpponentDeforming`, in order; items whose
// field index is past the list are dropped too.
std::vector<ResolvedDent> resolve_dents(const quor_engine::ecs::World& world, std::span<const DentWork> work,
                                        std::span<const quor_tools::body_deformation::Field> fields);

// The work of the cars whose fields changed (their runtime indices, in the order of the list of
// changed fields): every deforming part of each car, with its car's place in that list.
std::vector<DentWork> opponent_dent_work(quor_engine::ecs::World& world, std::span<const std::size_t> cars);

// The chunk sizes of n items over w workers (at least 1): ceil(n / w), the last one shorter.
std::vector<std::size_t> dent_chunks(std::size_t items, std::size_t workers);

// Every item projected, in order: on the pool in chunks when fast, else one after another here.
std::vector<DentResult> project_dents(std::span<const ResolvedDent> items, bool fast,
                                      quor_engine::tasks::ComputePool& pool);

// Writes the results into the world: each new mesh sets the part's bounds and, when its positions
// differ from those of the mesh the part owns and draws, replaces that mesh. Gives the number of
// meshes written.
std::uint64_t apply_dents(quor_engine::ecs::World& world, std::span<DentResult> results);

// One rebuild pass (nothing at all for an empty work list): resolve, project, apply, add to the
// totals, and after passes 1, 2, 4, ... and every 500th print "opponent_dents version=1 ...".
using ApplyDents = std::function<std::uint64_t(quor_engine::ecs::World&, std::span<DentResult>)>;
void rebuild_opponent_dents(quor_engine::ecs::World& world, std::span<const DentWork> work,
                            std::span<const quor_tools::body_deformation::Field> fields, bool fast,
                            quor_engine::tasks::ComputePool& pool, DentTotals& totals,
                            const ApplyDents& apply = apply_dents);
// The same on the process's shared compute pool (quor_tools::parallel::pool).
void rebuild_opponent_dents(quor_engine::ecs::World& world, std::span<const DentWork> work,
                            std::span<const quor_tools::body_deformation::Field> fields, bool fast, DentTotals& totals,
                            const ApplyDents& apply = apply_dents);

// Whether the pass that made `updates` so many writes the record.
bool dent_record_due(std::uint64_t updates);
// "opponent_dents version=1 updates={} parts_projected={} meshes_written={} total_ms={:.1} fast={}".
std::string dent_record(const DentTotals& totals, bool fast);

}  // namespace quor_app
