#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"

// The track scene's static draws merged, once after the scene is spawned, into one mesh per
// square cell of the ground plane, material and vertex layout, so that the renderer draws one
// mesh where it drew many. The intact copies of breakable props are merged into batches of their
// own and stay in the world without a mesh: each frame a batch follows their visibility by
// rewriting its index list. The car batcher merges opponent cars with the same `build`.
namespace quor_app::static_batch {

using Layout = std::vector<std::pair<std::uint64_t, quor_engine::gpu::VertexFormat>>;
using MeshHandle = quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>;
using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;

// Positions [start, end) of a part's indices in a batch's full index list.
struct Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// One source draw.
struct Part {
  quor_engine::math::Affine transform;  // the draw's world transform
  std::uint32_t vertices = 0;
  quor_engine::ecs::Entity entity{};
  MaterialHandle material;
  MeshHandle mesh;
  bool intact = false;  // its name begins with "dynamic/intact/"
};

// On every entity that draws a merged mesh: the full index list as built, each part's source
// entity (intact parts only) and index range in merge order, and whether each part's triangles
// are in the mesh's current index list.
struct Batch {
  std::vector<std::uint16_t> indices;
  std::vector<std::pair<std::optional<quor_engine::ecs::Entity>, Range>> parts;
  std::vector<bool> shown;
};

// The three material kinds merged, each by its own merge system; they never share a batch.
enum class Kind : std::uint8_t { standard, surface, raw_pass };

// The trace record's label of a kind: "StandardMaterial", "Surface>", "RawPass>".
std::string_view label(Kind kind) noexcept;

// The material extension kind name of the raw-pass (source coverage) material.
inline constexpr std::string_view raw_pass_kind_name = "foundation_backing::RawPass";

inline constexpr std::uint32_t max_batch_vertices = 65536;
inline constexpr float default_cell_metres = 64.0f;
inline constexpr float min_cell_metres = 8.0f;

// QUOR_STATIC_BATCH_CELL when it reads entirely as a finite decimal number of at least 8, else 64.
float cell_metres();
// The same rule over a value of the variable (none: unset).
float cell_metres_of(const std::optional<std::string>& value);

// The cell of a world position: (floor(x / c), floor(z / c)), saturated to 32 bits.
std::pair<std::int32_t, std::int32_t> cell_of(float x, float z, float c) noexcept;

struct Built {
  quor_engine::render::mesh::Mesh mesh;
  std::vector<std::uint16_t> indices;
  std::vector<Range> ranges;  // one per part, in the given order
};

// One triangle-list mesh holding every part's geometry placed by its transform, relative to
// `origin`, with exactly the attributes of `layout` (positions moved, normals turned by the
// inverse transpose, tangents turned with w following the handedness, the rest copied), and
// 16-bit indices. Refused: a part whose mesh is missing ("batched source mesh"), keeps no
// processor-side data, lacks an attribute of the layout ("batched layout") or an index list
// ("indexed"), and parts of more than 65,536 vertices together, which 16-bit indices cannot reach.
[[nodiscard]] Result<Built> build(std::span<const Part> parts,
                                  const quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>& meshes,
                                  quor_engine::math::Vec3 origin, const Layout& layout);

// The layout of a mesh when it can be merged: an indexed triangle list of fewer than 65,536
// vertices whose attributes are all among the six standard ones in 32-bit float vectors.
std::optional<Layout> batch_layout(const quor_engine::render::mesh::Mesh& mesh);

inline constexpr std::string_view merge_label = "quor_app::static_batch::merge";
inline constexpr std::string_view refresh_label = "quor_app::static_batch::refresh";

// The merge of one kind (the stage right after start-up): see the module comment.
quor_engine::SystemResult merge(quor_engine::ecs::World& world, Kind kind);
// Every frame: each batch's shown parts follow their intact sources' visibility. A batch whose
// mesh kept no processor-side copy is left as it is, said once (`warned`).
quor_engine::SystemResult refresh(quor_engine::ecs::World& world, bool& warned);

// QUOR_STATIC_BATCH=0 prints "static_batch version=1 enabled=false" and adds nothing; otherwise
// the three merges after the track surface attachment, and the refresh before visibility
// propagation.
void install(quor_engine::App& app);

}  // namespace quor_app::static_batch
