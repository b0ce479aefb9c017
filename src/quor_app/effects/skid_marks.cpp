/*
 * Turns wheel contact samples into strips of textured quads held in a fixed-size pool. For each
 * new ground generation, lay calls step, which lets wheel start, extend or end the mark of each
 * wheel, then retires and fades old strips. A wheel's slot names the strip it is writing, the
 * strip names its car and wheel in return, and phases holds the texture position per pool entry;
 * these three must change together. Values that are not finite end or restart a mark and are
 * counted by report. slot_vertex, mesh_index_list and Presented::changed turn the pool into mesh
 * data.
 */
#include "quor_app/effects/skid_marks.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/scene/skidmarks.hpp"

namespace quor_app::skid_marks {

namespace math = quor_engine::math;
using State = WheelSlot::State;

namespace {
constexpr std::array<std::string_view, 4> words = {"off", "control", "isolated", "ground-first"};

bool finite(math::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const std::array<float, 2>& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }
// Finite but huge components can overflow to infinity here, so callers test the result as well as
// the input.
float squared(math::Vec3 v) { return math::dot(v, v); }

// A disabled layer becomes an empty optional, so candidate treats it like one that is absent.
std::optional<Profile> profile(const quor_formats::skidmarks::SkidLayer& layer) {
  if (!layer.enabled) return std::nullopt;
  return Profile{layer.start_u, layer.end_u, layer.width_scale};
}

bool finite(const QuadUv& q) {
  for (const auto& p : q.first) {
    if (!finite(p)) return false;
  }
  for (const auto& p : q.second) {
    if (!finite(p)) return false;
  }
  return true;
}

}  // namespace

std::expected<OrderMode, std::string> OrderMode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "--skid-order needs off, control, isolated or ground-first"));
  return OrderMode{kind};
}

std::string_view OrderMode::name() const noexcept { return mode_word::name(kind, words); }

float OrderMode::depth_bias() const noexcept {
  switch (kind) {
    case Kind::off:
    case Kind::control: return 50.0f;
    case Kind::isolated: return 0.0f;
    case Kind::ground_first: return -1024.0f;
  }
  // Reached only by a value outside the enumerators, which then gets the bias of off and control.
  return 50.0f;
}

std::expected<float, std::string> parse_reflectance(std::string_view text) {
  // Compares the exact text, so other spellings of the same number, such as 0.0 or .5, are
  // refused.
  if (text == "0.5") return 0.5f;
  if (text == "0") return 0.0f;
  return std::unexpected("--skid-reflectance needs 0.5 (historical PBR control) or 0");
}

std::vector<Surface> surfaces(const quor_formats::skidmarks::Profiles& profiles) {
  std::vector<Surface> out;
  out.reserve(profiles.surfaces.size());
  for (const auto& s : profiles.surfaces) {
    out.push_back({wheel_ground::code_word(s.code), profile(s.tread), profile(s.skid), profile(s.side_skid)});
  }
  return out;
}

// Finite fields are not enough: a normal of length 1e20 overflows when squared, and one of 1e-30
// squares to zero, so both are refused. The comparisons are written so that NaN fails them. The
// last line tests the two edge positions, which are what slot_vertex later computes.
bool Point::finite_payload() const noexcept {
  const float scalars[] = {band_start, band_end, phase_a, phase_b, half_width, alpha};
  for (const float v : scalars) {
    if (!std::isfinite(v)) return false;
  }
  if (!finite(position) || !finite(across) || !finite(normal)) return false;
  const float n = squared(normal);
  if (!(n > 0.0f) || !std::isfinite(n)) return false;
  if (!(half_width > 0.0f)) return false;
  if (!(alpha >= 0.0f && alpha <= 1.0f)) return false;
  return finite(position + across * half_width) && finite(position - across * half_width);
}

// Gives the point a wheel would lay now, or nothing if it leaves no mark. The first table row with
// the wheel's surface code wins. Phases are not set here; begin or wheel fills them in.
std::optional<Point> candidate(std::span<const Surface> table, float offset, const wheel_ground::Wheel& w) {
  if (!w.in_contact || table.empty()) return std::nullopt;
  const Surface* surface = nullptr;
  for (const Surface& s : table) {
    if (s.code == w.surface) {
      surface = &s;
      break;
    }
  }
  // Negating the comparison also turns away a NaN skid level.
  if (surface == nullptr || !(w.skid_level > min_skid_level)) return std::nullopt;
  const Profile* chosen = nullptr;
  if (surface->skid) {
    // A surface with a skid layer never falls back to its tread layer: from a side factor of 0.5
    // up it uses the side skid, or leaves no mark if there is none.
    chosen = w.side_factor < 0.5f ? &*surface->skid : surface->side_skid ? &*surface->side_skid : nullptr;
  } else if (surface->tread) {
    chosen = &*surface->tread;
  }
  if (chosen == nullptr) return std::nullopt;
  Point p;
  p.position = w.contact + w.up * offset;
  const math::Vec3 c = math::cross(w.up, w.rolling);
  const float length = std::sqrt(squared(c));
  // If up and rolling are parallel or zero, the cross product has no direction, and a fixed unit
  // axis avoids a division by zero.
  p.across = length > 0.0f && std::isfinite(length) ? c * (1.0f / length) : math::Vec3{1.0f, 0.0f, 0.0f};
  p.normal = w.up;
  p.half_width = chosen->width_scale * w.tyre_width * 0.5f;
  // The bands run mirrored on the car's left side.
  p.band_start = w.right ? chosen->band_start : chosen->band_end;
  p.band_end = w.right ? chosen->band_end : chosen->band_start;
  p.alpha = 1.0f;
  return p;
}

// Prints the first four recoveries, then only powers of two: 1, 2, 3, 4, 8, 16 and so on, so a
// lasting fault cannot flood the trace.
bool recovery_printed(std::uint64_t count) noexcept { return count < 5 || std::has_single_bit(count); }

std::string recovery_line(std::uint64_t count, std::string_view reason, std::size_t car, std::size_t wheel) {
  return "skid_phase_safety authored=true event=finite-domain-recovery count=" + std::to_string(count) +
         " reason=" + std::string(reason) + " car=" + std::to_string(car) + " wheel=" + std::to_string(wheel) +
         " source_CRT_domain_parity=false";
}

void SkidMarks::report(std::string_view reason, std::size_t car, std::size_t wheel) {
  // The counter stops at its maximum and does not wrap to 0, which would start the printing again.
  if (recoveries != std::numeric_limits<std::uint64_t>::max()) ++recoveries;
  if (recovery_printed(recoveries)) quor_base::trace::line(recovery_line(recoveries, reason, car, wheel));
}

void SkidMarks::clear_pool() {
  strips.assign(pool_size, Strip{});
  dirty = true;
}

// Only strips, slots and phases are saved; the viewer, the counters and the last seen generation
// stay as they are across a restore.
Saved save(const SkidMarks& marks) { return Saved{marks.strips, marks.slots, marks.phases}; }

void restore(SkidMarks& marks, const Saved& saved) {
  marks.phases = saved.phases;
  // The common strips are overwritten in place, so their point and quad lists keep their room.
  if (marks.strips.size() > saved.strips.size()) marks.strips.resize(saved.strips.size());
  for (std::size_t i = 0; i < marks.strips.size(); ++i) marks.strips[i] = saved.strips[i];
  for (std::size_t i = marks.strips.size(); i < saved.strips.size(); ++i) marks.strips.push_back(saved.strips[i]);
  marks.slots = saved.slots;
  marks.dirty = true;
}

float SkidMarks::distance_squared(const Strip& strip) const {
  // Infinity makes an empty strip the first choice wherever the farthest one is wanted.
  if (strip.points.empty()) return std::numeric_limits<float>::infinity();
  return squared(strip.points.back().position - viewer);
}

// The phase of this pool entry is not reset; begin uses it as the starting phase of the next mark
// laid there.
void SkidMarks::free_strip(std::size_t s) {
  Strip& strip = strips[s];
  strip.open = false;
  strip.used = false;
  strip.fading = false;
  strip.fade_cursor = 0;
  strip.chain_offset = 0;
  strip.points.clear();
  strip.quads.clear();
  dirty = true;
}

// Takes an unused strip, else one already fading, else the farthest, which may still be open. The
// strip comes back emptied and marked as used, but not open and without an owner; begin or the
// continuation in wheel sets those.
std::size_t SkidMarks::allocate() {
  std::optional<std::size_t> chosen;
  for (std::size_t s = 0; s < strips.size() && !chosen; ++s) {
    if (!strips[s].used) chosen = s;
  }
  for (std::size_t s = 0; s < strips.size() && !chosen; ++s) {
    if (strips[s].fading) chosen = s;
  }
  if (!chosen) {
    // The strip farthest from the viewer; a later strip wins a tie.
    float farthest = 0.0f;
    for (std::size_t s = 0; s < strips.size(); ++s) {
      const float d = distance_squared(strips[s]);
      if (!chosen || d >= farthest) {
        chosen = s;
        farthest = d;
      }
    }
  }
  const std::size_t s = chosen.value_or(0);
  Strip& strip = strips[s];
  // Taking an open strip would leave its wheel writing into another wheel's mark, so the owner's
  // slot is cleared and that wheel starts anew. The bounds test covers strips whose car has since
  // dropped out of slots.
  if (strip.open && strip.car < slots.size() && strip.wheel < 4) {
    WheelSlot& owner = slots[strip.car][strip.wheel];
    if (owner.state != State::none && owner.strip == s) owner.state = State::none;
  }
  strip = Strip{};
  strip.used = true;
  dirty = true;
  return s;
}

void SkidMarks::end(std::size_t car, std::size_t w) {
  WheelSlot& slot = slots[car][w];
  const bool had = slot.state != State::none;
  slot.state = State::none;
  if (had) {
    Strip& strip = strips[slot.strip];
    strip.open = false;
    // The end is softened over two points: alphas of 1, 1, 1 become 1, 0.5, 0. A single point has
    // no quad to draw, so its strip goes back to the pool.
    if (strip.points.size() >= 2) {
      strip.points.back().alpha = 0.0f;
      strip.points[strip.points.size() - 2].alpha *= 0.5f;
    } else {
      free_strip(slot.strip);
    }
  }
  dirty = true;
}

// Expects strip s to be empty, as allocate leaves it. The slot is set only after the point passes
// its check, so a suppressed point gives the wheel no mark.
void SkidMarks::begin(std::size_t car, std::size_t w, std::size_t s, Point c) {
  auto& phase = phases[s];
  if (!std::isfinite(phase[0]) || !std::isfinite(phase[1])) {
    report("seed-domain", car, w);
    phase = {0.0f, 0.0f};
  }
  c.phase_a = phase[0];
  c.phase_b = phase[1];
  if (!c.finite_payload()) {
    report("point-suppressed", car, w);
    return;
  }
  Strip& strip = strips[s];
  strip.open = true;
  strip.car = car;
  strip.wheel = w;
  strip.points.push_back(c);
  // No direction is known from one point, and the state begun makes wheel skip the turn test until
  // a second one is laid.
  slots[car][w] = WheelSlot{State::begun, {}, s};
  dirty = true;
}

void SkidMarks::recover(std::size_t car, std::size_t w, std::string_view reason, const std::optional<Point>& point) {
  report(reason, car, w);
  const WheelSlot& slot = slots[car][w];
  if (slot.state != State::none) {
    // The phase is repaired before end, because end clears the state that says the slot has a
    // strip. The entry would otherwise hand its bad phase to a later mark.
    auto& phase = phases[slot.strip];
    if (!std::isfinite(phase[0])) phase[0] = 0.0f;
    if (!std::isfinite(phase[1])) phase[1] = 0.0f;
  }
  end(car, w);
  if (point && point->finite_payload()) begin(car, w, allocate(), *point);
}

// Moves one wheel's mark on by one sample. No candidate ends the mark, an empty slot starts one,
// and otherwise the distance from the last stored point decides between waiting, breaking off and
// adding a quad.
void SkidMarks::wheel(std::size_t car, std::size_t w, const wheel_ground::Wheel& sample) {
  const std::optional<Point> chosen = candidate(surfaces, offset, sample);
  if (!chosen) {
    end(car, w);
    return;
  }
  Point c = *chosen;
  if (!c.finite_payload()) {
    recover(car, w, "point-domain", std::nullopt);
    return;
  }
  WheelSlot& slot = slots[car][w];
  if (slot.state == State::none) {
    begin(car, w, allocate(), c);
    return;
  }
  std::size_t s = slot.strip;
  if (!std::isfinite(phases[s][0]) || !std::isfinite(phases[s][1])) {
    recover(car, w, "incoming-phase", c);
    return;
  }
  if (strips[s].points.empty()) {
    // The slot's strip always holds its first point; should it not, the mark starts over.
    recover(car, w, "owned-strip-point", c);
    return;
  }
  const Point last = strips[s].points.back();
  const math::Vec3 delta = c.position - last.position;
  const float length = std::sqrt(squared(delta));
  // Two finite positions can lie so far apart that the squared distance overflows. The mark ends
  // without a new one, and the next sample starts fresh.
  if (!std::isfinite(length)) {
    recover(car, w, "step-domain", std::nullopt);
    return;
  }
  // The last point is not moved, so slow steps add up until they exceed min_move together.
  if (length <= min_move) return;
  const math::Vec3 d = delta * (1.0f / length);
  // A jump or a sharp turn would draw a stretched or folded quad. end runs before allocate so that
  // a strip with a single point is free for reuse at once.
  if (length > max_jump || (slot.state == State::steered && math::dot(d, slot.direction) < max_turn_cos)) {
    end(car, w);
    begin(car, w, allocate(), c);
    return;
  }

  std::optional<std::size_t> continuation;
  if (strips[s].points.size() >= max_points) {
    // This is the chain position of the full strip's last point, which the next strip repeats as
    // its first. It stops at 2 because slot_vertex tapers only positions 0 and 1.
    const std::uint64_t chain = std::min<std::uint64_t>(strips[s].points.size() + strips[s].chain_offset - 1, 2);
    // Closed before allocate, so that taking this same strip does not clear the wheel's slot.
    strips[s].open = false;
    const std::size_t n = allocate();
    // The full strip was itself the one to reclaim and is already emptied, so there is no last
    // point to carry over.
    if (n == s) {
      begin(car, w, s, c);
      return;
    }
    const float a = phases[s][0];
    const float b = phases[s][1];
    const float whole = std::floor(a);
    // Both phases lose a multiple of the same whole number: 7.3 and 9.5 with whole 7 become 0.3
    // and 2.5. The fractional parts stay, so a repeating texture runs on without a seam while the
    // numbers stay small.
    const float ra = whole >= 1.0f ? std::fmod(a, whole) : 0.0f;
    const float rb = whole >= 1.0f ? std::fmod(b, whole) : 0.0f;
    if (!(whole >= 1.0f) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(whole) || !std::isfinite(ra) ||
        !std::isfinite(rb)) {
      report("capacity-domain", car, w);
      end(car, w);
      begin(car, w, n, c);
      return;
    }
    phases[n] = {ra, rb};
    Strip& next = strips[n];
    // Repeating the last point lets the first quad of the new strip join the old one without a
    // gap. The slot keeps naming the old strip until the advance below succeeds.
    next.points.push_back(strips[s].points.back());
    next.chain_offset = chain;
    next.open = true;
    next.car = car;
    next.wheel = w;
    continuation = n;
    s = n;
  }

  // Advance: each layer's phase runs along its own band, four tyre widths a unit.
  const Point& prev = strips[s].points.back();
  // For a step of 0.05 and a half width of 0.1, k is 0.05 * 4 / 0.2 = 1, so a band 0.25 wide moves
  // its phase by 0.25. The lower bound of 0.001 keeps a very narrow mark from dividing by almost
  // zero.
  const float k = length * 4.0f / std::max(2.0f * c.half_width, 0.001f);
  const float a = phases[s][0];
  const float b = phases[s][1];
  const float a2 = a + k * std::fabs(prev.band_end - prev.band_start);
  const float b2 = b + k * std::fabs(c.band_end - c.band_start);
  QuadUv quad;
  // The corners are start and end of the band at the older point, then the same at the newer one;
  // slot_vertex and mesh_index_list rely on this order. The first layer uses the older point's
  // band and the second the newer's.
  quad.first = {{{prev.band_start, a}, {prev.band_end, a}, {prev.band_start, a2}, {prev.band_end, a2}}};
  quad.second = {{{c.band_start, b}, {c.band_end, b}, {c.band_start, b2}, {c.band_end, b2}}};
  c.phase_a = a2;
  c.phase_b = b2;
  // All checks come before the first change, so a refused step leaves phases, quads and points
  // consistent. prev refers into the list that push_back may move, so it is not read after that.
  if (prev.finite_payload() && c.finite_payload() && finite(quad)) {
    phases[s] = {a2, b2};
    strips[s].quads.push_back(quad);
    strips[s].points.push_back(c);
    slots[car][w] = WheelSlot{State::steered, d, s};
    ++laid;
    dirty = true;
    return;
  }
  // The strip taken for the continuation holds only the copied point. It is emptied so that begin
  // can reuse it, while end closes the full strip that the slot still names.
  if (continuation) {
    report("advance-domain", car, w);
    Strip& next = strips[*continuation];
    next.points.clear();
    next.quads.clear();
    next.chain_offset = 0;
    next.open = false;
    end(car, w);
    begin(car, w, *continuation, c);
    return;
  }
  recover(car, w, "advance-domain", c);
}

// Starts fading at most one strip per step, and only when unused and fading strips together are
// down to retire_threshold. This keeps allocate from having to take a strip that is still fully
// visible.
void SkidMarks::retire() {
  std::size_t idle = 0;
  for (const Strip& s : strips) {
    if (!s.used || s.fading) ++idle;
  }
  if (idle > retire_threshold) return;
  std::optional<std::size_t> chosen;
  float farthest = -1.0f;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const Strip& s = strips[i];
    // Open strips are passed over because a wheel is still writing to them.
    if (s.open || !s.used || s.fading) continue;
    const float d = distance_squared(s);
    if (!chosen || d >= farthest) {
      chosen = i;
      farthest = d;
    }
  }
  if (!chosen) return;
  strips[*chosen].fading = true;
  strips[*chosen].fade_cursor = 0;
  dirty = true;
}

// A strip vanishes from its oldest point forward: each step lowers one point, and the cursor moves
// on when that point reaches 0.
void SkidMarks::fade() {
  for (std::size_t i = 0; i < strips.size(); ++i) {
    Strip& s = strips[i];
    if (!s.fading) continue;
    while (s.fade_cursor < s.points.size() && !(s.points[s.fade_cursor].alpha > 0.0f)) ++s.fade_cursor;
    // Once only the last point remains, no quad is left to show. Adding 1 on the left also frees
    // an empty strip without an unsigned underflow.
    if (s.fade_cursor + 1 >= s.points.size()) {
      free_strip(i);
      continue;
    }
    Point& p = s.points[s.fade_cursor];
    p.alpha = std::max(p.alpha - fade_step, 0.0f);
    dirty = true;
  }
}

void SkidMarks::step(std::span<const std::array<wheel_ground::Wheel, 4>> cars, std::optional<math::Vec3> viewer_position) {
  // Without a new position the last known viewer still ranks the strips.
  if (viewer_position) viewer = *viewer_position;
  slots.resize(cars.size());
  for (std::size_t car = 0; car < cars.size(); ++car) {
    for (std::size_t w = 0; w < 4; ++w) wheel(car, w, cars[car][w]);
  }
  // Runs after the wheels so that it counts the strips they have just taken; fade then starts on
  // the chosen strip in the same step.
  retire();
  fade();
}

bool lay(SkidMarks& marks, const wheel_ground::WheelGround& ground, std::optional<math::Vec3> viewer) {
  // Repeated calls for the same ground generation do nothing, so a mark is not advanced or faded
  // twice for one set of samples.
  if (ground.generation == marks.seen_generation) return false;
  marks.seen_generation = ground.generation;
  if (ground.reset) marks.clear_pool();
  marks.step(ground.cars, viewer);
  return true;
}

// Maps a fixed vertex number to a quad and corner: j = 6 is quad 1, corner 2, the newer point on
// the negative side of across.
Vertex SkidMarks::slot_vertex(const Strip& strip, std::size_t j) {
  const std::size_t s = j / 4;
  const std::size_t corner = j % 4;
  const float side = corner % 2 == 1 ? 1.0f : -1.0f;
  const std::size_t index = corner < 2 ? s : s + 1;
  Vertex v;
  if (s < strip.quads.size()) {
    const QuadUv& q = strip.quads[s];
    const bool valid = s + 1 < strip.points.size() && strip.points[s].finite_payload() &&
                       strip.points[s + 1].finite_payload() && finite(q) && q.first[2][1] >= 0.0f;
    // Gives all four corners of a bad quad the same position, so its triangles have no area and
    // the index list need not change.
    if (!valid) return Vertex{{}, {0.0f, 1.0f, 0.0f}, {}, {}, {}};
    const Point& p = strip.points[index];
    const std::uint64_t position = index + strip.chain_offset;
    // The first two points of a chain rise from 0 over 0.5 to full strength. Adding chain_offset
    // keeps a continuation strip, whose offset is 2, from fading in again in mid-mark.
    const float taper = position == 0 ? 0.0f : position == 1 ? 0.5f : 1.0f;
    v.position = p.position + p.across * (p.half_width * side);
    v.normal = p.normal;
    v.uv0 = q.first[corner];
    v.uv1 = q.second[corner];
    v.colour = {corner < 2 ? 0.0f : 1.0f, 1.0f, 1.0f, p.alpha * taper};
    return v;
  }
  // Slots past the last quad collapse onto the final point and draw nothing.
  if (!strip.points.empty() && finite(strip.points.back().position)) v.position = strip.points.back().position;
  return v;
}

// The indices cover the full pool once and never depend on its contents. Quad 0 gives 0, 2, 1 and
// 1, 2, 3, two triangles sharing the edge between corners 1 and 2.
std::vector<std::uint32_t> mesh_index_list() {
  std::vector<std::uint32_t> out;
  out.reserve(mesh_indices);
  for (std::uint32_t strip = 0; strip < pool_size; ++strip) {
    for (std::uint32_t q = 0; q < max_quads; ++q) {
      const std::uint32_t v = strip * strip_vertices + q * 4;
      for (const std::uint32_t i : {v, v + 2, v + 1, v + 1, v + 2, v + 3}) out.push_back(i);
    }
  }
  return out;
}

// Returns runs of first index and count for the strips that differ from the last call: changes in
// 2, 3 and 5 give (2, 2) and (5, 1). A different pool size, as on first use, reports all strips as
// one run and avoids reading the old copy out of range.
std::vector<std::pair<std::size_t, std::size_t>> Presented::changed(const SkidMarks& marks) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  const bool first = strips.size() != marks.strips.size();
  for (std::size_t i = 0; i < marks.strips.size(); ++i) {
    if (!first && strips[i] == marks.strips[i]) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == i) {
      ++runs.back().second;
    } else {
      runs.emplace_back(i, 1);
    }
  }
  // Keeps the new state for the next comparison, so a caller that drops the returned runs will not
  // get them again.
  strips = marks.strips;
  return runs;
}

}  // namespace quor_app::skid_marks
