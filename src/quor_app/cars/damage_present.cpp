/*
 * Turns car damage into what gets drawn: poses for swinging and detached parts, glass and lamp
 * states, flying shards and a damage camera view. layout() runs first, boiling a model's rest
 * geometry down to window quads, lamp clusters and hinge boxes that the per-car functions read;
 * visit() asserts that it exists. glass_and_lamps() writes each car's glass and lamp state when
 * the deformation key changes, then visit() and damage_texture_kind() read that state to hide or
 * retexture parts. Part poses come from the live part map or from a replay record, with drawn()
 * reducing both to one form. Window and lamp arrays are matched purely by index, so their order
 * must agree everywhere.
 */
#include "quor_app/cars/damage_present.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_app/camera/install.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::damage_parts {
namespace {

namespace text = quor_base::text;
using quor_engine::math::cross;
using quor_engine::math::dot;
using quor_engine::math::length;

// Matrices are stored column by column, so column c starts at element c * 4 and column 3, elements
// 12 to 14, holds the translation.
Vec3 column(const Matrix4& m, int c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
Vec3 apply_point(const Matrix4& m, Vec3 p) {
  return column(m, 0) * p.x + column(m, 1) * p.y + column(m, 2) * p.z + column(m, 3);
}
// Leaves out column 3, so directions and velocities turn with the matrix but are not shifted by
// its position.
Vec3 apply_vector(const Matrix4& m, Vec3 v) { return column(m, 0) * v.x + column(m, 1) * v.y + column(m, 2) * v.z; }
Matrix4 translation(Vec3 t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}; }
// The columns of a rotation matrix are the images of the three unit axes, so rotating each axis by
// the quaternion gives the matrix directly.
Matrix4 rotation(Quat q) {
  const Vec3 x = q * Vec3{1, 0, 0};
  const Vec3 y = q * Vec3{0, 1, 0};
  const Vec3 z = q * Vec3{0, 0, 1};
  return {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1};
}
Matrix4 mul(const Matrix4& a, const Matrix4& b) { return matrix4::multiply(a, b); }

// The names a layout keeps boxes for: the damage parts and every window.
bool kept(std::string_view name) {
  // A name that is neither here nor starts with "window" gets no entry in hinge_bounds, and
  // hinged() then returns no pose for it.
  static constexpr std::array<std::string_view, 21> names{
      "boot",      "bonnet",    "door_bl",   "door_br",    "door_fl",    "door_fr",       "wing_bl",
      "wing_br",   "wing_fl",   "wing_fr",   "bumper_bl",  "bumper_br",  "bumper_bm",     "bumper_fl",
      "bumper_fr", "bumper_fm", "exhaust_b", "exhaust_bl", "exhaust_br", "wing_mirror_l", "wing_mirror_r"};
  return name.starts_with("window") || std::find(names.begin(), names.end(), name) != names.end();
}

// Expects a box that already holds a point or starts inverted, with min at +infinity and max at
// -infinity, so that the first point sets both ends.
void grow(Box& box, Vec3 p) {
  box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
  box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

Vec3 centre_of(const Box& b) { return (b.min + b.max) * 0.5f; }

// The lamp clusters a layout looks for, in order: the front pods and glasses, then the rear
// lamps with their brake, reversing and combined functions.
std::vector<std::vector<std::string>> lamp_candidates() {
  // Yields twelve clusters: six front ones of two names each, then six rear ones of eight names
  // each. The order matters because layout() keeps it and CarDamage::lamps_broken is indexed by
  // the resulting position.
  std::vector<std::vector<std::string>> out;
  static constexpr std::array<std::string_view, 3> prefixes{"", "2_", "3_"};
  for (std::string_view side : {"fl", "fr"}) {
    for (std::string_view prefix : prefixes) {
      const std::string p = "light_" + std::string(prefix);
      out.push_back({p + "pod_" + std::string(side), p + "glass_" + std::string(side)});
    }
  }
  for (std::string_view prefix : prefixes) {
    for (std::string_view side : {"bl", "br"}) {
      std::vector<std::string> names;
      for (std::string_view function : {"", "brake_", "rev_", "combi_"}) {
        const std::string p = "light_" + std::string(prefix) + std::string(function);
        names.push_back(p + "pod_" + std::string(side));
        names.push_back(p + "glass_" + std::string(side));
      }
      out.push_back(std::move(names));
    }
  }
  return out;
}

// The pose of a part hinged at `name`'s hinge and opened by `angle`; none without a hinge.
std::optional<Matrix4> hinged(const ModelDamage& model, std::string_view name, float angle, const Matrix4& car_pose,
                              const Matrix4& rest) {
  // The layout is dereferenced unchecked here; visit() asserts it before calling.
  const auto& bounds = model.layout->hinge_bounds;
  const auto box = bounds.find(std::string(name));
  if (box == bounds.end()) return std::nullopt;
  const std::optional<Hinge> h =
      hinge(name, box->second, model.config.boot_max_angle, model.config.exhaust_swing_multiple);
  if (!h) return std::nullopt;
  // Read from right to left: the pivot is moved to the origin, the turn is applied, and the pivot
  // is moved back, so points on the hinge axis stay put. The rest matrix goes first because the
  // hinge is in car space, and the car pose goes last to reach world space.
  const Matrix4 turn = mul(translation(h->pivot),
                           mul(rotation(Quat::from_axis_angle(h->axis, angle)), translation(h->pivot * -1.0f)));
  return mul(car_pose, mul(turn, rest));
}

std::string_view glass_name(Glass g) {
  switch (g) {
    case Glass::intact: return "Intact";
    case Glass::cracked: return "Cracked";
    case Glass::smashed: return "Smashed";
  }
  return "Intact";
}

}  // namespace

// The index found here addresses Layout::windows, CarDamage::glass and the config's window flags
// alike.
std::optional<std::size_t> window_index(std::string_view name) {
  const auto found = std::find(window_names.begin(), window_names.end(), name);
  if (found == window_names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - window_names.begin());
}

// ---- Layout ------------------------------------------------------------------------------------

Layout layout(std::span<const LayoutSource> parts) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::map<std::string, Box> boxes;
  for (const LayoutSource& part : parts) {
    // Sources that share a name merge into one box; try_emplace starts the inverted box only for
    // the first of them.
    auto [entry, added] = boxes.try_emplace(part.name, Box{{inf, inf, inf}, {-inf, -inf, -inf}});
    Box& box = entry->second;
    // Bits 0, 1 and 2 of the corner number pick max over min for x, y and z: corner 5 (binary 101)
    // is max x, min y, max z. All eight are transformed because a rotated rest matrix can make any
    // of them the extreme one.
    for (int corner = 0; corner < 8; ++corner) {
      const Vec3 p{(corner & 1) != 0 ? part.box.max.x : part.box.min.x, (corner & 2) != 0 ? part.box.max.y : part.box.min.y,
                   (corner & 4) != 0 ? part.box.max.z : part.box.min.z};
      grow(box, apply_point(part.rest, p));
    }
    // Deforming vertices go through their own matrix, not the rest matrix, and can only enlarge
    // the box.
    if (part.deforming) {
      for (const Vec3& v : *part.deforming) grow(box, apply_point(part.deforming_matrix, v));
    }
  }
  Layout out;
  for (std::size_t w = 0; w < window_count; ++w) {
    const auto found = boxes.find(std::string(window_names[w]));
    if (found == boxes.end()) continue;
    const Vec3 lo = found->second.min;
    const Vec3 hi = found->second.max;
    // Chooses the slanted plane through the box that stands for the pane. A box 1.4 along x and
    // 0.5 along z is wide: its lower edge runs along x at min z and its upper edge at max z.
    // Otherwise the edges run along z, the lower at min x and the upper at max x. Points 0 to 3 go
    // round the rim and point 4 is the centre, the order window_glass() relies on.
    const bool wide = std::fabs(hi.x - lo.x) >= std::fabs(hi.z - lo.z);
    out.windows[w] = WindowQuad{lo, wide ? Vec3{hi.x, lo.y, lo.z} : Vec3{lo.x, lo.y, hi.z}, hi,
                                wide ? Vec3{lo.x, hi.y, hi.z} : Vec3{hi.x, hi.y, lo.z}, centre_of(found->second)};
  }
  for (std::vector<std::string>& names : lamp_candidates()) {
    Vec3 sum;
    std::size_t found = 0;
    for (const std::string& name : names) {
      if (const auto box = boxes.find(name); box != boxes.end()) {
        sum = sum + centre_of(box->second);
        ++found;
      }
    }
    // A cluster with no matching part is dropped, so positions in lamps are not positions in the
    // candidate list.
    if (found == 0) continue;
    // The centre averages only the boxes that were found, while the name list keeps all
    // candidates, including those this model lacks.
    out.lamps.push_back(LampCluster{std::move(names), sum * (1.0f / static_cast<float>(found))});
  }
  for (auto& [name, box] : boxes) {
    if (kept(name)) out.hinge_bounds.emplace(name, box);
  }
  return out;
}

// ---- Drawn state and poses ---------------------------------------------------------------------

std::optional<std::uint8_t> replay_part_id(std::string_view name) {
  // A part's id is its position in this list, for example "bonnet" 0 and "exhaust" 12. Reordering
  // or inserting names would make existing ids in a record point to other parts.
  static constexpr std::array<std::string_view, 22> names{
      "bonnet",  "boot",    "bumper_bl", "bumper_br",  "bumper_bm",  "bumper_fl", "bumper_fr", "bumper_fm",
      "door_bl", "door_br", "door_fl",   "door_fr",    "exhaust",    "exhaust_b", "exhaust_bl", "exhaust_br",
      "wing_bl", "wing_br", "wing_fl",   "wing_fr",    "wing_mirror_l", "wing_mirror_r"};
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - names.begin());
}

// A replay record, when given, wholly replaces the live part map. An empty result means the part
// has no damage pose of its own, either because it is attached or because the record does not
// mention it.
std::optional<Drawn> drawn(const std::map<std::string, Part>& parts, const ReplayRecord* record, std::string_view name,
                           float fraction, const Blend& blend) {
  if (record != nullptr) {
    const std::optional<std::uint8_t> id = replay_part_id(name);
    if (!id) return std::nullopt;
    const auto entry = std::find_if(record->begin(), record->end(), [&](const ReplayPart& p) { return p.id == *id; });
    if (entry == record->end()) return std::nullopt;
    const auto& v = entry->values;
    // The values are read according to the detached flag: twelve floats, as three axis columns and
    // a position, for a detached part, or just the opening angle in v[0] for a loose one. Replay
    // values are used as they are, without blending by fraction.
    if (entry->detached) {
      return Drawn{State::detached, 0.0f,
                   Matrix4{v[0], v[1], v[2], 0, v[3], v[4], v[5], 0, v[6], v[7], v[8], 0, v[9], v[10], v[11], 1}};
    }
    return Drawn{State::loose, v[0], std::nullopt};
  }
  const auto found = parts.find(std::string(name));
  if (found == parts.end() || found->second.state == State::attached) return std::nullopt;
  const Part& part = found->second;
  Drawn out;
  out.state = part.state;
  // Interpolates between the last two simulated angles: from 0.2 to 0.6 at fraction 0.25 gives
  // 0.3. From fraction 1 on the current angle is taken exactly, so it never overshoots.
  out.angle = fraction >= 1.0f ? part.angle : part.previous_angle + fraction * (part.angle - part.previous_angle);
  out.world = part.world();
  // Without a previous pose there is nothing to blend from, so the current one is used directly.
  if (out.world && part.previous_world) out.world = blend(*part.previous_world, *out.world, fraction);
  return out;
}

std::optional<std::string_view> followed_door(std::string_view name, bool mirrors_on_doors) {
  if (name == "window_fl") return "door_fl";
  if (name == "window_fr") return "door_fr";
  if (mirrors_on_doors && name == "wing_mirror_l") return "door_fl";
  if (mirrors_on_doors && name == "wing_mirror_r") return "door_fr";
  return std::nullopt;
}

// Decides pose and visibility for one part of one car. With no pose set, the result carries no
// damage override. A car index beyond dp.cars gives the default result, and a car without an entry
// in car_models uses model 0.
VisitResult visit(const DamageParts& dp, const PartVisit& part, const ReplayRecord* record, const Matrix4& car_pose,
                  float fraction, camera::OwnCar own, std::span<const std::string> cockpit_visible,
                  const Blend& blend) {
  VisitResult out;
  if (part.car >= dp.cars.size()) return out;
  const std::size_t m = part.car < dp.car_models.size() ? dp.car_models[part.car] : 0;
  QUOR_ASSERT(m < dp.models.size() && dp.models[m].layout.has_value());
  const ModelDamage& model = dp.models[m];
  const CarDamage& car = dp.cars[part.car];

  const std::optional<Drawn> self = drawn(car.parts, record, part.name, fraction, blend);
  const std::optional<std::string_view> door_name = followed_door(part.name, model.config.wing_mirror_moves_with_door);
  const std::optional<Drawn> door =
      door_name ? drawn(car.parts, record, *door_name, fraction, blend) : std::optional<Drawn>{};
  // A window or mirror with no damage state of its own swings about the door's hinge, by the
  // door's angle, but keeps its own rest matrix. Once it has its own state, that takes precedence
  // over the door.
  if (door && door->state == State::loose && !self) {
    out.pose = hinged(model, *door_name, door->angle, car_pose, part.rest);
  } else if (self && self->state == State::loose) {
    out.pose = hinged(model, part.name, self->angle, car_pose, part.rest);
  } else if (self && self->state == State::detached && self->world) {
    // The detached pose is already in world space, so the car pose is not applied.
    out.pose = mul(*self->world, part.rest);
    out.detached = true;
  }

  // Smashed glass is hidden before any camera rule applies, on every car. The camera rules below
  // concern car 0 only; other cars show all their remaining parts.
  if (const auto w = window_index(part.name); w && car.glass[*w] == Glass::smashed) {
    out.hidden = true;
  } else if (part.car != 0) {
    out.hidden = false;
  } else {
    switch (own) {
      case camera::OwnCar::exterior: out.hidden = part.interior; break;
      case camera::OwnCar::bumper: out.hidden = true; break;
      case camera::OwnCar::interior:
        // From inside, interior parts always show. An empty cockpit list hides every exterior
        // part, while a filled one shows just the exterior parts it names.
        if (part.interior || cockpit_visible.empty()) {
          out.hidden = !part.interior;
        } else {
          out.hidden = std::find(cockpit_visible.begin(), cockpit_visible.end(), part.name) == cockpit_visible.end();
        }
        break;
    }
  }
  return out;
}

// ---- Glass and lamps ---------------------------------------------------------------------------

Glass window_glass(const WindowQuad& rest, const WindowQuad& displaced, float crack_cos, float smash_cos,
                   bool crack_only) {
  // A fan of four triangles, each joining one rim edge to the centre, point 4, so bending is
  // noticed even if only part of the pane has moved.
  static constexpr std::array<std::array<std::size_t, 3>, 4> triangles{{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
  Glass out = Glass::intact;
  for (const auto& [a, b, c] : triangles) {
    const Vec3 nr = cross(rest[b] - rest[a], rest[c] - rest[a]);
    const Vec3 nd = cross(displaced[b] - displaced[a], displaced[c] - displaced[a]);
    const float lr = dot(nr, nr);
    const float ld = dot(nd, nd);
    // Triangles with almost no area have no usable normal and are skipped. The negated comparisons
    // also skip NaN, which a plain "less than" test would let through.
    if (!(lr >= 1e-12f) || !(ld >= 1e-12f)) continue;
    // The cosine between the rest and displaced normals measures tilt, and the absolute value
    // ignores which way the normal faces. With crack_cos 0.95 and smash_cos 0.8, a 30 degree tilt
    // (0.87) cracks the pane and 45 degrees (0.71) smashes it, or only cracks it when crack_only
    // is set.
    const float cosine = std::fabs(dot(nr * (1.0f / std::sqrt(lr)), nd * (1.0f / std::sqrt(ld))));
    Glass g = Glass::intact;
    if (cosine >= crack_cos) {
      g = Glass::intact;
    } else if (cosine < smash_cos && !crack_only) {
      g = Glass::smashed;
    } else {
      g = Glass::cracked;
    }
    // The worst triangle decides for the pane, which relies on Glass being ordered intact,
    // cracked, smashed.
    out = std::max(out, g);
  }
  return out;
}

std::array<bool, window_count> crack_only(const quor_tools::loose_parts::Config& config) {
  // Inverts the config: a window whose flag is false may crack but never smash.
  std::array<bool, window_count> out{};
  for (std::size_t w = 0; w < window_count; ++w) out[w] = !config.windows[w];
  return out;
}

void glass_and_lamps(CarDamage& car, std::size_t car_index, const ModelDamage& model, std::vector<std::uint32_t> key,
                     const Displaced& displaced, bool replayed, std::uint64_t runtime_tick, GlassOutcome& outcome,
                     std::ostream& trace) {
  // The key stands for the deformation last evaluated, so an unchanged one costs only this
  // comparison. It is stored before the work below, so a window whose displacement is unavailable
  // is not retried until the key changes.
  if (car.deformation_key == key) return;
  const bool first = !car.deformation_key.has_value();
  car.deformation_key = std::move(key);
  const auto& config = model.config;
  const std::array<bool, window_count> only_cracks = crack_only(config);
  for (std::size_t w = 0; w < window_count; ++w) {
    const std::optional<WindowQuad>& quad = model.layout->windows[w];
    if (!quad) continue;
    const std::optional<std::vector<Vec3>> moved = displaced(*quad);
    // The size check guards the copy into the fixed-size quad below.
    if (!moved || moved->size() != quad->size()) continue;
    WindowQuad d{};
    std::copy(moved->begin(), moved->end(), d.begin());
    const Glass now = window_glass(*quad, d, config.crack_cos, config.smash_cos, only_cracks[w]);
    Glass& stored = car.glass[w];
    // Replay can move backwards, so the stored state follows the computed one both ways, and any
    // improvement sets restore. On the first evaluation, glass that is already smashed is taken
    // over without being reported as newly smashed.
    if (replayed) {
      if (now < stored) outcome.restore = true;
      if (now == Glass::smashed && stored != Glass::smashed && !first) {
        outcome.smashed.emplace_back(car_index, std::string(window_names[w]));
      }
      stored = now;
      continue;
    }
    // Live glass only gets worse; a milder result leaves the stored state alone.
    if (now <= stored) continue;
    stored = now;
    trace << "drive_damage_glass car=" << car_index << " tick=" << runtime_tick << " window=" << window_names[w]
          << " state=" << glass_name(now) << '\n';
    if (now == Glass::smashed) outcome.smashed.emplace_back(car_index, std::string(window_names[w]));
    // A first evaluation sends no break message, although a smashed pane has still been added to
    // outcome.smashed above.
    if (!first) outcome.breaks.push_back(GlassBreakMessage{car_index, w, now == Glass::smashed});
  }
  const std::vector<LampCluster>& lamps = model.layout->lamps;
  // Grows the flags to match the layout while keeping those already set; after leave_replay() has
  // cleared them they all start as unbroken.
  car.lamps_broken.resize(lamps.size(), false);
  for (std::size_t c = 0; c < lamps.size(); ++c) {
    const std::array<Vec3, 1> centre{lamps[c].centre};
    const std::optional<std::vector<Vec3>> moved = displaced(centre);
    if (!moved || moved->size() != 1) continue;
    // A lamp breaks by distance, not tilt: how far the deformation moves the cluster's centre from
    // rest must exceed the limit strictly.
    const float d = length((*moved)[0] - lamps[c].centre);
    const bool broken = d > config.light_cluster_smash;
    if (replayed) {
      if (car.lamps_broken[c] && !broken) outcome.restore = true;
      car.lamps_broken[c] = broken;
      continue;
    }
    if (car.lamps_broken[c] || !broken) continue;
    car.lamps_broken[c] = true;
    trace << "drive_damage_light car=" << car_index << " tick=" << runtime_tick
          << " cluster=" << (lamps[c].names.empty() ? std::string() : lamps[c].names.front())
          << " displacement=" << text::plain(d) << '\n';
  }
}

// Resetting the key forces the next glass_and_lamps() call to evaluate each car again as a first
// run, from intact glass and unbroken lamps, so damage seen in the replay does not carry over and
// no break messages are sent for it.
void leave_replay(DamageParts& dp) {
  dp.replaying = false;
  for (CarDamage& car : dp.cars) {
    car.deformation_key.reset();
    car.glass = {};
    car.lamps_broken.clear();
  }
  dp.rewound = true;
}

// Returns true for the glass of a broken lamp, false for a cracked window and nothing when the
// part keeps its normal texture. Pods of a broken cluster do not match, since the name must
// contain "glass".
std::optional<bool> damage_texture_kind(const ModelDamage& model, const CarDamage& car, std::string_view name) {
  if (name.starts_with("light_") && name.find("glass") != std::string_view::npos && model.layout) {
    // lamps_broken is empty until glass_and_lamps() has run for the car, so the shorter length
    // bounds the loop.
    const std::size_t clusters = std::min(model.layout->lamps.size(), car.lamps_broken.size());
    for (std::size_t c = 0; c < clusters; ++c) {
      if (!car.lamps_broken[c]) continue;
      const auto& names = model.layout->lamps[c].names;
      if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    }
  }
  if (const auto w = window_index(name); w && car.glass[*w] == Glass::cracked) return false;
  return std::nullopt;
}

// ---- Shards ------------------------------------------------------------------------------------

std::vector<ShardSpawn> shards_for(CarDamage& car, std::size_t car_index, const ModelDamage& model,
                                   std::string_view window, const Matrix4& car_pose) {
  std::vector<ShardSpawn> out;
  const Vec3 car_velocity = car.previous_velocity.value_or(Vec3{});
  if (const auto points = model.shards.find(std::string(window)); points != model.shards.end()) {
    const std::string name = "glass shard car" + std::to_string(car_index) + " " + std::string(window);
    for (std::size_t j = 0; j < points->second.size(); ++j) {
      const ShardPoint& point = points->second[j];
      // Gives a repeatable scatter without a random generator. Since 37 mod 11 is 4, shards 0, 1,
      // 2, 3 get k = 0, 4, 8, 1, and the pattern repeats after eleven. Shard 1 has s of about
      // -0.14 and u of about 1.06; overall u stays between 0.7 and about 1.61, so each shard keeps
      // moving along its vector.
      const std::size_t k = (37 * j) % 11;
      const float s = -0.5f + static_cast<float>(k) / 11.0f;
      const float u = s + 1.2f;
      const Vec3 n = point.vector;
      // Scales the shard's vector by u, then adds an upward 1 and opposite sideways offsets in x
      // and z, all in car space.
      const Vec3 local{n.x * u + s, n.y * u + 1.0f, n.z * u - s};
      ShardSpawn spawn;
      spawn.name = name;
      spawn.translation = apply_point(car_pose, point.position);
      spawn.rotation = Quat::from_axis_angle({0, 1, 0}, static_cast<float>(j));
      // The local velocity is turned into world space before the car's velocity is added, as the
      // latter is not rotated here. A car with no previous velocity contributes zero.
      spawn.shard = Shard{apply_vector(car_pose, local) + car_velocity, 0.0f};
      out.push_back(std::move(spawn));
    }
  }
  // The window is recorded as shattered even when the model has no shard points for it.
  car.shattered.emplace_back(window);
  return out;
}

// Advances one shard by a frame and returns false once it has outlived shard_lifetime, leaving
// position and turn untouched in that call.
bool move_shard(Shard& shard, Vec3& position, Quat& turn, float frame_delta) {
  // Caps the step so that a long frame cannot fling shards away: a 0.5 second frame counts as 0.1.
  // NaN needs its own test because std::min would return it here.
  const float dt = std::isnan(frame_delta) ? 0.1f : std::min(frame_delta, 0.1f);
  shard.age += dt;
  if (shard.age > shard_lifetime) return false;
  // Velocity is updated before position, so the move already includes this frame's gravity.
  shard.velocity.y -= 9.81f * dt;
  position = position + shard.velocity * dt;
  // The new turn is multiplied on the left, so the shard tumbles about the fixed x axis rather
  // than its own.
  turn = Quat::from_axis_angle({1, 0, 0}, 6.0f * dt) * turn;
  return true;
}

// ---- The damage camera -------------------------------------------------------------------------

std::optional<CameraPlace> damage_camera(const std::array<float, 4>& camera, std::span<const Matrix4> car_poses) {
  // camera[0] is a car index held as a float, and the other three values are the eye position in
  // that car's space. The negated tests reject NaN as well as out-of-range values before the cast,
  // which truncates: 1.7 selects car 1.
  if (!(camera[0] >= 0.0f) || !(camera[0] < static_cast<float>(car_poses.size()))) return std::nullopt;
  const Matrix4& pose = car_poses[static_cast<std::size_t>(camera[0])];
  const Vec3 eye = apply_point(pose, {camera[1], camera[2], camera[3]});
  // The view aims at a point 0.6 above the car's origin in car space, so the target tilts with the
  // car while the up direction stays the world's y axis.
  const auto placed =
      quor_engine::transform::Transform::from_translation(eye).looking_at(apply_point(pose, {0, 0.6f, 0}), {0, 1, 0});
  return CameraPlace{placed.translation, placed.rotation};
}

}  // namespace quor_app::damage_parts
