/*
 * Makes the pursuit scripts for props and cars and puts breakable props on screen. catalog() reads
 * the props, append_pieces() adds their pieces to a package as parts, and the part names carry the
 * breakable and piece indices. tag() parses those names back into components on entities, and
 * attach_skin() adds joint entities for skinned pieces. A run of present_system() then gathers
 * poses and broken flags from the prop world into a view, from which present() sets transforms and
 * visibility. PresentState carries the count of printed events and the previously posed breakables
 * from one run to the next.
 */
#include "quor_app/race/tick/dynamic_props.hpp"

#include <algorithm>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_tools/runtime/perf.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::dynamic_props {

// A missing catalogue is an error here, not an empty script. The target is copied into the result
// because the argument is just a view of the caller's text.
Result<PropScript> prop_script(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                               const quor_tools::dynamic_props::Catalog* catalog, std::string_view target,
                               std::optional<double> speed) {
  if (catalog == nullptr) return fail("prop_script needs --body-contacts");
  QUOR_TRY(auto pursuit, quor_tools::dynamic_props::PropPursuit::make(
      game_root, route, *catalog, target, speed.value_or(quor_tools::dynamic_props::default_speed)));
  return PropScript{std::move(pursuit), std::string(target)};
}

std::string script_line(const PropScript& script) {
  return "drive_prop_script target=" + script.target + " goal=" + quor_base::text::list(script.pursuit.prop());
}

// Unlike the prop script, the speed cannot be chosen: it is the constant car_script_speed. The
// script starts on car 1 with its last field empty.
Result<CarScript> car_script(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                             std::optional<std::array<double, 3>> goal) {
  if (!goal) return fail("car_script needs --opponents");
  auto pursuit = quor_tools::dynamic_props::Pursuit::make(game_root, route, *goal, car_script_speed);
  if (!pursuit) return std::unexpected(pursuit.error());
  return CarScript{std::move(*pursuit), 1, std::nullopt};
}

// The goal comes from the caller here, while the prop overload asks its pursuit for it.
std::string script_line(const CarScript& script, const std::array<double, 3>& goal) {
  return "drive_car_script car=" + std::to_string(script.car) + " goal=" + quor_base::text::list(goal);
}

}  // namespace quor_app::dynamic_props

// The props on screen.

namespace quor_app::dynamic_props {

namespace {

namespace props = quor_tools::dynamic_props;
namespace view = quor_engine::render::view;
namespace engine_mesh = quor_engine::render::mesh;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::Transform;

// An unsigned decimal index: digits, one leading "+" allowed, not empty, no overflow.
std::optional<std::size_t> index_of(std::string_view text) {
  const auto value = quor_base::parse::integer<std::size_t>(text);
  if (!value) return std::nullopt;
  return *value;
}

// The text up to the next "/" and what follows that "/" (none when there is no "/").
std::pair<std::string_view, std::optional<std::string_view>> component(std::string_view text) {
  const auto slash = text.find('/');
  // No slash and a trailing slash differ: "7" gives no remainder, "7/" gives an empty one.
  if (slash == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

// Lays the affine out column by column, so the translation sits at elements 12 to 14.
// attach_skin() reads its matrices in the same layout.
Matrix4 matrix_of(const Transform& t) {
  const auto a = t.affine();
  return {a.columns[0].x, a.columns[0].y, a.columns[0].z, 0.0f, a.columns[1].x, a.columns[1].y, a.columns[1].z, 0.0f,
          a.columns[2].x, a.columns[2].y, a.columns[2].z, 0.0f, a.translation.x, a.translation.y, a.translation.z, 1.0f};
}

// Names come out in key order because the map is sorted, and an empty map gives "{}".
std::string debug_counts(const std::map<std::string, std::size_t>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += quor_base::text::quoted(name) + ": " + std::to_string(count);
  }
  return out + "}";
}

// The material key of a draw's shader, checked against the package's materials.
Result<std::string> material_key(const Car& package, std::string_view shader) {
  // Checked before the key is built, so neither the key nor the message for an unresolved material
  // can hold malformed UTF-8.
  if (const auto error = quor_base::utf8::error(shader)) return fail("piece material identifier: " + *error);
  std::string key = "objects/" + std::string(shader);
  if (!package.diffuse_bindings.contains(key)) return fail("unresolved piece material " + key);
  return key;
}

// Rest times the inverse of the piece's rest pose in the catalogue, applied after the pose:
// where a draw placed at `rest` stands once its piece's body is at `pose`.
std::optional<Matrix4> posed(const props::Catalog& catalog, std::size_t breakable, std::size_t piece,
                             const Matrix4& pose, const Matrix4& rest) {
  // Indices outside the catalogue give no matrix, as does a rest pose that cannot be inverted;
  // present() then hides the piece or leaves the joint at rest.
  if (breakable >= catalog.breakables.size() || piece >= catalog.breakables[breakable].pieces.size()) return std::nullopt;
  const auto inverse = matrix4::inverse(catalog.breakables[breakable].pieces[piece].pose);
  if (!inverse) return std::nullopt;
  // With pure translations in x, a piece resting at 2, a draw resting at 3 and a body now at 5
  // give 5 - 2 + 3 = 6: the draw keeps its offset of 1 from the piece.
  return matrix4::multiply(pose, matrix4::multiply(*inverse, rest));
}

// Inserts a missing component, overwrites a differing one and leaves an equal one alone, so an
// unchanged frame takes no mutable access. T needs operator==.
template <class T>
void write_if_different(World& world, Entity e, const T& value) {
  const T* current = world.get<T>(e);
  if (current == nullptr) {
    world.insert(e, value);
  } else if (!(*current == value)) {
    *world.get_mut<T>(e) = value;
  }
}

}  // namespace

// Having no catalogue is a normal outcome: both failures return none instead of an error, and a
// failed catalogue read also leaves a trace line.
std::optional<props::Catalog> catalog(const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  const auto boxes = quor_tools::entity_geometry::Props::read_route(game_root, route);
  if (!boxes) return std::nullopt;
  auto read = props::Catalog::read(game_root, route, boxes->boxes());
  if (!read) {
    quor_base::trace::line("dynamic_props presentation unavailable: " + read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

std::map<std::size_t, std::size_t> by_entity(const props::Catalog& catalog) {
  std::map<std::size_t, std::size_t> out;
  // emplace keeps the first entry, so if two breakables name the same entity the lower index wins.
  for (std::size_t k = 0; k < catalog.breakables.size(); ++k) out.emplace(catalog.breakables[k].entity, k);
  return out;
}

// parse_tag() reads just the index up to the first slash after the prefix, so slashes inside the
// two names do no harm.
std::string intact_name(std::size_t breakable, std::string_view first, std::string_view second) {
  return std::string(intact_prefix) + std::to_string(breakable) + "/" + quor_base::utf8::lossy(first) + "/" +
         quor_base::utf8::lossy(second);
}

engine_mesh::Mesh draw_mesh(const quor_formats::mesh::Mesh& mesh, std::vector<std::uint16_t> indices) {
  quor_formats::scene::Draw whole;
  // Covers the whole mesh, since append_pieces() afterwards attaches joint and weight lists built
  // from all the source vertices.
  whole.vertex_range = {0, mesh.positions.size()};
  whole.indices = std::move(indices);
  Part part = draw_part(mesh, whole);
  part.mesh.attributes.erase(engine_mesh::attribute::uv1);
  part.mesh.attributes.erase(engine_mesh::attribute::colour);
  part.mesh.keep_cpu_copy = true;
  return std::move(part.mesh);
}

// Works through each breakable twice: first the skinned meshes shared by its pieces, then the
// plain draws of each piece, leaving out names the first pass has seen. Returns the number of
// pieces that have at least one draw, not the number of parts. On an error, parts already appended
// stay in the package.
Result<std::size_t> append_pieces(Car& package, const props::Catalog& catalog, const quor_formats::pssg::Tree& objects,
                                  std::span<const quor_formats::mesh::Mesh> meshes) {
  std::size_t drawn = 0;
  std::uint32_t without_draws = 0;
  std::uint32_t skinned = 0;
  const auto renderables = quor_formats::scene::Renderables::create(objects, meshes);
  // Captures by reference, so a call before an early return reports the counts reached so far.
  auto finish = [&]() {
    quor_base::trace::line("dynamic_props breakables=" + std::to_string(catalog.breakables.size()) +
                           " drawn_pieces=" + std::to_string(drawn) + " pieces_without_draws=" +
                           std::to_string(without_draws) + " skinned_meshes=" + std::to_string(skinned) +
                           " kept_static=" + debug_counts(catalog.skipped));
  };
  auto mesh_at = [&](std::size_t index, std::size_t b, std::string_view piece) -> Result<const quor_formats::mesh::Mesh*> {
    if (index >= meshes.size()) {
      return fail("breakable " + std::to_string(b) + " piece " + std::string(piece) + " names mesh " +
                  std::to_string(index) + " outside the object meshes");
    }
    // The pointer refers into the caller's span and is not a copy.
    return &meshes[index];
  };
  for (std::size_t b = 0; b < catalog.breakables.size(); ++b) {
    const props::Breakable& breakable = catalog.breakables[b];
    std::set<std::string> skinned_names;
    if (renderables) {
      // A set, because several pieces may share a name and their skins must be looked up once, not
      // once per piece.
      std::set<std::string> roots;
      for (const props::PieceSpec& piece : breakable.pieces) roots.insert(piece.name);
      for (const std::string& root : roots) {
        std::vector<std::string_view> anchors;
        // Maps a position in anchors back to a piece index. With pieces named A, B, A, root A gets
        // slots {0, 2}, so a joint with anchor 1 belongs to piece 2.
        std::vector<std::size_t> slots;
        for (std::size_t p = 0; p < breakable.pieces.size(); ++p) {
          if (breakable.pieces[p].name != root) continue;
          anchors.push_back(breakable.pieces[p].anchor);
          slots.push_back(p);
        }
        const auto skins = renderables->skins_in(root, anchors);
        if (!skins) continue;
        for (const quor_formats::scene::RootSkin& skin : *skins) {
          const std::string skin_name = quor_base::utf8::lossy(skin.id);
          // Recorded before the checks below, so the draw pass skips this name even when no
          // skinned part is made.
          skinned_names.insert(skin_name);
          PieceSkin made;
          made.breakable = b;
          std::optional<std::size_t> first_piece;
          for (const quor_formats::scene::SkinJoint& joint : skin.joints) {
            std::optional<std::size_t> piece;
            if (joint.anchor && *joint.anchor < slots.size()) piece = slots[*joint.anchor];
            if (piece && !first_piece) first_piece = piece;
            // Both lists get an entry for every joint, also one without a piece, because the
            // vertices refer to joints by position; leaving one out would shift the later ones.
            made.inverse_bindposes.push_back(joint.inverse_bind);
            made.joints.emplace_back(piece, quor_formats::scene::compose(joint.transform, breakable.placement));
          }
          // With no joint tied to a piece, no body could ever move this skin, and its part name
          // would have no piece index.
          if (!first_piece) continue;
          QUOR_TRY(std::string key, material_key(package, skin.shader));
          QUOR_TRY(const quor_formats::mesh::Mesh* source, mesh_at(skin.mesh, b, std::to_string(*first_piece)));
          if (!source->skin) continue;
          engine_mesh::Mesh m = draw_mesh(*source, source->indices);
          std::vector<std::array<std::uint16_t, 4>> joints;
          std::vector<std::array<float, 4>> weights;
          for (const auto& j : source->skin->joints) joints.push_back({j[0], j[1], j[2], j[3]});
          for (const auto& w : source->skin->weights) weights.push_back({w[0], w[1], w[2], w[3]});
          m.set_u16x4(engine_mesh::attribute::joint_index, joints);
          m.set_f32x4(engine_mesh::attribute::joint_weight, weights);
          Part part;
          // Breakable 4, first piece 2, mesh 17 and instance "lid" give the prefix followed by
          // "4/2/17/lid". The same string is the key in piece_skins, which is how the part finds
          // its joints.
          part.name = std::string(piece_prefix) + std::to_string(b) + "/" + std::to_string(*first_piece) + "/" +
                      std::to_string(skin.mesh) + "/" + skin_name;
          part.mesh = std::move(m);
          part.shader = std::move(key);
          part.transforms = {breakable.placement};
          package.piece_skins.insert_or_assign(part.name, std::move(made));
          package.parts.push_back(std::move(part));
          ++skinned;
        }
      }
    }
    for (std::size_t p = 0; p < breakable.pieces.size(); ++p) {
      const props::PieceSpec& spec = breakable.pieces[p];
      // Without renderables every piece is counted as having no draws, and the function still
      // succeeds.
      if (!renderables) {
        ++without_draws;
        continue;
      }
      const auto draws = renderables->draws_in(spec.name, spec.anchor);
      if (!draws || draws->empty()) {
        ++without_draws;
        continue;
      }
      // Counted once per piece, before the loop, so a piece whose draws are all skinned counts
      // too.
      ++drawn;
      for (const quor_formats::scene::Draw& draw : *draws) {
        const std::string draw_name = quor_base::utf8::lossy(draw.instance);
        if (skinned_names.contains(draw_name)) continue;
        auto key = material_key(package, draw.shader);
        if (!key) {
          finish();
          return std::unexpected(key.error());
        }
        auto source = mesh_at(draw.mesh, b, std::to_string(p));
        // The range is checked against the mesh before draw_part() uses it. The test on source
        // comes first because the second half dereferences it.
        if (!source || draw.vertex_range.end > (*source)->positions.size()) {
          finish();
          return fail("breakable " + std::to_string(b) + " piece " + std::to_string(p) + " names mesh " +
                      std::to_string(draw.mesh) + " outside the object meshes");
        }
        Part part = draw_part(**source, draw);
        part.mesh.attributes.erase(engine_mesh::attribute::uv1);
        part.mesh.attributes.erase(engine_mesh::attribute::colour);
        part.mesh.keep_cpu_copy = true;
        part.name = std::string(piece_prefix) + std::to_string(b) + "/" + std::to_string(p) + "/" +
                    std::to_string(draw.mesh) + "/" + draw_name;
        part.shader = std::move(*key);
        // This placed transform is what tag() stores as the rest matrix if the entity is spawned
        // with it, and posed() needs it in that form.
        part.transforms = {quor_formats::scene::compose(draw.transform, breakable.placement)};
        package.parts.push_back(std::move(part));
      }
    }
  }
  finish();
  return drawn;
}

// Returns what follows the two indices, so "4/2/17/lid" after the prefix gives "17/lid". A name
// with a bad index or nothing after the piece gives none.
std::optional<std::string_view> piece_draw(std::string_view name) {
  if (!name.starts_with(piece_prefix)) return std::nullopt;
  const auto [breakable, after_breakable] = component(name.substr(piece_prefix.size()));
  if (!after_breakable) return std::nullopt;
  const auto [piece, rest] = component(*after_breakable);
  if (!index_of(breakable) || !index_of(piece) || !rest) return std::nullopt;
  return rest;
}

// Sets at most one of the two members. A name with neither prefix, or with an unreadable index,
// gives an empty Tag, so tag() adds nothing.
Tag parse_tag(std::string_view name) {
  Tag out;
  if (name.starts_with(intact_prefix)) {
    if (const auto b = index_of(component(name.substr(intact_prefix.size())).first)) out.intact = IntactProp{*b};
  } else if (name.starts_with(piece_prefix)) {
    const auto [breakable, after_breakable] = component(name.substr(piece_prefix.size()));
    if (!after_breakable) return out;
    const auto b = index_of(breakable);
    const auto p = index_of(component(*after_breakable).first);
    // The rest matrix is not in the name; it stays default here until tag() fills it from the
    // transform.
    if (b && p) out.piece = PropPiece{{}, *b, *p};
  }
  return out;
}

void tag(quor_engine::ecs::EntityCommands& entity, std::string_view name, const Transform& transform) {
  Tag found = parse_tag(name);
  if (found.intact) entity.insert(*found.intact);
  if (found.piece) {
    // Must be taken from the spawn transform, because present() later overwrites the entity's
    // Transform and the rest position could not be recovered from it.
    found.piece->rest = matrix_of(transform);
    // Pieces start hidden and appear once present() finds a pose for them.
    entity.insert(*found.piece).insert(view::Visibility::hidden);
  }
}

// Spawns one entity per joint, in the order of skin.joints. That order must match the inverse bind
// poses and the joint indices in the vertices.
void attach_skin(World& world, Entity mesh, const PieceSkin& skin) {
  std::vector<Entity> joints;
  for (const auto& [piece, rest] : skin.joints) {
    joints.push_back(world.commands().spawn(PieceJoint{piece, rest, skin.breakable}, matrix4::transform_of(rest)).id());
  }
  std::vector<quor_engine::math::Mat4> inverse;
  for (const Matrix4& m : skin.inverse_bindposes) {
    quor_engine::math::Mat4 out;
    // Column c starts at element 4 * c, so column 3, the translation, is m[12] to m[15].
    for (std::size_t c = 0; c < 4; ++c) out.columns[c] = {m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]};
    inverse.push_back(out);
  }
  // Runs later, when the queue is applied, so the closure owns both lists; the locals are gone by
  // then.
  world.commands().queue([mesh, joints = std::move(joints), inverse = std::move(inverse)](World& w) {
    auto* store = w.resource_mut<quor_engine::assets::Assets<engine_mesh::InverseBindPoses>>();
    // The first skin creates the store. The pointer is fetched again after the insert because the
    // first lookup gave null.
    if (store == nullptr) {
      w.insert_resource(quor_engine::assets::Assets<engine_mesh::InverseBindPoses>{});
      store = w.resource_mut<quor_engine::assets::Assets<engine_mesh::InverseBindPoses>>();
    }
    const auto handle = store->add(engine_mesh::InverseBindPoses{inverse});
    // The mesh entity must survive until the queue is applied.
    QUOR_ASSERT(w.alive(mesh));
    w.insert(mesh, engine_mesh::SkinnedMesh{handle, joints});
  });
}

// Brings the entities in line with the view. The caller must pass the same state each time, or
// break events would be printed again and joints would miss their return to rest.
void present(World& world, const PropView& v, PresentState& state) {
  // 1. New break events, one line each; a reset that shortened the list lowers the count first.
  state.printed = std::min(state.printed, v.events.size());
  // With 3 printed and 5 events in the list, this writes entries 3 and 4.
  for (std::size_t k = state.printed; k < v.events.size(); ++k) {
    const props::BreakEvent& event = v.events[k];
    quor_base::trace::line("dynamic_props event=break tick=" + std::to_string(event.tick) +
                           " breakable=" + std::to_string(event.breakable) + " template=" + event.name +
                           " force=" + quor_base::text::plain(event.impulse) + " pieces=" +
                           std::to_string(v.live_pieces) + " bodies=" + std::to_string(v.bodies));
  }
  state.printed = v.events.size();

  // 2. Intact copies: hidden once broken.
  for (const Entity e : world.query<const IntactProp>().without<PropPiece>().entities()) {
    const std::size_t b = world.get<IntactProp>(e)->breakable;
    // A missing list or an index beyond its end counts as not broken, so the intact copy stays
    // shown.
    const bool broken = v.broken != nullptr && b < v.broken->size() && (*v.broken)[b];
    write_if_different(world, e, broken ? view::Visibility::hidden : view::Visibility::inherited);
  }

  // 3. Pieces at their bodies' poses, hidden without one.
  std::map<std::pair<std::size_t, std::size_t>, Matrix4> poses;
  std::set<std::size_t> active;
  for (const auto& [b, p, m] : v.poses) {
    // If the same piece is listed twice, the first pose is kept.
    poses.emplace(std::make_pair(b, p), m);
    active.insert(b);
  }
  for (const Entity e : world.query<const PropPiece, const Transform>().without<IntactProp>().entities()) {
    const PropPiece piece = *world.get<PropPiece>(e);
    const auto pose = poses.find({piece.breakable, piece.piece});
    std::optional<Matrix4> placed;
    if (pose != poses.end() && v.catalog != nullptr) {
      placed = posed(*v.catalog, piece.breakable, piece.piece, pose->second, piece.rest);
    }
    // A hidden piece keeps its last Transform; it is written again before the piece is next shown.
    if (!placed) {
      write_if_different(world, e, view::Visibility::hidden);
      continue;
    }
    *world.get_mut<Transform>(e) = matrix4::transform_of(*placed);
    write_if_different(world, e, view::Visibility::inherited);
  }

  // 4. Joints of breakables posed now or last frame; those no longer posed go back to rest.
  if (!active.empty() || !state.previous.empty()) {
    for (const Entity e : world.query<const PieceJoint, const Transform>().without<IntactProp>().without<PropPiece>().entities()) {
      const PieceJoint& joint = *world.get<PieceJoint>(e);
      // A breakable posed in the last call but not in this one is visited once more, so that its
      // joints return to rest; after that it is skipped.
      if (!active.contains(joint.breakable) && !state.previous.contains(joint.breakable)) continue;
      Matrix4 target = joint.rest;
      // A joint without a piece stays at rest even while the other joints of its breakable move.
      if (joint.piece && v.catalog != nullptr) {
        if (const auto pose = poses.find({joint.breakable, *joint.piece}); pose != poses.end()) {
          if (const auto placed = posed(*v.catalog, joint.breakable, *joint.piece, pose->second, joint.rest)) {
            target = *placed;
          }
        }
      }
      const Transform wanted = matrix4::transform_of(target);
      if (!(*world.get<Transform>(e) == wanted)) *world.get_mut<Transform>(e) = wanted;
    }
  }
  // Replaced only after step 4, which needs the old set. If 7 was posed before and nothing is now,
  // 7 is reset in this call and previous ends up empty.
  state.previous = std::move(active);
}

// Does nothing without a drive or a prop world, and leaves the state as it was.
quor_engine::SystemResult present_system(World& world, PresentState& state) {
  const auto timer = quor_tools::perf::Timer::start(quor_tools::perf::Stage::PropPresent);
  const auto* driving = world.resource<Driving>();
  if (driving == nullptr) return {};
  const props::PropWorld* props = driving->prop_world();
  if (props == nullptr) return {};
  // The props live in the drive's shared world, alone or in a race.
  const auto& bodies = driving->world->world().groups.bodies;
  PropView v;
  v.catalog = props->catalog.get();
  // The view holds raw pointers into the prop world, so it is built anew on each run and not kept.
  v.broken = &props->broken;
  v.events = props->events;
  v.live_pieces = props->pieces.size();
  v.bodies = bodies.size();
  for (const auto& [b, p, m] : props->poses(bodies)) v.poses.emplace_back(b, p, m);
  present(world, v, state);
  return {};
}

}  // namespace quor_app::dynamic_props
