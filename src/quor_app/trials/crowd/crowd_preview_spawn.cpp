/*
 * Builds the crowd preview in two stages: reading and checking a route's source files into a
 * `Prepared`, then putting that data into the engine's world as entities. `prepare_with_request`
 * sends the mode either to the fixed grandstand path or to the single requested actor; both fill
 * the same structure, so `spawn` needs no knowledge of the files. An engaged `actor` in that
 * structure decides what is drawn: with one, a single posed mesh turned to the camera, otherwise a
 * set of flat cards merged by kind and cell. Preparation must come first, since spawning relies on
 * its checks and reads no source file. Failures travel back as text results, and an unexpected
 * name, count or duplicate stops the run instead of being replaced by a default.
 */
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/crowd/crowd_population.hpp"
#include "quor_app/crowd/crowd_selected_clip.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_tools/crowd/crowd_selection.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_engine/render/main_pass.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_tools/tyre_smoke/node.hpp"

namespace quor_app::crowd_preview {

namespace {

using V3 = std::array<float, 3>;

template <std::size_t N>
bool finite(const std::array<float, N>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Has no guard for a zero length, so callers must pass a nonzero vector. The card normals meet
// this: they sum perpendicular unit axes weighted 1 and 4, which gives a length of sqrt(17).
V3 normalized(const V3& v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// A batch's indices are 32-bit and a card adds four vertices.
constexpr std::size_t max_batch_vertices = 4'294'967'292u;

}  // namespace

// The key's first part is the kind and its second the cell, so female cards of cell 89 become
// "crowd-preview/sex1/cell89".
std::string batch_name(const BatchKey& key) {
  return "crowd-preview/sex" + std::to_string(key.first) + "/cell" + std::to_string(key.second);
}

// Expands each row into an upright card of 4 vertices and 6 indices, turned about Y towards
// `camera`, and appends it to the batch of its kind and cell. Being a map, the result is walked by
// kind and then cell whatever the row order. One bad row fails the whole call, so no partial set
// of cards is returned; no rows give an empty map.
Result<std::map<BatchKey, Batch>> card_batches(std::span<const PlacementRow> rows, const std::array<CardLook, 2>& looks,
                                               const V3& camera) {
  std::map<BatchKey, Batch> out;
  for (const PlacementRow& row : rows) {
    if (!finite(camera) || !finite(row.origin)) return fail("nonfinite static crowd card basis");
    // The kind is used as a subscript into the two looks, so it has to be bounded before the next
    // line reads one.
    if (row.kind >= looks.size()) return fail("nonfinite/invalid static crowd card specification");
    const CardLook& s = looks[row.kind];
    const float half_width = s.width / 2.0f * s.width_scale;
    const float height = s.height * s.height_scale;
    // Finite values alone are not enough: a zero or negative size would give a flat or turned-over
    // card. The half width is compared after scaling, so a zero scale is refused as well.
    if (!std::isfinite(half_width) || !std::isfinite(height) || !(half_width > 0.0f) || !(height > 0.0f) ||
        !finite(std::array<float, 4>{s.u0, s.v0, s.u1, s.v1})) {
      return fail("nonfinite/invalid static crowd card specification");
    }
    // Height is left out of the direction on purpose of the geometry: using only X and Z keeps the
    // card vertical however high the camera stands.
    const float dx = camera[0] - row.origin[0], dz = camera[2] - row.origin[2];
    const float l = std::sqrt(dx * dx + dz * dz);
    if (!std::isfinite(l)) return fail("nonfinite static crowd card basis");
    // Guards the divisions below. Since only X and Z count, a camera straight above a row is
    // refused too, even when it is far away in height.
    if (l < 0.0001f) return fail("camera coincides with crowd XZ");
    // `f` points from the row to the camera, and `r` is `f` crossed with the up axis, the card's
    // own right as it faces the viewer. With the camera at +Z from the row, `f` is (0, 0, 1) and
    // `r` is (-1, 0, 0), so `left` ends up on the +X side.
    const V3 f = {dx / l, 0.0f, dz / l};
    const V3 r = {-dz / l, 0.0f, dx / l};
    if (!finite(f) || !finite(r)) return fail("nonfinite static crowd card axes");
    Batch& batch = out[{row.kind, row.cell}];
    // Tested by subtracting from the constant, not by adding to the size. The highest index
    // written is `n + 3`, which therefore still fits in 32 bits.
    if (batch.positions.size() > max_batch_vertices - 4) return fail("crowd vertex index overflow");
    // Has to be taken before the corners are appended: it is the index of this card's first
    // vertex, on which the six indices are based.
    const auto n = static_cast<std::uint32_t>(batch.positions.size());
    const V3& p = row.origin;
    const V3 left = {p[0] - r[0] * half_width, p[1], p[2] - r[2] * half_width};
    const V3 right = {p[0] + r[0] * half_width, p[1], p[2] + r[2] * half_width};
    // The order is left bottom, left top, right bottom, right top. The normals, texture
    // coordinates and indices below all follow it, so a change here must be repeated in each of
    // them. The row's origin is the middle of the bottom edge.
    const std::array<V3, 4> corners = {left, V3{left[0], p[1] + height, left[2]}, right, V3{right[0], p[1] + height, right[2]}};
    // Finite inputs can still overflow when added, for instance a huge origin plus a huge height,
    // so the results are tested again before they enter the batch.
    for (const V3& c : corners) {
      if (!finite(c)) return fail("nonfinite static crowd card vertex");
    }
    // The normals lean strongly outwards instead of facing the camera: one part forward to four
    // parts sideways, about 76 degrees off `f`. Each side has its own, so interpolation across the
    // card sweeps through the forward direction in the middle and shades the flat card as if it
    // were rounded.
    const V3 left_normal = normalized({f[0] - 4.0f * r[0], 0.0f, f[2] - 4.0f * r[2]});
    const V3 right_normal = normalized({f[0] + 4.0f * r[0], 0.0f, f[2] + 4.0f * r[2]});
    batch.positions.insert(batch.positions.end(), corners.begin(), corners.end());
    batch.normals.insert(batch.normals.end(), {left_normal, left_normal, right_normal, right_normal});
    // `left` takes u1 because it is the card's own left, which a viewer in right-handed space sees
    // on the right; the picture thus reads unmirrored. The bottom corners take v1 and the top ones
    // v0.
    batch.uvs.insert(batch.uvs.end(), {{s.u1, s.v1}, {s.u1, s.v0}, {s.u0, s.v1}, {s.u0, s.v0}});
    // Both triangles wind the same way, with their geometric normals along `f` towards the camera.
    // The second one starts at the far corner, `n + 3`, to keep that winding.
    batch.indices.insert(batch.indices.end(), {n, n + 1, n + 2, n + 3, n + 2, n + 1});
  }
  return out;
}

namespace {

namespace population = quor_app::crowd_population;
namespace placements = quor_formats::crowd_placements;

// Carries a result of the formats library over into this library's result type, putting the file
// name in front of the error text because the parser's own error is not given the name here.
template <class T>
Result<T> formats(quor_formats::Result<T> value, std::string_view file) {
  if (!value) return fail(std::string(file) + ": " + value.error().text());
  return std::move(*value);
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The near actor's pose for a one-actor mode.
crowd_rig::PoseSelection pose_for(Mode mode) {
  switch (mode.kind) {
    case Mode::Kind::one_arm_pose:
      return {crowd_rig::Pose::Authored, false};
    case Mode::Kind::one_key_hypothesis:
      return {crowd_rig::Pose::KeyHypothesis, false};
    // These four modes set the selection's second field, and `prepare_legacy` then expects
    // `actor.sweep` for the three fixed steps. Their base pose stays neutral; the step shown is
    // sampled afterwards.
    case Mode::Kind::one_key_left:
    case Mode::Kind::one_key_mid:
    case Mode::Kind::one_key_right:
    case Mode::Kind::one_key_sweep:
      return {crowd_rig::Pose::Neutral, true};
    default:
      return {crowd_rig::Pose::Neutral, false};
  }
}

// Depends on the declaration order of `Mode::Kind`: everything from `one_neutral_actor` to
// `one_key_sweep` counts. A mode added between those two becomes a one-actor mode without any
// change here.
bool one_actor(Mode mode) {
  return mode.kind >= Mode::Kind::one_neutral_actor && mode.kind <= Mode::Kind::one_key_sweep;
}

// The stored-interval step a key mode shows.
std::optional<std::uint8_t> key_step(Mode mode) {
  // The middle step is half way between the outer two, 0 and 30. The sweep mode has no fixed step
  // and falls to the default, so its actor keeps the pose it was prepared with.
  switch (mode.kind) {
    case Mode::Kind::one_key_left:
      return 0;
    case Mode::Kind::one_key_mid:
      return 15;
    case Mode::Kind::one_key_right:
      return 30;
    default:
      return std::nullopt;
  }
}

// The atlas of the billboard package: the diffuse and the tint mask, as validated DDS.
Result<std::pair<crowd_rig::Texture, crowd_rig::Texture>> atlas(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  QUOR_TRY(const auto bytes, bounded_source_bytes(path, skinned_package_cap));
  QUOR_TRY(const auto tree, formats(quor_formats::pssg::read_tree(bytes), name));
  QUOR_TRY(const auto textures, formats(quor_formats::texture::read_textures(tree), name));
  QUOR_TRY(const auto bindings, formats(quor_formats::material::read_texture_bindings(tree), name));
  // A texture is accepted only if a binding ties its id to the wanted parameter without naming an
  // external file, and the package also holds a texture with that id. Null covers both failures,
  // so the caller's message does not tell them apart.
  const auto find = [&](std::string_view parameter, std::string_view id) -> const quor_formats::texture::Texture* {
    const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const auto& b) {
      return b.parameter == parameter && b.fragment == id && !b.file;
    });
    if (!bound) return nullptr;
    const auto at = std::find_if(textures.begin(), textures.end(), [&](const auto& t) { return t.id == id; });
    return at == textures.end() ? nullptr : &*at;
  };
  const auto* diffuse = find("TDiffuseAlphaMap", "cr_US_billboard_d.tga");
  if (!diffuse) return fail("crowd diffuse absent");
  const auto* tint = find("TTintMap", "cr_US_billboard_m.tga");
  if (!tint) return fail("crowd tint absent");
  // The diffuse has to be DXT5, which stores an alpha block beside its colours, and the tint mask
  // DXT1. The check comes before the DDS data is built.
  if (diffuse->format != quor_formats::texture::Format::Dxt5 || tint->format != quor_formats::texture::Format::Dxt1) {
    return fail("crowd atlas format changed");
  }
  auto d = diffuse->validated_dds();
  auto t = tint->validated_dds();
  return std::pair{crowd_rig::Texture{std::move(d.bytes), d.levels}, crowd_rig::Texture{std::move(t.bytes), t.levels}};
}

// A route's crowd sources as both previews read them: the dataset, the crowd definitions and the
// standing placements. The dataset and the document refer into the members before them, so the
// sources are read into the object that keeps them, which is never moved.
struct Sources {
  quor_tools::tyre_smoke::Node dataset_root;
  population::Dataset dataset;
  std::vector<std::uint8_t> definition_bytes;
  quor_formats::binxml::Document document;
  // Empty until `read_sources` reaches its last step. Both callers dereference it without a test,
  // which holds only because they return first if that call failed.
  std::optional<placements::Held> held;

  // Has to be spelled out, since declaring the deleted copy constructor removes the implicit
  // default one. The deleted copies also keep the compiler from generating moves.
  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;
};

// Fills `out` member by member in dependency order. Each buffer or tree is stored in its final
// place before anything is parsed from it, because the parsed result may refer into it; parsing
// from a local and moving it afterwards would break that. On failure `out` is left partly filled
// and must not be used.
Result<> read_sources(Sources& out, const std::filesystem::path& root, std::string_view route) {
  const std::filesystem::path route_folder = root / std::filesystem::path(route);
  QUOR_TRY(const auto dataset_bytes, bounded_source_bytes(route_folder / "organism_track_dataset.xml", dataset_cap));
  auto dataset_root = quor_tools::tyre_smoke::from_bytes(dataset_bytes);
  if (!dataset_root) return fail("organism_track_dataset.xml: " + dataset_root.error());
  out.dataset_root = std::move(*dataset_root);
  auto dataset = population::dataset(out.dataset_root);
  if (!dataset) return fail(dataset.error().text());
  out.dataset = std::move(*dataset);
  QUOR_TRY(out.definition_bytes, bounded_source_bytes(root / "anims" / "crowdDefs.xml", definitions_cap));
  QUOR_TRY(out.document, formats(quor_formats::binxml::read(out.definition_bytes), "anims/crowdDefs.xml"));
  QUOR_TRY(auto placement_bytes, bounded_source_bytes(route_folder / "crowd_standing.bin", placements_cap));
  QUOR_TRY(out.held, formats(placements::Held::read(std::move(placement_bytes)), "crowd_standing.bin"));
  return {};
}

// The fixed Detroit grandstand: its cards, its rows and, for the one-actor modes, the near actor.
Result<Prepared> prepare_legacy(const std::filesystem::path& root, std::string_view route, Mode mode,
                                const std::optional<SelectedActorRequest>& request) {
  // Both refusals come before any file is opened. The checks further down hold figures of this one
  // route, so another route could not pass them.
  if (route != detroit_route) return fail("crowd preview only Detroit route8");
  if (request) return fail("source actor request supplied to legacy preview");

  Sources sources;
  QUOR_TRY(read_sources(sources, root, route));
  const population::Dataset& dataset = sources.dataset;
  const quor_formats::binxml::Document& document = sources.document;
  const placements::Held& held = *sources.held;

  const population::SelectedContext context{"usa", "generic", "grandstand", "billboard"};
  // Two layers are tested: an error means the preparation failed, while a successful but empty
  // result means there was nothing for this context.
  auto prepared_population = population::prepare(held.crowd(), document, dataset.pairs, context);
  if (!prepared_population) return fail(prepared_population.error().text());
  if (!*prepared_population) return fail("grandstand source group absent");
  const population::Prepared& crowd = **prepared_population;

  QUOR_TRY(const auto* male_group, fixture_group(crowd.groups, "m_gr"));
  QUOR_TRY(const auto* male, fixture_template(*male_group, "maleSit", "crowdMale"));
  QUOR_TRY(const auto* female_group, fixture_group(crowd.groups, "f_gr"));
  QUOR_TRY(const auto* female, fixture_template(*female_group, "femaleSit", "crowdFemale"));
  // Looks at the first variant only, and needs both the skin's file name and a "name" field with
  // the given value. The folder part of the path is ignored.
  const auto skin_is = [](const population::Template& t, std::string_view file, std::string_view variant) {
    if (!t.skin || file_name(t.skin->path) != file || t.variants.empty() || !t.variants.front().skin) return false;
    const auto& fields = *t.variants.front().skin;
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == "name" && f.second == variant; });
  };
  if (file_name(male->resource.path) != "cr_us_billboard.pssg" || !skin_is(*male, "cr_male_usa.pssg", "maleVariant0") ||
      !skin_is(*female, "cr_female_usa.pssg", "femaleVariant0")) {
    return fail("grandstand instance map changed");
  }
  // Lets one atlas serve both kinds: only the male resource is loaded at the end, and the female
  // cards are drawn from it with their own rectangle.
  if (male->resource != female->resource) return fail("grandstand atlas bindings differ");

  Prepared out;
  out.mode = mode;
  out.total_source = held.crowd().total;
  // The first count is widened to 64 bits so that the sum is formed in that width.
  out.selected_grandstand = std::uint64_t{male_group->count} + female_group->count;
  if (out.total_source != detroit_total_source || out.selected_grandstand != detroit_grandstand) {
    return fail("Detroit USA dataset changed");
  }
  if (crowd.moving != 0) return fail("grandstand moving paths unsupported");
  // Counts the standing records themselves, whereas the figure above sums the groups' stated
  // counts. This number bounds the rows that are actually stored.
  const std::size_t rows = male_group->group->standing().size() + female_group->group->standing().size();
  if (rows < 1 || rows > max_preview_rows) return fail("crowd preview count absent/exceeds bound");
  if (out.total_source > max_preview_rows) return fail("crowd preview source rows exceed bound");
  out.rows.reserve(rows);
  // Male before female fixes the row numbers that other code refers to: the first female row has
  // the number of male records as its index. Swapping the groups or sorting the rows would move
  // the flash and near-actor rows to other bodies.
  for (const auto& [group, kind] : {std::pair{male_group, std::uint8_t{0}}, std::pair{female_group, std::uint8_t{1}}}) {
    for (const placements::Standing& s : group->group->standing()) out.rows.push_back({kind, s.position, s.cell});
  }

  // The position in `looks` is the row's kind, 0 for male and 1 for female; `card_batches`
  // subscripts with it directly.
  QUOR_TRY(out.looks[0], card_look(document, male->crowd_def_index));
  QUOR_TRY(out.looks[1], card_look(document, female->crowd_def_index));
  // The three optional context fields are dereferenced here without a test; each was given a value
  // where the context was built above.
  quor_base::trace::line("crowd_metadata source=" + std::to_string(out.total_source) +
                         " resolved_static=" + std::to_string(crowd.resolved) +
                         " unresolved_static=" + std::to_string(crowd.unresolved) +
                         " moving=" + std::to_string(crowd.moving) +
                         " dataset_records=" + std::to_string(dataset.pairs.size()) + " primary=" + *context.primary +
                         " fallback=" + *context.fallback + " map_group=" + *context.map_group +
                         " billboard=" + context.userdata + " rendered_policy=diagnostic-grandstand-only");

  if (one_actor(mode)) {
    // Row numbers start at 0, so row 4275 needs at least 4276 rows. The kind and cell are then
    // compared as well, which catches a data set that is long enough but ordered differently.
    if (out.rows.size() <= near_actor_row) return fail("neutral actor row4275 absent");
    const PlacementRow& row = out.rows[near_actor_row];
    if (row.kind != 1 || row.cell != 89) return fail("neutral female row4275/cell89 differs");
    QUOR_TRY(auto actor, crowd_rig::prepare_actor(root, pose_for(mode)));
    // Only the posed buffers are replaced by the sampled step. The neutral ones stay, and
    // `spawn_with` measures the feet from those, so the left, middle and right steps all stand at
    // the same height.
    if (const auto step = key_step(mode)) {
      if (!actor.sweep) return fail("neutral actor stored interval absent");
      QUOR_TRY(actor.posed, actor.sweep->sample(*step));
    }
    quor_base::trace::line("crowd_neutral_selected ordinal=4275 cell=89 sex=female source_position=" +
                           quor_base::text::list(row.origin) +
                           " model_scale=1 yaw=authored-camera-facing-XZ foot_alignment=authored-neutral-bounds "
                           "clocks=off");
    out.actor = std::move(actor);
    out.actor_row = near_actor_row;
    // Look 1 is the female one, matching the kind just checked for this row.
    out.actor_tints = out.looks[1].tints;
  }

  // Read in the one-actor modes too, so a faulty atlas stops them as well. When there is an actor,
  // `spawn_with` draws with the actor's own texture pair instead.
  QUOR_TRY(auto textures, atlas(root / male->resource.path));
  out.diffuse = std::move(textures.first);
  out.tint = std::move(textures.second);
  return out;
}

// One actor named by the request.
Result<Prepared> prepare_selected_actor(const std::filesystem::path& root, std::string_view route, Mode mode,
                                        const std::optional<SelectedActorRequest>& request) {
  // The counterpart of the legacy path, which refuses a request: here a missing one is an error,
  // and it has to be tested before the dereference below.
  if (!request) return fail("selected source actor requires explicit typed bounded request");
  if (!std::isfinite(request->bank_coordinate)) return fail("nonfinite explicit bank coordinate");
  const SelectedActorRequest& q = *request;
  const SelectedTarget& target = q.target;

  Sources sources;
  QUOR_TRY(read_sources(sources, root, route));
  const population::Dataset& dataset = sources.dataset;
  const quor_formats::binxml::Document& document = sources.document;
  const placements::Held& held = *sources.held;
  auto prepared_population = population::prepare(held.crowd(), document, dataset.pairs, q.context);
  if (!prepared_population) return fail(prepared_population.error().text());
  if (!*prepared_population) return fail("selected source group is unresolved/moving");
  const population::Prepared& crowd = **prepared_population;

  // 3. The group, its map and the placement.
  const population::PreparedGroup* group = nullptr;
  // The loop does not stop at the first match, so that a second group of the same name is noticed.
  // Taking either one would make the result depend on file order.
  for (const auto& g : crowd.groups) {
    if (g.group == nullptr || g.group->name != target.group) continue;
    if (group != nullptr) return fail("selected source group is unresolved/moving");
    group = &g;
  }
  if (group == nullptr || group->outcome != population::PreparedGroup::Outcome::resolved) {
    return fail("selected source group is unresolved/moving");
  }
  if (group->group->moving()) return fail("selected source group is not static placement");
  const population::Template* chosen = nullptr;
  for (const auto& t : group->templates) {
    if (t.map != target.map) continue;
    if (chosen != nullptr) return fail("selected source map ambiguous");
    chosen = &t;
  }
  if (chosen == nullptr) return fail("selected source map absent");
  const auto standing = group->group->standing();
  // The placement counts from 0 within this group's standing records: with 10 records, 0 to 9 are
  // accepted.
  if (target.placement >= standing.size()) return fail("selected placement ordinal absent");
  const placements::Standing& placed = standing[target.placement];
  if (!std::all_of(placed.position.begin(), placed.position.end(), [](float v) { return std::isfinite(v); })) {
    return fail("selected source placement nonfinite");
  }

  // 4. The animation the library selects, the skinned source and its pose.
  QUOR_TRY(const auto hla_bytes, bounded_source_bytes(root / "anims" / "crowd_hla.xml", selection_cap));
  QUOR_TRY(const auto hla_document, formats(quor_formats::binxml::read(hla_bytes), "anims/crowd_hla.xml"));
  auto library = quor_tools::crowd_selection::Library::parse(hla_document);
  if (!library) return fail("source HLA: " + crowd_selected_clip::selection_debug(library.error()));
  std::uint32_t draws = 0;
  // Answers each choice with the same requested draw, reduced to the number of candidates: a draw
  // of 7 among 3 gives 1. `count` must be nonzero for the remainder. The counter only records how
  // many choices were made, for the trace line at the end.
  const quor_tools::crowd_selection::Chooser chooser = [&](std::size_t count) {
    ++draws;
    return static_cast<std::size_t>(q.draw % count);
  };
  // The performance goes in as a flag and a value, because 0 is a valid number: an explicit 0 and
  // an absent performance differ only in the flag.
  QUOR_TRY(const auto selected,
           crowd_selected_clip::select_template(crowd, *chosen, *library, q.performance.has_value(),
                                                q.performance.value_or(0), chooser));
  // An empty selection and a selected entry without a description end the same way. The
  // description is needed later as the name of the clip.
  if (!selected || !selected->raw.description) return fail("selected source tree returned Empty");
  if (!chosen->skin) return fail("selected template has no skinned source resource");
  // The tree read from this package is used three times: for the mesh and skeleton source, for the
  // texture bindings and for the textures. Geometry and images therefore come from one file.
  QUOR_TRY(const auto skin_bytes, bounded_source_bytes(root / chosen->skin->path, skinned_package_cap));
  QUOR_TRY(const auto skin_tree, formats(quor_formats::pssg::read_tree(skin_bytes), chosen->skin->path));
  QUOR_TRY(const auto clip_bytes, bounded_source_bytes(root / selected->hla.path, skinned_package_cap));
  QUOR_TRY(const auto clip_tree, formats(quor_formats::pssg::read_tree(clip_bytes), selected->hla.path));
  QUOR_TRY(auto read_source, crowd_pose::Source::read(skin_tree, target.skin, target.modifier));
  QUOR_TRY(const auto source, crowd_pose::Source::checked(std::move(read_source)));
  const std::string& clip = *selected->raw.description;
  const crowd_selected_clip::Binding binding{target.skin, target.modifier};
  const auto locals = source.saved_locals();
  // The neutral shape is the mesh deformed by the source's saved local transforms. It is kept in
  // both modes, since placing the feet needs it even when another pose is shown.
  QUOR_TRY(const auto neutral, source.deform_with_locals(locals));
  // The control mode keeps this copy, so what it shows is exactly the neutral shape. Only the pose
  // mode reads channels from the clip and overwrites it.
  crowd_pose::VertexBuffers posed = neutral;
  if (mode.kind == Mode::Kind::selected_source_pose) {
    QUOR_TRY(const auto channels, crowd_selected_clip::pose_bound_clip(
                                      binding, clip_tree, {clip, binding, q.bank_coordinate, selected->selection.mirrored}));
    // The mirrored flag is handed to the channel binding and to the sampling alike; both calls
    // must get the same value from the selection.
    QUOR_TRY(posed, source.sample(locals, channels, selected->selection.mirrored));
  }

  // 5. The tints and the textures of the template's shader.
  QUOR_TRY(const auto tints, selected_tints(*chosen, target.variant, target.colour_set));
  QUOR_TRY(const auto bindings, formats(quor_formats::material::read_texture_bindings(skin_tree), chosen->skin->path));
  QUOR_TRY(const auto textures, formats(quor_formats::texture::read_textures(skin_tree), chosen->skin->path));
  // Two steps lead to each image: the shader of the chosen modifier gives the texture's id, and
  // that id then picks the texture object from the same package.
  QUOR_TRY(const std::string diffuse_name, shader_texture(bindings, source.modifier_shader, "TDiffuseAlphaMap"));
  QUOR_TRY(const std::string tint_name, shader_texture(bindings, source.modifier_shader, "TTintMap"));
  QUOR_TRY(const auto* diffuse, unique_texture(textures, diffuse_name));
  QUOR_TRY(const auto* tint, unique_texture(textures, tint_name));

  // 6. The actor.
  if (neutral.positions.empty()) return fail("selected neutral bounds/anchor invalid");
  crowd_rig::Actor actor;
  actor.neutral = neutral;
  actor.posed = std::move(posed);
  actor.uvs = source.uvs;
  actor.indices = source.indices;
  auto d = diffuse->validated_dds();
  auto t = tint->validated_dds();
  actor.diffuse = {std::move(d.bytes), d.levels};
  actor.tint = {std::move(t.bytes), t.levels};

  Prepared out;
  out.mode = mode;
  out.total_source = held.crowd().total;
  out.selected_grandstand = group->count;
  // One row is enough, and `actor_row` below points at it. Its kind is 0 whichever figure was
  // asked for, which does no harm because the actor branch of `spawn_with` reads only the row's
  // origin. The tints come from the request's own variant, not from `looks`.
  out.rows = {{0, placed.position, placed.cell}};
  out.actor = std::move(actor);
  out.actor_row = 0;
  out.actor_tints = tints;
  const auto optional_text = [](const std::optional<std::uint32_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
  };
  quor_base::trace::line(
      "crowd_selected_source_prepare mode=" + std::string(mode.name()) + " group=" + target.group + " map=" +
      target.map + " source_ordinal=" + std::to_string(target.placement) + " cell=" + std::to_string(placed.cell) +
      " mesh=" + chosen->skin->path + " skin=" + target.skin + " modifier=" + target.modifier +
      " raw_ordinal=" + std::to_string(selected->raw_index) + " clip=" + clip + " bank=" + selected->hla.path +
      " coordinate=" + quor_base::text::debug(q.bank_coordinate) + " performance=" + optional_text(q.performance) +
      " caller_draw=" + std::to_string(q.draw) + " draws=" + std::to_string(draws) +
      " variant=" + std::to_string(target.variant) + " colour_set=" + std::to_string(target.colour_set) +
      " shader=" + source.modifier_shader + " diffuse=" + diffuse_name + " tint=" + tint_name +
      " source_name_lookup=AUTHORED-exact-selected-bank native_map_clock_delta_parity=false");
  return out;
}

}  // namespace

// Takes the three tints from the chosen variant's colour set, both counted from 0. Each colour
// must name red, green and blue exactly once with finite values, and alpha is set to 1: red 0.5,
// green 0.25 and blue 1 give {0.5, 0.25, 1, 1}.
Result<std::array<std::array<float, 4>, 3>> selected_tints(const crowd_population::Template& chosen, std::size_t variant,
                                                          std::size_t colour_set) {
  if (variant >= chosen.variants.size()) return fail("selected variant ordinal absent");
  const auto& v = chosen.variants[variant];
  if (colour_set >= v.colour_sets.size()) return fail("selected colour-set ordinal absent");
  const auto& set = v.colour_sets[colour_set];
  if (set.colours.size() != 3) return fail("selected source requires three tint colours");
  // The comparison is on the text, so "0" passes and "0.0" does not. A variant without the field
  // passes too.
  for (const auto& [key, value] : v.fields) {
    if (key == "textureShift" && value != "0") return fail("selected textureShift unsupported");
  }
  std::array<std::array<float, 4>, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The optionals separate a channel that was never given from one given as 0, and they also
    // reveal a repeated channel.
    std::array<std::optional<float>, 3> rgb{};
    for (const auto& [key, value] : set.colours[k]) {
      // The position in this list is the channel's slot, so "green" fills slot 1. Other keys are
      // skipped, not refused.
      const std::array<std::string_view, 3> names = {"red", "green", "blue"};
      const auto at = std::find(names.begin(), names.end(), key);
      if (at == names.end()) continue;
      auto& slot = rgb[static_cast<std::size_t>(at - names.begin())];
      if (slot) return fail("selected tint colour channel duplicate");
      const auto number = quor_base::parse::f32(value);
      if (!number || !std::isfinite(*number)) return fail("selected tint colour channel nonfinite");
      slot = *number;
    }
    if (!rgb[0] || !rgb[1] || !rgb[2]) return fail("selected tint colour channel absent");
    out[k] = {*rgb[0], *rgb[1], *rgb[2], 1.0f};
  }
  return out;
}

// Scans all bindings so that a second match is caught. Repetition is an error even if both name
// the same texture, and so is a match that points to an external file.
Result<std::string> shader_texture(std::span<const quor_formats::material::TextureBinding> bindings,
                                   std::string_view shader, std::string_view input) {
  std::optional<std::string> found;
  for (const auto& b : bindings) {
    if (b.instance != shader || b.parameter != input) continue;
    if (found || b.file) return fail("selected source shader texture ambiguous/external");
    found = std::string(b.fragment);
  }
  if (!found) return fail("selected source shader texture absent");
  return *found;
}

// The pointer refers into the caller's span and is valid only while that storage lives.
// `prepare_selected_actor` keeps its texture list until the image data has been taken out.
Result<const quor_formats::texture::Texture*> unique_texture(std::span<const quor_formats::texture::Texture> textures,
                                                             std::string_view name) {
  const quor_formats::texture::Texture* found = nullptr;
  for (const auto& t : textures) {
    if (t.id != name) continue;
    if (found) return fail("selected texture object ambiguous");
    found = &t;
  }
  if (!found) return fail("selected texture object absent");
  return found;
}

// The two paths treat the request in opposite ways: one cannot work without it, the other refuses
// it. A request combined with the wrong mode therefore fails instead of being ignored.
Result<Prepared> prepare_with_request(const std::filesystem::path& game_root, std::string_view route, Mode mode,
                                      const std::optional<SelectedActorRequest>& request) {
  if (mode.selected_source()) return prepare_selected_actor(game_root, route, mode, request);
  return prepare_legacy(game_root, route, mode, request);
}

namespace {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;

std::vector<math::Vec3> vectors(std::span<const std::array<float, 3>> values) {
  std::vector<math::Vec3> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back({v[0], v[1], v[2]});
  return out;
}

// The default stands for the key modes and the sweep. The selected-source modes do not get here,
// as `spawn_with` writes their own record and returns first.
std::string_view spawn_record(Mode mode) {
  switch (mode.kind) {
    case Mode::Kind::one_neutral_actor:
      return "crowd_neutral_spawn";
    case Mode::Kind::one_arm_pose:
      return "crowd_authored_arm_spawn";
    default:
      return "crowd_key_hypothesis_spawn";
  }
}

// The base material of every preview draw: the diffuse as base colour, both faces drawn.
material::StandardMaterial base_material(Handle<quor_engine::image::Image> diffuse, bool coverage) {
  // The cards use alpha to coverage, which cuts their outline through the multisample mask; the
  // single actor is opaque. Turning off culling draws the back faces, and `double_sided` concerns
  // their lighting.
  material::StandardMaterial m;
  m.base_colour_texture = diffuse;
  m.cull = std::nullopt;
  m.double_sided = true;
  m.alpha_mode = coverage ? material::AlphaMode::alpha_to_coverage : material::AlphaMode::opaque;
  return m;
}

}  // namespace

std::string_view actor_name(Mode mode) {
  switch (mode.kind) {
    case Mode::Kind::selected_source_control:
    case Mode::Kind::selected_source_pose:
      return "crowd-preview/selected-source-actor-diagnostic";
    case Mode::Kind::one_neutral_actor:
      return "crowd-preview/one-neutral-female4275";
    case Mode::Kind::one_arm_pose:
      return "crowd-preview/one-authored-arm-female4275";
    default:
      return "crowd-preview/one-key-HYPOTHESIS-female4275";
  }
}

namespace {

// Settles the camera first, then uploads the two textures, then follows either the card branch or
// the actor branch. The camera must be settled early because both branches need the eye position.
quor_engine::SystemResult spawn_with(quor_engine::ecs::World& world, const Prepared& prepared,
                                     Assets<quor_engine::image::Image>& images, Assets<mesh::Mesh>& meshes,
                                     Assets<material::StandardMaterial>& materials) {
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.size() != 1) return fail("one static preview camera");
  // The admitted run is the baseline reference, whose camera leaves multisampling unset: the
  // preview gives it the 4 samples its alpha to coverage needs. A camera set to anything else
  // was chosen by another part of the run and is refused.
  if (world.get<quor_engine::camera::Msaa>(cameras[0]) == nullptr) {
    world.insert(cameras[0], quor_engine::camera::Msaa::Sample4);
  }
  // Looked up again because the earlier lookup may have come back null before the component was
  // inserted. The same test then covers both the inserted value and one that was already there.
  const auto* msaa = world.get<quor_engine::camera::Msaa>(cameras[0]);
  if (msaa == nullptr || *msaa != quor_engine::camera::Msaa::Sample4) {
    return fail("bounded crowd preview requires actual MSAA4");
  }
  math::Vec3 eye{};
  // The global transform is preferred because it includes any parents; the local one stands in
  // when there is no global. With neither, the eye stays at the origin.
  if (const auto* global = world.get<quor_engine::transform::GlobalTransform>(cameras[0])) {
    eye = global->translation();
  } else if (const auto* local = world.get<quor_engine::transform::Transform>(cameras[0])) {
    eye = local->translation;
  }

  quor_engine::image::ImageSampler sampler;
  const auto* settings = world.resource<graphics::Settings>();
  if (settings != nullptr && settings->preset.kind == graphics::Preset::Kind::enhanced) sampler.anisotropy = 16.0f;
  const crowd_rig::Actor* actor = prepared.actor ? &*prepared.actor : nullptr;
  const crowd_rig::Texture& diffuse_dds = actor ? actor->diffuse : prepared.diffuse;
  const crowd_rig::Texture& tint_dds = actor ? actor->tint : prepared.tint;
  auto diffuse = texture_upload::image_with_color_space(diffuse_dds.dds, sampler, true);
  if (!diffuse) return fail("validated crowd DDS");
  auto tint_image = texture_upload::image_with_color_space(tint_dds.dds, sampler, false);
  if (!tint_image) return fail("validated crowd tint DDS");
  const auto diffuse_handle = images.add(std::move(*diffuse));
  const auto tint_handle = images.add(std::move(*tint_image));

  if (actor == nullptr) {
    // One material per kind is shared by all its batches. The two differ only in their tint
    // colours, as the atlas and mask are the same.
    std::array<Handle<material::StandardMaterial>, 2> kinds{};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      kinds[k] = materials.add(tinted(base_material(diffuse_handle, true), Tint{tint_handle, prepared.looks[k].tints}));
    }
    // The cards are turned once, for the eye position read above. Their orientation is baked into
    // the vertices, so moving the camera afterwards does not change these meshes.
    auto batches = card_batches(prepared.rows, prepared.looks, {eye.x, eye.y, eye.z});
    if (!batches) return fail("validated static billboard expansion: " + batches.error());
    for (const auto& [key, batch] : *batches) {
      mesh::Mesh m;
      m.set_f32x3(mesh::attribute::position, vectors(batch.positions));
      m.set_f32x3(mesh::attribute::normal, vectors(batch.normals));
      m.set_f32x2(mesh::attribute::uv0, batch.uvs);
      m.indices = batch.indices;
      // The vertices are already in world space, hence the identity transforms. Moving the rows'
      // origins into the transform as well would apply them twice.
      world.spawn_with(mesh::Mesh3d{meshes.add(std::move(m))}, material::MeshMaterial3d{kinds[key.first]},
                       quor_engine::transform::Transform{}, quor_engine::transform::GlobalTransform{},
                       quor_engine::ecs::Name{batch_name(key)}, quor_engine::render::shadow::NotShadowCaster{});
    }
    return {};
  }

  // The one actor: turned about Y from its row towards the camera, its feet on the row.
  const PlacementRow& row = prepared.rows.at(prepared.actor_row);
  const auto& neutral = actor->neutral.positions;
  std::array<float, 3> low{}, high{};
  // Both bounds start at a real vertex. Starting from zero would always include the model's origin
  // and give a wrong foot height for a mesh lying wholly above it.
  if (!neutral.empty()) low = high = neutral.front();
  for (const auto& p : neutral) {
    for (std::size_t k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], p[k]);
      high[k] = std::max(high[k], p[k]);
    }
  }
  if (neutral.empty() || !finite(low) || !finite(high)) return fail("finite sweep initial bounds");
  // The angle turns the model's +Z axis towards the camera: an eye due +X of the row gives a
  // quarter turn. Unlike for the cards, an eye straight above is accepted, as `atan2(0, 0)` yields
  // 0.
  const float yaw = std::atan2(eye.x - row.origin[0], eye.z - row.origin[2]);
  if (!std::isfinite(yaw)) return fail("invalid one-actor authored yaw");
  // A quaternion takes half the angle: a quarter turn gives about (0, 0.707, 0, 0.707), with the
  // scalar part last.
  const math::Quat turn{0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)};
  // Lifts the model by the negated lowest neutral height. With a lowest vertex at -0.2 and a row
  // at height 3, the translation is 3.2 and that vertex lands on 3. Turning about Y leaves this
  // purely vertical offset as it is.
  const math::Vec3 foot{0.0f, -low[1], 0.0f};
  const math::Vec3 offset = turn * foot;
  quor_engine::transform::Transform placed;
  placed.translation = {row.origin[0] + offset.x, row.origin[1] + offset.y, row.origin[2] + offset.z};
  placed.rotation = turn;
  const auto actor_material =
      materials.add(tinted(base_material(diffuse_handle, false), Tint{tint_handle, prepared.actor_tints}));
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, vectors(actor->posed.positions));
  m.set_f32x3(mesh::attribute::normal, vectors(actor->posed.normals));
  m.set_f32x2(mesh::attribute::uv0, actor->uvs);
  m.indices = actor->indices;
  // Has to be computed before the mesh is moved into the asset store on the next line.
  const auto box = m.aabb();
  const auto mesh_handle = meshes.add(std::move(m));
  // The global transform is given its final value at once instead of the identity, so it agrees
  // with the local transform from the moment the entity exists.
  const auto entity =
      world.spawn_with(mesh::Mesh3d{mesh_handle}, material::MeshMaterial3d{actor_material}, placed,
                       quor_engine::transform::GlobalTransform{placed.affine()},
                       quor_engine::ecs::Name{std::string(actor_name(prepared.mode))},
                       quor_engine::render::shadow::NotShadowCaster{});
  // Depends on the actor's data, not on the mode, so the three fixed key steps get this setup as
  // well as the sweep mode.
  if (actor->sweep) {
    if (!box) return fail("finite sweep initial bounds");
    world.insert(entity, SweepActor{});
    world.insert(entity, quor_engine::render::view::Aabb{*box});
    world.insert(entity, quor_engine::render::material::NoAutomaticBatching{});
    // Read back from the store because the local mesh has been moved from. The byte copies below
    // are thus the attributes as the stored mesh holds them.
    const mesh::Mesh& stored = *meshes.get(mesh_handle);
    Sweep sweep;
    sweep.actor = entity;
    sweep.mesh = mesh_handle;
    sweep.material = actor_material;
    // Together with the handles and bytes around it, this records the actor's state as spawned. It
    // has to be taken from the same `placed` transform the entity received.
    sweep.transform = transform_bits(placed.affine());
    sweep.material_kind = std::string(tint_kind_name);
    sweep.uvs = stored.get(mesh::attribute::uv0)->bytes;
    sweep.positions = stored.get(mesh::attribute::position)->bytes;
    sweep.normals = stored.get(mesh::attribute::normal)->bytes;
    sweep.indices = actor->indices;
    sweep.data = actor->sweep;
    world.insert_resource(std::move(sweep));
  }
  // Ends here because the record below is written for the fixed grandstand actor: it names ordinal
  // 4275, which would be untrue for a requested one.
  if (prepared.mode.selected_source()) {
    quor_base::trace::line("crowd_selected_source_spawn mode=" + std::string(prepared.mode.name()) +
                           " prepared_row=" + std::to_string(prepared.actor_row) +
                           " vertices=" + std::to_string(actor->posed.positions.size()) +
                           " indices=" + std::to_string(actor->indices.size()) +
                           " material=existing-near-PBR-tint-opaque-two-sided textures=actual-selected-shader shift=0 "
                           "yaw=authored-camera-facing root_prior=explicit-source-control "
                           "native_map_clock_delta_parity=false");
    return {};
  }
  quor_base::trace::line(
      std::string(spawn_record(prepared.mode)) + " actors=1 ordinal=4275 row_position=" +
      quor_base::text::list(row.origin) + " neutral_bounds=" + quor_base::text::list(low) + "/" +
      quor_base::text::list(high) + " foot_offset=" + quor_base::text::list(std::array<float, 3>{0.0f, -low[1], 0.0f}) +
      " raw_position_count=" + std::to_string(actor->neutral.positions.size()) +
      " raw_normal_count=" + std::to_string(actor->neutral.normals.size()) +
      " position_error=" + quor_base::text::plain(actor->errors.position) +
      " palette_error=" + quor_base::text::plain(actor->errors.palette) +
      " inverse_affine_error=" + quor_base::text::plain(actor->errors.inverse_affine) + " yaw=" +
      quor_base::text::debug(yaw) +
      " material=authored-near-PBR-tint-opaque-two-sided texture=near1024x512 textureShift=0 UV=source "
      "normals=weighted-normalized raw_attributes=retained shadows=off original_pose_parity=false");
  return {};
}

}  // namespace

// `with_resources` supplies the prepared data and the three asset stores that `spawn_with` takes
// as parameters, so this wrapper needs only the world.
quor_engine::SystemResult spawn(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(spawn_with)(world);
}

}  // namespace quor_app::crowd_preview
