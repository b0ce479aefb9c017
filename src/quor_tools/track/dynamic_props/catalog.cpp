/*
 * Turns a route's entities and the game's physics parameters into the catalog of props that can
 * break. Catalog::read loads the sources, sorts the collision boxes by entity and collects which
 * entities links point at, then hands each entity to breakable_of, which builds its pieces through
 * piece_of and its joints through joint_template. A construct that isn't modelled only skips and
 * counts that entity, while a broken reference or an impossible mass fails the whole read with a
 * message. Links between props come last, since they name positions in the finished list of
 * breakables.
 */
#include "quor_tools/track/dynamic_props/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "quor_tools/core/result.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/collision/entities.hpp"
#include "quor_formats/container/jpk.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_tools::dynamic_props {

namespace {

namespace fs = std::filesystem;
namespace ent = quor_formats::entities;
namespace pp = quor_formats::physparams;
namespace jt = quor_world::joint_template;

template <class T>
using Expected = std::expected<T, std::string>;

// Matched anywhere in a template name. Entities that carry it count as props only on routes with
// close drift flags, and only they can have posts.
constexpr std::string_view drift_flag = "close_drift_flag";

// The whole file, or "{relative}: {system error}"; files above the bound are refused.
Expected<std::vector<std::uint8_t>> source(const fs::path& root, const std::string& relative) {
  auto bytes = quor_tools::game_file::read(root, relative, max_source_bytes, "dynamic prop source exceeds bound");
  if (!bytes) return fail(std::move(bytes.error()));
  return std::move(*bytes);
}

// The property identifier a reference text names: the text after its last "#".
Expected<std::string> reference(const std::string& text) {
  const auto id = pp::reference({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!id) return fail("invalid physics property reference");
  return std::string(*id);
}

// Brings a format reader's result into this file's form, where an error is plain text, so that
// callers can pass it on with QUOR_TRY.
template <class T>
Expected<T> lookup(std::expected<T, quor_formats::Error> found) {
  if (!found) return fail(found.error());
  return std::move(*found);
}

Expected<pp::Body> body_of(const pp::Properties& properties, const std::string& props) {
  QUOR_TRY(const auto id, reference(props));
  return lookup(properties.body(id));
}

// The pair is the impulse, then the explosion value; break_behaviour and the thresholds keep this
// order.
Expected<std::pair<float, float>> behaviour_of(const pp::Properties& properties, const std::string& impulse) {
  QUOR_TRY(const auto id, reference(impulse));
  QUOR_TRY(const auto b, lookup(properties.behaviour(id)));
  return std::pair{b.impulse, b.explosion};
}

// A box uses three dimensions, a cylinder the first two and a sphere the first. The sphere is
// returned after the switch, so a kind outside the enumeration also ends there.
Primitive primitive_of(const ent::Shape& shape) {
  switch (shape.kind) {
    case ent::ShapeKind::box:
      return Box{shape.dimensions};
    case ent::ShapeKind::cylinder:
      return Cylinder{shape.dimensions[0], shape.dimensions[1]};
    case ent::ShapeKind::sphere:
      break;
  }
  return Sphere{shape.dimensions[0]};
}

// Each run of four elements becomes one vector, so the translation in elements 12 to 14 lands in
// out[3].
quor_world::Mat4 mat4_of(const Matrix& m) {
  quor_world::Mat4 out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = {m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]};
  return out;
}

// The axes go in as the first three groups of four and the translation as the last, the layout
// mat4_of and rotation_determinant rely on.
Matrix matrix_of(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& t) {
  return {x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, z[0], z[1], z[2], 0, t[0], t[1], t[2], 1};
}

// Covers the three axes only and leaves the translation out: 1 for a pure rotation, negative for a
// mirrored frame, near 0 for a flattened one.
float rotation_determinant(const Matrix& m) {
  return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// "link" and an unsigned 32-bit decimal number ("+" allowed): its number.
std::optional<std::uint32_t> link_number(std::string_view body) {
  // For example "link12" gives 12, while "world" or "#id" gives nothing and is left to the
  // caller's other checks.
  if (!body.starts_with("link")) return std::nullopt;
  const auto n = quor_base::parse::integer<std::uint32_t>(body.substr(4));
  if (!n) return std::nullopt;
  return *n;
}

// What every entity is read against.
struct Context {
  // The members are references into locals of Catalog::read and its arguments, so a Context must
  // not outlive that call.
  const pp::Properties& properties;
  const route::Route& route;
  // Keyed by the entity's index; the values are indices into the route's boxes, in ascending
  // order.
  const std::map<std::size_t, std::vector<std::uint32_t>>& intact;
  const std::map<std::size_t, std::vector<std::uint32_t>>& broken;
  const std::set<std::size_t>& link_targets;
  // Body ids named by links of any entity, not sorted by target. They are therefore consulted
  // together with link_targets.
  const std::set<std::string>& linked_bodies;
};

// A breakable entity that uses something not modelled here; Catalog::read counts it under its
// template name.
struct Skip {};
// An entity with nothing to break, passed over without being counted.
struct NotAProp {};
using Outcome = std::variant<NotAProp, Skip, Breakable>;

// One added renderable as a piece, or none when it makes the entity be skipped.
Expected<std::optional<PieceSpec>> piece_of(const Context& cx, const ent::Renderable& body, const Matrix& rigid,
                                            const Vec3& scale) {
  PieceSpec piece;
  piece.name = quor_base::utf8::lossy(body.file);
  piece.anchor = quor_base::utf8::lossy(body.name);
  piece.pose = rigid;
  const bool shapeless = body.inf_mass || body.shapes.empty();
  // Shapes of a piece with infinite mass are never used, so a phantom among them does no harm. On
  // any other piece a phantom skips the entity.
  if (!body.inf_mass && std::any_of(body.shapes.begin(), body.shapes.end(), [](const ent::Shape& s) { return s.phantom; })) {
    return std::optional<PieceSpec>{};
  }
  QUOR_TRY(const auto properties, body_of(cx.properties, body.body_props));
  if (!body.inf_mass && properties.sphericalise != 0.0f) return std::optional<PieceSpec>{};
  piece.settings = {properties, catalog_piece_last};
  // Such a piece keeps the prop's rigid pose and gets no mass, inertia or shapes here.
  if (shapeless) return std::optional<PieceSpec>(std::move(piece));

  // Each shape scaled with the prop, with its own mass from its density.
  std::vector<CompoundItem> items;
  for (const ent::Shape& shape : body.shapes) {
    QUOR_TRY(const auto id, reference(shape.props));
    QUOR_TRY(const auto props, lookup(cx.properties.shape(id)));
    if (props.mass_source_kind != pp::MassSource::density) return std::optional<PieceSpec>{};
    // Scaling comes before the mass, so the mass follows from the scaled dimensions and not from
    // the authored ones.
    const auto [placement, primitive] = scaled_shape(shape.placement, primitive_of(shape), scale);
    const MassProperties mp = mass_properties(primitive, props.mass_source, shape.shell);
    if (!(std::isfinite(mp.mass) && mp.mass > 0.0f)) return fail("invalid prop piece mass");
    items.push_back({primitive, shape.shell, placement, mp.mass, mp.inertia});
  }

  // A single shape lends the piece its own placement as frame, and its entry in `frames` stays
  // empty. Several shapes share a frame at their common centre of mass, set below.
  Matrix frame = items.front().placement;
  std::vector<std::optional<Matrix>> frames(items.size());
  if (items.size() == 1) {
    piece.mass = items.front().mass;
    piece.inertia = items.front().inertia;
  } else {
    const Compound compound = compound_mass(items);
    if (!(std::isfinite(compound.mass) && compound.mass > 0.0f)) return fail("invalid prop piece mass");
    const Mat3& t = compound.inertia;
    float off = 0.0f, diagonal = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) {
      diagonal = std::max(diagonal, std::fabs(t[i][i]));
      for (std::size_t k = 0; k < 3; ++k) {
        if (i != k) off = std::max(off, std::fabs(t[i][k]));
      }
    }
    Mat3 axes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Off-diagonal terms up to a ten-thousandth of the largest diagonal count as zero: with a
    // diagonal of 50, anything up to 0.005. The axes then stay those of the prop and no principal
    // axes are sought.
    if (off <= 1e-4f * diagonal) {
      piece.inertia = {t[0][0], t[1][1], t[2][2]};
    } else {
      // The comparison is exact: a tensor that is not symmetric to the last bit, or that holds a
      // NaN off the diagonal, skips the entity instead of reaching principal_axes.
      if (t[0][1] != t[1][0] || t[0][2] != t[2][0] || t[1][2] != t[2][1]) return std::optional<PieceSpec>{};
      const Principal p = principal_axes(t);
      piece.inertia = p.moments;
      axes = p.axes;
    }
    piece.mass = compound.mass;
    frame = matrix_of(axes[0], axes[1], axes[2], compound.centre);
    // The shapes were placed relative to the prop; composing with the inverse of the new frame
    // places them relative to the piece, so that they stay put when the piece's pose moves to the
    // centre of mass.
    const Matrix to_body = rigid_inverse(frame);
    for (std::size_t k = 0; k < items.size(); ++k) frames[k] = compose(items[k].placement, to_body);
  }

  // The frame is relative to the prop, so the prop's rigid placement is applied after it to reach
  // the world.
  piece.pose = compose(frame, rigid);
  const float det = rotation_determinant(piece.pose);
  // A mirrored placement has a negative determinant and a collapsed one nearly zero; both fail the
  // read, as does a NaN.
  if (!(std::isfinite(det) && det > 0.001f)) return fail("degenerate prop piece placement");
  for (std::size_t k = 0; k < items.size(); ++k) {
    const bool round = !std::holds_alternative<Box>(items[k].primitive);
    auto shape = PieceShape::make(items[k].primitive, round, frames[k], items[k].margin);
    if (!shape) return fail(shape.error().text());
    piece.shapes.push_back(std::move(*shape));
  }
  return std::optional<PieceSpec>(std::move(piece));
}

Expected<Outcome> breakable_of(const Context& cx, const ent::Entity& entity, std::size_t index) {
  const std::string name = quor_base::utf8::lossy(entity.template_name);
  const bool drift = name.find(drift_flag) != std::string::npos;
  if (drift && !cx.route.close_drift_flags()) return Outcome{NotAProp{}};

  // The prop's behaviour: every shape behaviour of the entity must be the same one, on the same
  // renderable, which it replaces.
  const ent::Renderable* first = nullptr;
  // Points into the entity, which outlives this call; nothing is copied.
  const ent::ShapeBehaviour* behaviour = nullptr;
  bool mixed = false;
  for (const ent::Renderable& r : entity.renderables) {
    for (const ent::Shape& s : r.shapes) {
      if (!s.behaviour) continue;
      if (first == nullptr) {
        first = &r;
        behaviour = &*s.behaviour;
      } else if (r.id != first->id || s.behaviour->type != behaviour->type) {
        mixed = true;
      }
    }
  }
  if (first == nullptr) return Outcome{NotAProp{}};
  // Breaking must be a replacement: the behaviour adds at least one renderable and deletes the
  // very one that carries it.
  if (mixed || behaviour->added.empty() ||
      std::find(behaviour->deleted.begin(), behaviour->deleted.end(), first->id) == behaviour->deleted.end()) {
    return Outcome{Skip{}};
  }

  Breakable b;
  b.name = name;
  b.entity = index;
  b.placement = entity.placement;
  QUOR_TRY(const auto breaking, behaviour_of(cx.properties, behaviour->impulse));
  b.break_behaviour = breaking;
  for (const ent::Renderable& r : entity.renderables) {
    for (const ent::Shape& s : r.shapes) {
      // Phantoms get no threshold, because the list is matched one to one with the intact boxes at
      // the end. Three shapes with a phantom among them need exactly two boxes.
      if (s.phantom) continue;
      if (!s.behaviour) {
        // A shape without a behaviour still takes an entry, or the thresholds after it would shift
        // to the wrong boxes.
        b.thresholds.emplace_back(unbounded, 0.0f);
        continue;
      }
      QUOR_TRY(const auto t, behaviour_of(cx.properties, s.behaviour->impulse));
      b.thresholds.push_back(t);
    }
  }

  const auto [rigid, scale] = split_scale(entity.placement);
  const bool target = cx.link_targets.contains(index);
  // Pieces, renderables and deferred grow together, so one index serves all three; joints,
  // overrides and links depend on that.
  for (const ent::Renderable& added : behaviour->added) {
    QUOR_TRY(auto piece, piece_of(cx, added, rigid, scale));
    if (!piece) return Outcome{Skip{}};
    b.pieces.push_back(std::move(*piece));
    b.renderables.push_back(quor_base::utf8::lossy(added.body_id));
    // A deferred piece does not appear when its prop breaks but waits until a joint needs it. That
    // holds for infinite mass and for bodies that another prop's link may ask for.
    b.deferred.push_back(added.inf_mass || (target && cx.linked_bodies.contains(added.body_id)));
  }

  // A body reference "#id" names the first piece of that rigid body.
  const auto piece_named = [&](std::string_view reference) -> std::optional<std::size_t> {
    if (!reference.starts_with('#')) return std::nullopt;
    for (std::size_t k = 0; k < behaviour->added.size(); ++k) {
      if (behaviour->added[k].body_id == reference.substr(1)) return k;
    }
    return std::nullopt;
  };
  // A priority of -1 means that no constraint has overridden the body, so an override needs a
  // priority of 0 or more to count.
  struct Override {
    std::int32_t priority = -1;
    std::string name;
  };
  std::vector<Override> overrides(b.pieces.size());
  const float smallest = std::min({scale[0], scale[1], scale[2]});
  for (const ent::Constraint& c : behaviour->constraints) {
    const std::optional<std::size_t> a = piece_named(c.body1uri);
    const bool world = c.body2uri == "world" || c.body2uri == "none";
    const std::optional<std::uint32_t> link = link_number(c.body2uri);
    std::optional<std::size_t> second = piece_named(c.body2uri);
    // The first body must be one of the added pieces; the second may be a piece, the world or a
    // numbered link. Anything else skips the whole entity, not just the joint.
    if (!a || (!world && !link && !second)) return Outcome{Skip{}};
    QUOR_TRY(const auto id, reference(c.props));
    QUOR_TRY(const auto props, lookup(cx.properties.constraint(id)));
    // joint_template carries over only the hard friction, so a differing soft value could not be
    // represented. A joint from a piece to itself is turned away here too.
    if (props.uproot_props || second == a || props.hard_rotational_friction != props.soft_rotational_friction) {
      return Outcome{Skip{}};
    }
    JointSpec joint;
    joint.piece_a = *a;
    joint.piece_b = second;
    joint.link = link;
    // The joint's first piece is the one spawned when the prop breaks.
    if (second && b.deferred[*a] && !b.deferred[*second]) {
      joint.piece_a = *second;
      joint.piece_b = *a;
    }
    // Must follow the swap, since it tests the final piece_a, and precede the push_back, since the
    // current size is the index this joint will get.
    if (props.specific_post_collision && drift && !b.deferred[joint.piece_a]) b.posts.push_back(b.joints.size());
    if (props.body_override) {
      for (const std::optional<std::size_t> p : {std::optional(joint.piece_a), joint.piece_b}) {
        // The comparison is strict, so the first of equal priorities wins: of 2, 5 and 5, the body
        // of the second constraint is kept.
        if (p && props.body_override_priority > overrides[*p].priority) {
          overrides[*p] = {props.body_override_priority, *props.body_override};
        }
      }
    }
    const jt::Template t = joint_template(props);
    const auto frames = jt::template_frames(jt::template_transform(mat4_of(c.matrix)), t);
    joint.request = jt::request(frames, t, c.display ? 1u : 0u, smallest);
    joint.exclude_connected = props.dont_collide_with_any;
    joint.ignore_track = props.dont_collide_with_fixed_objects;
    b.joints.push_back(std::move(joint));
  }

  // Posts stand in the world as phantoms: their first piece keeps no shape.
  for (const std::size_t post : b.posts) {
    PieceSpec& p = b.pieces[b.joints[post].piece_a];
    p.shapes.clear();
    p.settings.last = unbounded;
  }
  // Runs after the last constraint, when the highest priority for each piece is settled.
  for (std::size_t k = 0; k < b.pieces.size(); ++k) {
    if (overrides[k].priority < 0) continue;
    QUOR_TRY(const auto body, lookup(cx.properties.body(overrides[k].name)));
    PieceSpec& p = b.pieces[k];
    p.settings.body = body;
    const float w = body.sphericalise;
    if (w > 0.0f) {
      const float m = body.spherical_mass;
      const float r = body.spherical_radius;
      // The moment of a solid sphere, two fifths of m times r squared. With a weight of 0.5, a 20
      // kg piece and a 10 kg sphere of radius 0.5, the mass becomes 15 and a moment of 3 moves
      // halfway to 1, giving 2.
      const float target_moment = 0.4f * r * r * m;
      p.mass = p.mass + w * (m - p.mass);
      for (float& moment : p.inertia) moment = moment + w * (target_moment - moment);
    }
  }

  const auto intact = cx.intact.find(index);
  // Without a box for the whole prop there is nothing an impact could be matched to.
  if (intact == cx.intact.end() || intact->second.empty()) return Outcome{Skip{}};
  // Threshold k belongs to intact box k by position alone, so differing counts mean the pairing
  // cannot be trusted and the read fails.
  if (b.thresholds.size() != intact->second.size()) return fail("breakable shape and box counts differ");
  b.intact_boxes = intact->second;
  // Having no boxes for the remains is allowed; the list then stays empty.
  if (const auto broken = cx.broken.find(index); broken != cx.broken.end()) b.broken_boxes = broken->second;
  return Outcome{std::move(b)};
}

}  // namespace

jt::Template joint_template(const pp::Constraint& c) {
  jt::Template t;
  t.linear_limit_min = c.linear_limit_aabb_min;
  t.linear_limit_max = c.linear_limit_aabb_max;
  t.linear_spring_min = c.linear_spring_aabb_min;
  t.linear_spring_max = c.linear_spring_aabb_max;
  t.linear_spring_k = c.linear_spring_k;
  t.linear_spring_s = c.linear_spring_s;
  t.rotation_type = static_cast<std::uint32_t>(c.rotation_type);
  t.rotation_limit_angle = c.rotation_limit_angle;
  t.rotation_spring_angle = c.rotation_spring_angle;
  t.rotation_spring_k = c.rotation_spring_k;
  t.rotation_spring_s = c.rotation_spring_s;
  t.rotation_tan_spring_s = c.rotation_tan_spring_s;
  t.circular_twist = c.twist_circular ? 1 : 0;
  t.twist_limit_angle = c.twist_limit_angle;
  t.twist_spring_angle = c.twist_spring_angle;
  t.twist_spring_k = c.twist_spring_k;
  t.twist_spring_s = c.twist_spring_s;
  t.break_linear_impulse = c.break_linear_impulse;
  t.break_angular_impulse = c.break_angular_impulse;
  // The soft value has no place in the template; breakable_of admits only constraints where the
  // two are equal.
  t.hard_rotational_friction = c.hard_rotational_friction;
  const auto q = [](const std::array<float, 4>& v) { return quor_world::Vec4{v[0], v[1], v[2], v[3]}; };
  // The order is fixed: the linear rotation first, then the two angular ones.
  t.orientations = {q(c.linear_rotation), q(c.angular_rotation0), q(c.angular_rotation1)};
  t.flag = c.break_if_ang_extent_hit ? 1 : 0;
  return t;
}

// The `source` of a box is compared with an entity's position in objects.ens, so `boxes` must come
// from the same route and the same entity order.
Expected<Catalog> Catalog::read(const fs::path& game_root, const route::Route& route,
                                std::span<const entity_geometry::PropBox> boxes) {
  // Each reader's refusal after the name of the file it read.
  const auto named = [](std::string_view file, const auto& error) { return game_file::named(file, error); };
  QUOR_TRY(const auto raceload, source(game_root, "raceload.jpk"));
  const auto index = quor_formats::jpk::inspect(raceload);
  if (!index) return named("raceload.jpk", index.error());
  const auto entry = std::find_if(index->entries.begin(), index->entries.end(),
                                  [](const quor_formats::jpk::Entry& e) { return e.name == "physparams.xml"; });
  if (entry == index->entries.end()) return fail("raceload.jpk: missing physparams.xml");
  // The entry is parsed straight from the archive's bytes, so its stored length must equal the
  // declared size: 500 stored bytes declared as 2000 are refused.
  if (entry->end - entry->start != entry->declared_size) return fail("raceload.jpk: compressed physparams.xml unsupported");
  const auto properties =
      pp::Properties::read(std::span(raceload).subspan(entry->start, entry->end - entry->start));
  if (!properties) return named("raceload.jpk#physparams.xml", properties.error());

  const std::string objects_file = route.file("objects.ens");
  const std::string types_file = route.track_file("objecttypes.pssg");
  QUOR_TRY(const auto objects_bytes, source(game_root, objects_file));
  QUOR_TRY(const auto types_bytes, source(game_root, types_file));
  const auto objects = quor_formats::pssg::read_tree(objects_bytes);
  if (!objects) return named(objects_file, objects.error());
  const auto types = quor_formats::pssg::read_tree(types_bytes);
  if (!types) return named(types_file, types.error());

  std::map<std::size_t, std::vector<std::uint32_t>> intact;
  std::map<std::size_t, std::vector<std::uint32_t>> broken;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // A box without a source belongs to no entity and cannot break. Those with one go to the
    // remains if added on breaking, otherwise to the whole prop.
    if (!boxes[i].source) continue;
    (boxes[i].added ? broken : intact)[*boxes[i].source].push_back(static_cast<std::uint32_t>(i));
  }

  const auto entities = ent::read(*objects, *types);
  if (!entities) return named(objects_file, entities.error());
  std::map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < entities->size(); ++i) by_id[(*entities)[i].id] = i;  // the later of a twice-used id wins
  std::set<std::size_t> link_targets;
  std::set<std::string> linked_bodies;
  // Has to finish before the first breakable_of call: whether a piece is deferred depends on links
  // from entities that may come later in the list.
  for (const ent::Entity& e : *entities) {
    for (const ent::EntityLink& link : e.links) {
      const auto target = by_id.find(link.primary);
      if (target == by_id.end()) continue;
      link_targets.insert(target->second);
      linked_bodies.insert(link.bodies.begin(), link.bodies.end());
    }
  }

  const Context cx{*properties, route, intact, broken, link_targets, linked_bodies};
  Catalog catalog;
  // Entity and breakable indices part as soon as one entity is left out: if entity 0 is skipped,
  // entity 1 becomes breakable 0.
  std::map<std::size_t, std::size_t> breakable_of_entity;
  for (std::size_t i = 0; i < entities->size(); ++i) {
    // An error here ends the whole read; only the Skip outcome lets the remaining entities go on.
    QUOR_TRY(auto outcome, breakable_of(cx, (*entities)[i], i));
    if (std::holds_alternative<Skip>(outcome)) {
      ++catalog.skipped[quor_base::utf8::lossy((*entities)[i].template_name)];
    } else if (auto* b = std::get_if<Breakable>(&outcome)) {
      breakable_of_entity[i] = catalog.breakables.size();
      catalog.breakables.push_back(std::move(*b));
    }
  }

  // Links from a prop's joints to the pieces of the props its entity links to.
  for (Breakable& b : catalog.breakables) {
    for (const ent::EntityLink& link : (*entities)[b.entity].links) {
      if (!link.index) continue;
      const std::uint32_t n = *link.index;
      // A link number that none of the prop's joints uses would never be followed, so it is not
      // recorded.
      if (std::none_of(b.joints.begin(), b.joints.end(), [n](const JointSpec& j) { return j.link == n; })) continue;
      const auto target_entity = by_id.find(link.primary);
      if (target_entity == by_id.end()) continue;
      const auto target = breakable_of_entity.find(target_entity->second);
      if (target == breakable_of_entity.end()) continue;
      // Stays valid while links are added, because the list of breakables no longer grows in this
      // pass.
      const Breakable& other = catalog.breakables[target->second];
      for (const std::string& body : link.bodies) {
        const auto piece = std::find(other.renderables.begin(), other.renderables.end(), body);
        if (piece != other.renderables.end()) {
          // The offset in `renderables` is also the piece's index. A link numbered 1 to the first
          // piece of breakable 1 is stored as {1, 0, 1}; bodies that match no renderable are
          // passed over.
          b.links.push_back({target->second, static_cast<std::size_t>(piece - other.renderables.begin()), n});
        }
      }
    }
  }
  return catalog;
}

}  // namespace quor_tools::dynamic_props
