/*
 * Moves car parts and wheels that break loose, one fixed tick at a time, and gives their poses for
 * drawing. `build` turns the loaded configs and shard points into models. `tick` then reads each
 * car's state, starts debris for lost wheels and detached parts, swings loose ones on hinges and
 * steps whatever no outside physics pose has taken over. State lives in the `DamageParts` the
 * caller owns, and ticks must arrive in rising order, since a lower number drops all cars and a
 * repeated one moves nothing. `lost_wheel_pose` only reads the result and blends between the
 * previous and current pose.
 */
#include "quor_app/cars/damage_parts.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "quor_app/cars/matrix4.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_app::damage_parts {
namespace {

namespace text = quor_base::text;
using quor_engine::math::cross;
using quor_engine::math::dot;
using quor_engine::math::length;

// A change of velocity for one whole step, so it is subtracted without a factor of dt. If dt
// changes, this must change with it.
constexpr float gravity_step = 0.15696001f;

// Assembles the value low byte first, so the result depends on neither the host's byte order nor
// the alignment. The caller must already have checked that at + 3 lies inside b.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
float f32_at(std::span<const std::uint8_t> b, std::size_t at) { return std::bit_cast<float>(u32_at(b, at)); }

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit vector, or none when v has no finite direction.
std::optional<Vec3> unit(Vec3 v) {
  const float l = length(v);
  // A NaN component makes the length NaN and ends up here too. Callers pick their own fallback
  // direction with value_or.
  if (!std::isfinite(l) || l <= 0.0f) return std::nullopt;
  const Vec3 u = v * (1.0f / l);
  if (!finite(u)) return std::nullopt;
  return u;
}

// Gives 0 for zero, so a part centred on the car gets no sideways throw in start_part.
float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Matrices are stored column by column: column 3, elements 12 to 14, is the translation, and
// element 13 is the height of the origin.
Vec3 column(const Matrix4& m, int c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
Vec3 apply_point(const Matrix4& m, Vec3 p) {
  return column(m, 0) * p.x + column(m, 1) * p.y + column(m, 2) * p.z + column(m, 3);
}
// Leaves column 3 out, so directions, velocities and accelerations turn with the matrix but do not
// pick up its position.
Vec3 apply_vector(const Matrix4& m, Vec3 v) { return column(m, 0) * v.x + column(m, 1) * v.y + column(m, 2) * v.z; }

Matrix4 translation(Vec3 t) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1};
}
// The columns are the images of the three unit axes under q, which is what a rotation matrix is in
// this layout.
Matrix4 rotation(Quat q) {
  const Vec3 x = q * Vec3{1, 0, 0};
  const Vec3 y = q * Vec3{0, 1, 0};
  const Vec3 z = q * Vec3{0, 0, 1};
  return {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1};
}
Matrix4 mul(const Matrix4& a, const Matrix4& b) { return matrix4::multiply(a, b); }

// A zero or non-finite quaternion becomes the identity, so a bad value cannot spread NaN into
// later poses.
Quat normalised(Quat q) {
  const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!std::isfinite(l) || l <= 0.0f) return Quat::identity();
  return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// Turns q by the rotation of angle |w| dt about w.
Quat turned(Quat q, Vec3 w) {
  const float speed = length(w);
  // The negated test also catches a NaN speed. Below the threshold the axis would come from
  // dividing by almost nothing, so q stays as it is.
  if (!(speed > 0.0001f)) return q;
  // Multiplying on the left makes w a world-space rotation. Normalising after each turn stops
  // rounding errors from piling up over many ticks.
  return normalised(Quat::from_axis_angle(w * (1.0f / speed), speed * dt) * q);
}

// current * rest^-1 * base; none when rest has no inverse.
std::optional<Matrix4> carried(const Physics& p, const Matrix4& base) {
  // The product applies to base the movement made since the rest pose. While current still equals
  // rest, the result is base itself.
  const std::optional<Matrix4> inverse = matrix4::inverse(p.rest);
  if (!inverse) return std::nullopt;
  return mul(p.current, mul(*inverse, base));
}

// Deterministic bytes of a tick for the kick of a lost wheel.
std::array<std::uint8_t, 4> tick_bytes(std::uint64_t t, std::size_t car, std::size_t wheel) {
  // The same tick, car and wheel give the same bytes, so a replayed tick throws the wheel the same
  // way. With wheel below 4 the factor differs for each pair: car 0 wheel 3 gives 4, car 1 wheel 0
  // gives 5.
  std::uint64_t z = t + 0x9E3779B97F4A7C15ull * (1 + car * 4 + wheel);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return {static_cast<std::uint8_t>(z), static_cast<std::uint8_t>(z >> 8), static_cast<std::uint8_t>(z >> 16),
          static_cast<std::uint8_t>(z >> 24)};
}

std::string state_name(State s) {
  switch (s) {
    case State::attached: return "Attached";
    case State::loose: return "Loose";
    case State::detached: return "Detached";
  }
  return "Attached";
}

}  // namespace

// ---- Shard points ------------------------------------------------------------------------------

std::string ppts_key(std::string_view name) {
  // Cuts everything up to the first underscore and from the last remaining one on:
  // "a_window_fl_01" becomes "window_fl". A name with fewer than two underscores, such as "a_b",
  // gives an empty key.
  const std::size_t first = name.find('_');
  if (first != std::string_view::npos) name.remove_prefix(first + 1);
  const std::size_t last = name.rfind('_');
  if (last == std::string_view::npos) return {};
  return std::string(name.substr(0, last));
}

// Layout: a 32-bit count, then 40-byte entries of a 32-byte name, a point count and an offset from
// the start of the file. Each point is six floats, 24 bytes. Any error returns only the message,
// without the entries read so far.
std::expected<ShardPoints, std::string> read_ppts(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size <= 3) return std::unexpected("truncated ppts");
  const std::uint32_t count = u32_at(bytes, 0);
  if (count > max_ppts_entries) return std::unexpected("too many ppts entries");
  ShardPoints out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 4 + 40 * i;
    // For entry 0 the name fills bytes 4 to 35, so 36 bytes are needed here and 44 for the whole
    // entry. The name has to be known to lie inside the file before strnlen reads it.
    if (size < 36 + 40 * i) return std::unexpected("truncated ppts name");
    const auto* raw = reinterpret_cast<const char*>(bytes.data() + at);
    // A name that fills all 32 bytes without a terminator is accepted.
    const std::string_view name(raw, strnlen(raw, 32));
    if (size < 44 + 40 * i) return std::unexpected("truncated ppts");
    const std::uint64_t n = u32_at(bytes, at + 32);
    const std::uint64_t offset = u32_at(bytes, at + 36);
    // Both values were widened to 64 bits, so offset + 24 * n cannot wrap around and slip past the
    // size check.
    if (n > max_ppts_points || offset + 24 * n > size) return std::unexpected("ppts points outside file");
    // Entries whose names reduce to the same key append to one list. An entry without points still
    // creates its key.
    std::vector<ShardPoint>& list = out[ppts_key(quor_base::utf8::lossy(name))];
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::size_t p = offset + 24 * k;
      const ShardPoint point{{f32_at(bytes, p), f32_at(bytes, p + 4), f32_at(bytes, p + 8)},
                             {f32_at(bytes, p + 12), f32_at(bytes, p + 16), f32_at(bytes, p + 20)}};
      // A point with a NaN or infinite component is dropped on its own; the rest of the file is
      // still used.
      if (finite(point.position) && finite(point.vector)) list.push_back(point);
    }
  }
  return out;
}

// ---- Hinges ------------------------------------------------------------------------------------

std::optional<Hinge> hinge(std::string_view name, const Box& box, float boot_limit_degrees, float exhaust_reference) {
  // Picks the edge of the part's box that it turns about, the axis, and the largest opening angle
  // in radians. An unlisted name has no hinge: it does not swing while loose, and it detaches
  // unrotated.
  const Vec3 lo = box.min;
  const Vec3 hi = box.max;
  const Vec3 c = (lo + hi) * 0.5f;
  Hinge h;
  auto set = [&](Vec3 pivot, Vec3 axis, float limit) {
    h.pivot = pivot;
    h.axis = axis;
    h.limit = limit;
  };
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (name == "boot") {
    set({c.x, hi.y, hi.z}, {1, 0, 0}, boot_limit_degrees * 0.017453292f);
  } else if (name == "bonnet") {
    set({c.x, hi.y, lo.z}, {-1, 0, 0}, 0.5f);
  } else if (is({"door_fl", "door_bl"})) {
    set({hi.x, c.y, hi.z}, {0, -1, 0}, 0.4f);
  } else if (is({"door_fr", "door_br"})) {
    set({lo.x, c.y, hi.z}, {0, 1, 0}, 0.4f);
  } else if (is({"wing_fl", "wing_bl"})) {
    set({c.x, c.y, lo.z}, {0, 1, 0}, 0.15f);
  } else if (is({"wing_fr", "wing_br"})) {
    set({c.x, c.y, lo.z}, {0, -1, 0}, 0.15f);
  } else if (is({"bumper_fl", "bumper_bl"})) {
    set({lo.x, hi.y, c.z}, {0, 0, -1}, 0.3f);
  } else if (is({"bumper_fr", "bumper_br"})) {
    set({hi.x, hi.y, c.z}, {0, 0, 1}, 0.3f);
  } else if (name == "bumper_bm") {
    set({hi.x, hi.y, c.z}, {0, 0, 1}, 0.4f);
  } else if (is({"exhaust", "exhaust_b", "exhaust_bl", "exhaust_br"})) {
    set({c.x, hi.y, hi.z}, {1, 0, 0}, exhaust_reference * 0.66f);
  } else {
    return std::nullopt;
  }
  // The direction in which the box centre starts to move as the angle grows. For a boot with half
  // sizes 0.3 in y and 0.4 in z, the centre lies at (0, -0.3, -0.4) from the pivot and the result
  // is (0, 0.8, -0.6), up and forward of the hinge. It is zero if the centre lies on the axis, and
  // then acceleration has no effect in swing.
  h.swing = unit(cross(h.axis, c - h.pivot)).value_or(Vec3{});
  return h;
}

// ---- Bodies ------------------------------------------------------------------------------------

Matrix4 Debris::matrix() const {
  // Read from right to left: base places the model in the world, centre is moved to the origin,
  // the body turns there and then goes to position. At the start position equals centre and
  // orientation is the identity, so the result is exactly base and the part does not jump.
  return mul(translation(position), mul(rotation(orientation), mul(translation(-centre), base)));
}

// The eight corners of the inner box, each moved by margin against the ground normal, as if the
// box had rounded edges of that radius. The bits of i choose the signs: i = 5 means +a, -b, +c.
// The result depends on ground_normal, so that must be up to date first.
std::array<Vec3, 8> Debris::supports() const {
  const Vec3 a = orientation * axes[0] * core.x;
  const Vec3 b = orientation * axes[1] * core.y;
  const Vec3 c = orientation * axes[2] * core.z;
  std::array<Vec3, 8> out;
  for (int i = 0; i < 8; ++i) {
    const Vec3 corner = position + a * ((i & 1) ? 1.0f : -1.0f) + b * ((i & 2) ? 1.0f : -1.0f) +
                        c * ((i & 4) ? 1.0f : -1.0f);
    out[static_cast<std::size_t>(i)] = corner - ground_normal * margin;
  }
  return out;
}

// Returns true only on the tick in which a box comes to rest, so the caller reports it once.
// Points return false even when they stop, and a resting body is not moved again.
bool Debris::step(const Ground& ground_below) {
  if (at_rest) return false;
  if (kind == Kind::point) {
    velocity.y -= gravity_step;
    position += velocity * dt;
    orientation = turned(orientation, angular_velocity);
    // Where no ground is found, the last known height stays in force. clearance holds the centre
    // as far above the ground as it was when the wheel came off.
    if (const std::optional<float> h = ground_below(position)) ground = *h + clearance;
    if (!(ground > position.y)) return false;
    position.y = ground;
    // Landing turns a fall of -4 into a rise of 1 and keeps 60 percent of the horizontal speed.
    // Repeated bounces shrink the velocity until the test below stops the wheel.
    velocity = velocity * Vec3{0.6f, -0.25f, 0.6f};
    angular_velocity = angular_velocity * 0.6f;
    if (length(velocity) < 0.3f) {
      velocity = {};
      angular_velocity = {};
      at_rest = true;
    }
    return false;
  }

  // Box body.
  angular_velocity = angular_velocity * (1.0f / (1.0f + angular_damping * dt));
  velocity.y -= gravity_step;
  velocity = velocity * 0.99984f;
  position += velocity * dt;
  orientation = turned(orientation, angular_velocity);

  // No corner can be farther from position than margin + length(core), so the ground probe starts
  // above the body however it is turned.
  const float reach = margin + length(core) + 0.1f;
  const std::optional<float> h = ground_below(position + Vec3{0, reach, 0});
  if (h) {
    ground = *h;
    const float hx = ground_below(position + Vec3{0.5f, reach, 0}).value_or(ground);
    const float hz = ground_below(position + Vec3{0, reach, 0.5f}).value_or(ground);
    // Slope from two samples half a unit away. Level ground gives (0, 0.25, 0), so straight up;
    // ground rising by 0.5 towards x gives (-0.25, 0.25, 0), a normal leaning 45 degrees back. A
    // missing sample counts as level, and with no ground at all the old height and normal remain.
    ground_normal = unit(Vec3{-0.5f * (hx - ground), 0.25f, -0.5f * (hz - ground)}).value_or(Vec3{0, 1, 0});
  }
  const Vec3 n = ground_normal;
  const std::array<Vec3, 8> corners = supports();
  std::array<float, 8> depth{};
  float deepest = -1e30f;
  bool any = false;
  for (std::size_t i = 0; i < 8; ++i) {
    const Vec3 s = corners[i];
    // Positive when the corner is below the ground height. On level ground at 2, a corner at 1.97
    // has depth 0.03. Corners up to 0.002 above still count as touching, so a body lying still
    // does not flicker in and out of contact.
    depth[i] = dot(n, Vec3{s.x, ground, s.z} - s);
    deepest = std::max(deepest, depth[i]);
    any = any || depth[i] > -0.002f;
  }
  // A body in the air leaves before both timers, so contact_timer adds up touching ticks across
  // separate bounces.
  if (!any) return false;

  // Lifts the body out by its deepest corner. The lower bound of 0 keeps a body that merely hovers
  // within the tolerance from being pulled down.
  position += n * std::max(deepest, 0.0f);
  contact_timer += dt;
  const Vec3 thin = orientation * axes[static_cast<std::size_t>(thin_axis)];
  const float face = std::abs(dot(thin, n));
  // A cosine of 0.94 is about 20 degrees between the thin axis and the normal. Only a body that is
  // not flat and already turns slowly gets the extra tipping below.
  const bool flat = face >= 0.94f;
  const float spin = length(angular_velocity);
  if (!flat && spin > 0.0001f && spin < 3.0f) {
    // Tip towards the nearer face: turn the thin axis onto the normal.
    const Vec3 towards = dot(thin, n) >= 0.0f ? thin : -thin;
    if (const std::optional<Vec3> axis = unit(cross(towards, n))) angular_velocity += *axis * (40.0f * dt);
  }
  // One impulse per touching corner, in corner order: unit mass, the inertia along the box axes.
  for (std::size_t i = 0; i < 8; ++i) {
    if (!(depth[i] > -0.002f)) continue;
    const Vec3 r = corners[i] + n * margin - position;
    const Vec3 v = velocity + cross(angular_velocity, r);
    const float vn = dot(v, n);
    // A corner already moving away gets no impulse. Velocities change within the loop, so later
    // corners see what earlier ones did, and another order would give another result.
    if (vn >= 0.0f) continue;
    // Splits the torque along the turned box axes, scales each share and adds them up again, so
    // the inertia never has to be turned into a world-space matrix.
    auto inverse_inertia_times = [&](Vec3 torque) {
      Vec3 out{};
      for (std::size_t k = 0; k < 3; ++k) {
        const Vec3 ax = orientation * axes[k];
        const float ik = k == 0 ? inverse_inertia.x : (k == 1 ? inverse_inertia.y : inverse_inertia.z);
        out += ax * (dot(ax, torque) * ik);
      }
      return out;
    };
    const Vec3 rn = cross(r, n);
    const float k_normal = 1.0f + dot(rn, inverse_inertia_times(rn));
    // The 0.2 is the bounce. With vn = -2 and no lever effect, k_normal is 1 and jn is 2.4,
    // leaving the corner rising at 0.4.
    const float jn = -(1.0f + 0.2f) * vn / k_normal;
    velocity += n * jn;
    angular_velocity += inverse_inertia_times(rn * jn);
    const Vec3 after = velocity + cross(angular_velocity, r);
    const Vec3 slide = after - n * dot(after, n);
    if (const std::optional<Vec3> t = unit(slide)) {
      const Vec3 rt = cross(r, *t);
      const float k_tangent = 1.0f + dot(rt, inverse_inertia_times(rt));
      // Friction takes the impulse that would stop the slide, but at most 0.7 of the normal one:
      // jn = 2.4 allows 1.68. It can slow the corner but not push it backwards.
      const float jt = std::min(length(slide) / k_tangent, 0.7f * jn);
      velocity -= *t * jt;
      angular_velocity -= inverse_inertia_times(rt * jt);
    }
  }
  if (length(velocity) < 0.1f && flat && length(angular_velocity) < 0.1f) {
    rest_timer += dt;
  } else {
    rest_timer = 0.0f;
  }
  // Rest normally needs an unbroken stretch of slow, flat contact. The limit on total contact time
  // also stops a body that keeps rocking or leans on an edge.
  if (contact_timer >= 20.0f || rest_timer >= 1.0f) {
    velocity = {};
    angular_velocity = {};
    at_rest = true;
    float lift = -1e30f;
    // The corners are taken again because position has moved since. lift may be negative, so on
    // level ground the lowest corner ends exactly at ground height, whether the body was above or
    // below it.
    for (const Vec3& s : supports()) lift = std::max(lift, dot(n, Vec3{s.x, ground, s.z} - s));
    position += n * lift;
    return true;
  }
  return false;
}

// None while the part has not come off. A physics pose takes precedence over the body simulated
// here.
std::optional<Matrix4> Part::world() const {
  if (!debris) return std::nullopt;
  if (physics) return carried(*physics, debris->base);
  return debris->matrix();
}

std::optional<Matrix4> LostWheel::matrix() const {
  if (!debris) return std::nullopt;
  if (physics) return carried(*physics, detached);
  return debris->matrix();
}

void CarDamage::clear_presentation() {
  deformation_key.reset();
  glass = {};
  lamps_broken.clear();
  shattered.clear();
}

// last_tick goes back with the cars. If tick 500 was reached and the snapshot is from 300, tick
// 301 then counts as the next one and the restored cars are not cleared as a rewind.
void DamageParts::restore(const Saved& snapshot) {
  cars = snapshot.cars;
  for (CarDamage& car : cars) car.clear_presentation();
  last_tick = snapshot.last_tick;
  rewound = true;
}

std::optional<std::array<float, 4>> camera_override(std::string_view text) {
  std::vector<float> values;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece must be a number, so "1.5m" is skipped. What counts in the end is that
    // exactly four numbers remain and that the first is not negative.
    if (ec == std::errc{} && end == piece.data() + piece.size() && !piece.empty()) values.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (values.size() != 4 || values[0] < 0.0f) return std::nullopt;
  return std::array<float, 4>{values[0], values[1], values[2], values[3]};
}

// ---- Install -----------------------------------------------------------------------------------

std::optional<DamageParts> build(std::span<const ModelSource> models, std::span<const std::size_t> car_models,
                                 std::optional<std::array<float, 4>> camera, bool zones, std::ostream& trace,
                                 std::ostream& warnings) {
  DamageParts out;
  for (std::size_t m = 0; m < models.size(); ++m) {
    const ModelSource& source = models[m];
    // A missing config turns the whole feature off, while missing shard points cost only a warning
    // and leave that model's shards empty.
    if (!source.config) {
      warnings << "Visual damage parts unavailable; driving continues: " << source.config.error() << '\n';
      return std::nullopt;
    }
    ModelDamage model;
    model.config = *source.config;
    if (!source.ppts) {
      warnings << "Glass shard points unavailable: " << source.ppts.error() << '\n';
    } else if (auto shards = read_ppts(*source.ppts)) {
      model.shards = std::move(*shards);
    } else {
      warnings << "Glass shard points unavailable: cars/" << source.car << '/' << source.car << ".ppts: " << shards.error()
               << '\n';
    }
    const auto& c = model.config;
    trace << "drive_damage_parts enabled=true" << (source.car == "lac" ? std::string() : " car=" + source.car)
          << " scalar=" << text::plain(c.overall_scale) << " crack_cos=" << text::plain(c.crack_cos)
          << " smash_cos=" << text::plain(c.smash_cos) << " smash_light=" << text::plain(c.light_cluster_smash)
          << " front=" << text::plain(c.front_strong_point) << " rear=" << text::plain(c.rear_strong_point)
          << " half_width=" << text::plain(c.half_extent_x) << " roof=" << text::plain(c.half_extent_y)
          << " shard_windows=" << model.shards.size() << " policy=recovered-zones-authored-motion\n";
    // The index keeps paths apart when two models share a car name, for example
    // "car0/lac_glass_dm.tga" and "car1/lac_glass_dm.tga".
    const std::string prefix = "car" + std::to_string(m) + "/" + source.car + "_";
    model.glass_texture = prefix + "glass_dm.tga";
    model.light_texture = prefix + "lights_dm.tga";
    out.models.push_back(std::move(model));
  }
  out.car_models.assign(car_models.begin(), car_models.end());
  out.camera = camera;
  out.zones = zones;
  return out;
}

// ---- The tick ----------------------------------------------------------------------------------

namespace {

void start_wheel(LostWheel& slot, const Reading& r, std::size_t car, std::size_t w, std::uint64_t t) {
  Debris d;
  d.kind = Debris::Kind::point;
  d.base = r.wheel_matrices[w];
  slot.detached = r.wheel_matrices[w];
  d.position = d.centre = r.wheel_centres[w];
  d.ground = d.position.y;
  const std::optional<float> below = r.ground ? r.ground(d.position) : std::nullopt;
  // A wheel centre at 1.35 over ground at 1.0 gives 0.35, which step uses as its resting height.
  // Without ground it is 0 and the height of the centre itself serves as the floor.
  d.clearance = below ? d.position.y - *below : 0.0f;
  const Vec3 x_axis = unit(column(r.pose, 0)).value_or(Vec3{1, 0, 0});
  const float spin = std::isfinite(r.wheel_spin[w]) ? r.wheel_spin[w] : 0.0f;
  d.angular_velocity = x_axis * spin;
  d.velocity = r.velocity;
  if (r.impact_strength && std::isfinite(*r.impact_strength)) {
    const std::array<std::uint8_t, 4> b = tick_bytes(t, car, w);
    // The first byte spreads the kick from 2.5 to 7.5, and the impact scales it by 0.75 to 4. A
    // byte of 255 with strength 2.25 gives 7.5 * 2 = 15.
    const float size = (2.5f + 5.0f * static_cast<float>(b[0]) / 255.0f) *
                       std::min(std::max(*r.impact_strength - 0.25f, 0.75f), 4.0f);
    // Maps 0 to 255 onto -0.2 to 0.2. Subtracting 127.5 means no byte gives exactly 0, so the
    // direction has a length to normalise.
    auto mapped = [](std::uint8_t v) { return (static_cast<float>(v) - 127.5f) * 0.0015686274f; };
    Vec3 dir = unit(Vec3{mapped(b[1]), mapped(b[2]), mapped(b[3])}).value_or(Vec3{1, 0, 0});
    dir.x = std::abs(dir.x);
    const Vec3 world = unit(apply_vector(r.pose, dir)).value_or(Vec3{});
    d.velocity += world * size;
  }
  slot.debris = d;
}

void start_part(Part& part, std::string_view name, const Box& box, const std::optional<Hinge>& h, const Reading& r) {
  // Starts from the angle the part had swung to, so it leaves the car in the pose last shown
  // rather than snapping shut.
  const float theta = h ? part.angle : 0.0f;
  Matrix4 hinged = translation({});
  if (h) {
    hinged = mul(translation(h->pivot), mul(rotation(Quat::from_axis_angle(h->axis, theta)), translation(-h->pivot)));
  }
  Debris d;
  d.kind = Debris::Kind::box;
  d.base = mul(r.pose, hinged);
  const Vec3 extent = (box.max - box.min) * 0.5f;
  std::array<float, 3> half{};
  for (int i = 0; i < 3; ++i) {
    const float e = i == 0 ? extent.x : (i == 1 ? extent.y : extent.z);
    // The column length carries the scale of the pose into the size. The minimum of 0.01 gives a
    // flat box some thickness, without which the inertia could divide by zero.
    half[static_cast<std::size_t>(i)] = std::max(e * length(column(d.base, i)), 0.01f);
    d.axes[static_cast<std::size_t>(i)] = unit(column(d.base, i)).value_or(d.axes[static_cast<std::size_t>(i)]);
  }
  // On a tie the lower axis wins. Half sizes 0.5, 0.05 and 0.4 give axis 1, margin 0.025 and a
  // core of 0.475, 0.025 and 0.375; core plus margin is the full half size again.
  d.thin_axis = half[0] <= half[1] && half[0] <= half[2] ? 0 : (half[1] <= half[2] ? 1 : 2);
  const float smallest = half[static_cast<std::size_t>(d.thin_axis)];
  d.margin = std::min(smallest / 2.0f, 0.2f);
  d.core = Vec3{half[0], half[1], half[2]} - Vec3{d.margin, d.margin, d.margin};
  auto inertia = [&](std::size_t a, std::size_t b) {
    // The inverse inertia of a solid box of mass 1 about one axis, from the full sizes along the
    // other two. Sizes 1 and 1 give 12 / 2 = 6.
    return 12.0f / ((2 * half[a]) * (2 * half[a]) + (2 * half[b]) * (2 * half[b]));
  };
  d.inverse_inertia = {inertia(1, 2), inertia(0, 2), inertia(0, 1)};
  d.angular_damping = name.starts_with("wing_mirror") ? 0.5f : 0.2f;
  const Vec3 model_centre = (box.min + box.max) * 0.5f;
  d.centre = d.position = apply_point(d.base, model_centre);
  d.orientation = Quat::identity();
  d.ground_normal = {0, 1, 0};
  // The height of the car's origin stands in until the first probe in step finds real ground.
  d.ground = r.pose[13];
  const Vec3 x = unit(column(r.pose, 0)).value_or(Vec3{1, 0, 0});
  const Vec3 up = unit(column(r.pose, 1)).value_or(Vec3{0, 1, 0});
  const Vec3 z = unit(column(r.pose, 2)).value_or(Vec3{0, 0, 1});
  // Throws the part up and away from the middle of the car, towards the side and end its box lies
  // on.
  d.velocity = r.velocity + up * 2.5f + x * (1.5f * sign(model_centre.x)) + z * sign(model_centre.z);
  // Spin varies with the length of the name, so it differs between parts yet repeats exactly in a
  // replay. "bonnet" has 6 letters and gives fs 1.5 and ft -1; "door_fl" has 7 and gives 0.5 and
  // 0.
  const float fs = name.size() % 2 == 0 ? 1.5f : 0.5f;
  const float ft = static_cast<float>(name.size() % 3) - 1.0f;
  d.angular_velocity = (z * fs + x * ft + up * 2.0f) * 2.0f;
  part.debris = d;
}

void swing(Part& part, const Hinge& h, Vec3 acceleration) {
  const float limit = h.limit;
  if (!std::isfinite(limit) || !(limit > 0.0f)) return;  // a part that cannot open does not swing
  float& theta = part.angle;
  float& omega = part.angular_velocity;
  // A damped spring towards the half-open angle; the minus before the acceleration makes the part
  // lag behind the car. At angle 0 with limit 0.4 the spring alone adds 30 * 0.2 = 6 per unit of
  // time. omega is updated before theta, which keeps such a spring from gaining energy.
  omega += (-30.0f * (theta - limit / 2.0f) - 2.5f * omega - 1.5f * dot(h.swing, acceleration)) * dt;
  theta += omega * dt;
  if (theta < 0.0f || theta > limit) {
    // At either stop the part bounces back with 30 percent of its speed.
    theta = std::clamp(theta, 0.0f, limit);
    omega *= -0.3f;
  }
}

std::string rest_line(std::size_t car, const Reading& r, std::string_view name, const Debris& d) {
  const Vec3 thin = d.orientation * d.axes[static_cast<std::size_t>(d.thin_axis)];
  double face = std::abs(dot(thin, d.ground_normal));
  double low = NAN;
  double high = NAN;
  std::array<float, 8> gaps{};
  // Without a ground function, or if one corner finds no ground, all measured values are printed
  // as NaN rather than from a partial set.
  bool all = static_cast<bool>(r.ground);
  const std::array<Vec3, 8> corners = d.supports();
  for (std::size_t i = 0; all && i < 8; ++i) {
    const std::optional<float> g = r.ground(corners[i]);
    if (!g) all = false;
    else gaps[i] = corners[i].y - *g;
  }
  if (all) {
    std::sort(gaps.begin(), gaps.end());
    low = gaps[0];
    // The fourth smallest of eight gaps. For a box lying on a face, low to high therefore spans
    // the four lower corners.
    high = gaps[3];
  } else {
    face = NAN;
  }
  const double touching = all ? static_cast<double>(d.contact_timer) : NAN;
  return "drive_damage_part_rest car=" + std::to_string(car) + " tick=" + std::to_string(r.runtime_tick) +
         " part=" + std::string(name) + " face=" + text::fixed(face, 4) + " low=" + text::fixed(low, 3) +
         " high=" + text::fixed(high, 3) + " touching=" + text::fixed(touching, 2) + "\n";
}

}  // namespace

void tick(DamageParts& dp, const TickInput& input, std::ostream& trace) {
  // 1. The poses before this tick, for the presentation to blend from.
  for (CarDamage& car : dp.cars) {
    // Runs before the early returns, so on a held or repeated tick the previous pose equals the
    // current one and blending stands still.
    for (auto& [name, part] : car.parts) {
      part.previous_angle = part.angle;
      part.previous_world = part.world();
    }
    for (LostWheel& wheel : car.wheels) {
      if (wheel.debris) wheel.previous_world = wheel.matrix();
    }
  }
  // 2. Each tick once; a lower counter is a rewind or a restart.
  const std::uint64_t t = input.tick;
  if (dp.last_tick) {
    if (t < *dp.last_tick) {
      dp.cars.clear();
      dp.rewound = true;
    } else if (t == *dp.last_tick) {
      return;
    }
  }
  // Set before the hold check, so ticks that pass during a hold count as done and are not made up
  // later.
  dp.last_tick = t;
  // 3.
  if (input.hold || t == 0) return;
  // 4.
  dp.cars.resize(input.readings.size());
  // 6. Lost wheels.
  for (std::size_t c = 0; c < input.readings.size(); ++c) {
    const Reading& r = input.readings[c];
    CarDamage& car = dp.cars[c];
    for (std::size_t w = 0; w < 4; ++w) {
      LostWheel& slot = car.wheels[w];
      // One bit per wheel: 5 means wheels 0 and 2. The bit may stay set for many ticks, so
      // wheel_handled makes sure the wheel is thrown only once.
      if ((r.detached_wheels >> w & 1u) != 0 && !car.wheel_handled[w]) {
        car.wheel_handled[w] = true;
        start_wheel(slot, r, c, w, t);
        trace << "drive_wheel_detached car=" << c << " tick=" << r.runtime_tick << " wheel=" << w
              << " impact_strength=" << text::optional(r.impact_strength) << '\n';
      }
      if (!slot.debris) continue;
      if (const auto pose = input.wheel_poses.find({c, w}); pose != input.wheel_poses.end()) {
        slot.physics = pose->second;
      } else {
        // Without an outside pose the wheel's own body moves on from where it last stood, since it
        // is not stepped while a pose is supplied.
        slot.physics.reset();
        if (r.ground) slot.debris->step(r.ground);
        else slot.debris->step([](Vec3) { return std::optional<float>{}; });
      }
    }
  }
  // 8. The hinge bounds come from the spawned parts.
  for (const ModelDamage& model : dp.models) {
    // Wheels need no layout and have already moved by now. Parts, zones and velocities wait until
    // every model has one.
    if (!model.layout) return;
  }
  // 9.
  for (std::size_t c = 0; c < input.readings.size(); ++c) {
    const Reading& r = input.readings[c];
    if (!std::isfinite(r.mass) || !(r.mass > 0.0f)) continue;
    const std::size_t m = c < dp.car_models.size() ? dp.car_models[c] : 0;
    if (m >= dp.models.size()) continue;
    const ModelDamage& model = dp.models[m];
    const std::map<std::string, Box>& bounds = model.layout->hinge_bounds;
    CarDamage& car = dp.cars[c];
    const Ground ground = r.ground ? r.ground : Ground([](Vec3) { return std::optional<float>{}; });
    // a. The body-frame acceleration.
    if (car.previous_velocity) {
      // The velocity change is turned into the car's own axes because hinge directions are given
      // there. If the pose has no inverse or the result is not finite, the last good acceleration
      // stays in use.
      if (const std::optional<Matrix4> inverse = matrix4::inverse(r.pose)) {
        const Vec3 a = apply_vector(*inverse, (r.velocity - *car.previous_velocity) * (1.0f / dt));
        if (finite(a)) car.acceleration = a;
      }
    }
    car.previous_velocity = r.velocity;
    // b. Zones.
    std::array<float, quor_tools::loose_parts::zone_count> diff{};
    bool any = false;
    for (std::size_t z = 0; z < diff.size(); ++z) {
      diff[z] = r.zones[z] - car.zones[z];
      any = any || diff[z] > 0.0f;
    }
    car.zones = r.zones;
    if (dp.zones && any) {
      trace << "drive_damage_zones car=" << c << " tick=" << r.runtime_tick << " mass=" << text::plain(r.mass)
            << " zones=" << text::list(diff) << '\n';
    }
    // c. Events.
    for (const PartEvent& e : r.events) {
      trace << "drive_damage_part car=" << c << " tick=" << r.runtime_tick << " part=" << e.name
            << " state=" << state_name(e.state) << " zone=" << text::fixed(e.zone, 1)
            << " threshold=" << text::fixed(e.threshold, 1) << '\n';
    }
    // d. State changes.
    for (const auto& [name, state] : r.parts) {
      Part& part = car.parts[name];
      // Only a change of state acts, so debris starts once. A detached part without a box keeps
      // its old state and is therefore tried again on the next tick.
      if (state == part.state) continue;
      if (state == State::attached) {
        // Reattaching replaces the whole record, which drops debris, angle and speed together.
        part = Part{};
      } else if (state == State::loose) {
        part.angular_velocity = 3.0f;
        part.state = state;
      } else if (const auto box = bounds.find(name); box != bounds.end()) {
        const std::optional<Hinge> h = hinge(name, box->second, model.config.boot_max_angle,
                                             model.config.exhaust_swing_multiple);
        start_part(part, name, box->second, h, r);
        part.state = state;
      }
    }
    // e. Motion.
    for (auto& [name, part] : car.parts) {
      if (part.state == State::detached) {
        if (const auto pose = input.panel_poses.find({c, name}); pose != input.panel_poses.end()) {
          part.physics = pose->second;
          // The physics pose replaces both stepping and swinging for this tick. Once it is absent,
          // the reset below makes world() return the part's own body again.
          continue;
        }
      }
      part.physics.reset();
      if (part.debris && part.debris->step(ground)) trace << rest_line(c, r, name, *part.debris);
      if (part.state == State::loose) {
        if (const auto box = bounds.find(name); box != bounds.end()) {
          if (const std::optional<Hinge> h = hinge(name, box->second, model.config.boot_max_angle,
                                                   model.config.exhaust_swing_multiple)) {
            swing(part, *h, car.acceleration);
          }
        }
      }
    }
  }
}

// ---- Lost wheels on screen ---------------------------------------------------------------------

bool follows_lost_wheel(std::string_view name) {
  // Compares only what follows the last underscore, so "wheel_fl_disc" stays with the car and
  // "wheel_fl_tyre" goes with the wheel. A name without an underscore is compared whole.
  const std::size_t underscore = name.rfind('_');
  const std::string_view suffix = underscore == std::string_view::npos ? name : name.substr(underscore + 1);
  return suffix != "disc" && suffix != "hub";
}

std::optional<Matrix4> lost_wheel_pose(const DamageParts& dp, const WheelPart& part, float fraction,
                                       const Blend& blend) {
  if (!part.wheel || !part.follows || part.car >= dp.cars.size() || *part.wheel > 3) return std::nullopt;
  const LostWheel& slot = dp.cars[part.car].wheels[*part.wheel];
  std::optional<Matrix4> m = slot.matrix();
  if (!m) return std::nullopt;
  // On the tick a wheel comes off there is no earlier pose, so it is drawn at its current one
  // without blending.
  if (slot.previous_world) m = blend(*slot.previous_world, *m, fraction);
  return mul(*m, part.rest);
}

}  // namespace quor_app::damage_parts
