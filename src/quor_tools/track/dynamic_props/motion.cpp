// Corrections around the physical world's own step: fast parts swept against the track and the
// route props, sunk parts lifted back onto the road, lost parts frozen, phantom posts turned by the
// cars that knock them.

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/collision/continuous.hpp"
#include "quor_world/track/packed_candidates.hpp"

namespace quor_tools::dynamic_props {

namespace {

namespace qw = quor_world;
namespace cd = quor_world::convex_distance;
namespace continuous = quor_world::continuous;
namespace post = quor_world::phantom_post;
namespace layout = quor_world::body_record;
using qw::word_record::get;
using qw::word_record::set;

// Hits gathered by one continuous pass over all parts.
constexpr std::size_t max_hits = 1000;
constexpr float sweep_margin = 0.02f;
constexpr std::uint64_t sweep_candidates = 4096;
// A part is fast when it moves more than this fraction of its smallest size in one step.
constexpr float fast_fraction = 0.75f;
// Road casts start this far above a body's origin and end this far below it.
constexpr float cast_above = 0.05f;
constexpr float cast_below = 100.0f;
// Depths up to this are left alone; a lift leaves the part this deep.
constexpr float sink_allowance = 0.01f;
// Bodies this far below the track's lowest point are lost.
constexpr float lost_depth = 100.0f;
// More waiting parts than this go to the pool.
constexpr std::size_t parallel_parts = 7;

// The size the fast-motion test compares with: a round sphere's radius, a round cylinder's
// smaller half, the smallest extent of any other shape's collision mesh.
float size_of(const PieceShape& s) {
  if (const Sphere* sp = bodies::round_sphere(s)) return sp->radius;
  if (const Cylinder* c = bodies::round_cylinder(s)) return std::min(c->radius, c->length * 0.5f);
  return s.mesh.smallest_extent();
}

qw::Mat4 mat_at(const continuous::StepRecord& step, std::size_t at) {
  qw::Mat4 m;
  for (std::size_t i = 0; i < 4; ++i) m[i] = {step[at + 4 * i], step[at + 4 * i + 1], step[at + 4 * i + 2], step[at + 4 * i + 3]};
  return m;
}
qw::Vec4 vec_at(const continuous::StepRecord& step, std::size_t at) {
  return {step[at], step[at + 1], step[at + 2], step[at + 3]};
}
// The step record: the pose before the step, the displacement, the centre before, the pose after.
constexpr std::size_t step_start = 0;
constexpr std::size_t step_displacement = 16;
constexpr std::size_t step_centre = 20;
constexpr std::size_t step_end = 24;

// The lowest point of a part's shapes at the body's pose.
float lowest_point(const PieceSpec& description, const qw::Mat4& pose) {
  float lowest = std::numeric_limits<float>::max();
  for (const PieceShape& s : description.shapes) {
    const qw::Mat4 p = bodies::shape_pose(s, pose);
    if (const Cylinder* c = bodies::round_cylinder(s)) {
      const float axis = std::clamp(p[1].y, -1.0f, 1.0f);
      const float reach = 0.5f * c->length * std::fabs(axis) + c->radius * std::sqrt(std::max(1.0f - axis * axis, 0.0f));
      lowest = std::min(lowest, p[3].y - reach);
    } else if (const Sphere* sp = bodies::round_sphere(s)) {
      lowest = std::min(lowest, p[3].y - sp->radius);
    } else if (const auto bounds = bodies::hull_of(s).world_bounds(p, 0.0f)) {
      lowest = std::min(lowest, bounds->first.y);
    }
  }
  return lowest;
}

// (depth, road height) under the body's origin, or none over a hole. The cast gathers the track's
// candidates in `reuse`, which the caller keeps from cast to cast.
std::optional<std::pair<float, float>> road_under(const track::Track& track, const PieceSpec& description,
                                                  const qw::Mat4& pose, qw::candidate_grid::Reuse& reuse) {
  const float lowest = lowest_point(description, pose);
  const qw::Vec4 origin = pose[3];
  const qw::Vec4 from{origin.x, origin.y + cast_above, origin.z, 1.0f};
  const qw::Vec4 to{origin.x, origin.y - cast_below, origin.z, 1.0f};
  qw::rectangle_cull::Cache cache;
  const auto hit = track.query(from, to, cache, reuse);
  // A cast the track cannot answer finds no road, like one that meets none.
  if (!hit || !hit->found) return std::nullopt;
  const float road = from.y + (to.y - from.y) * hit->fraction;
  return std::pair{road - lowest, road};
}

HeldBody hold(BodyRecord& b) {
  HeldBody h;
  std::ranges::copy(qw::word_record::words(b, layout::poses), h.poses.begin());
  return h;
}

void restore(BodyRecord& b, const HeldBody& h) {
  std::ranges::copy(h.poses, qw::word_record::words(b, layout::poses).begin());
  for (std::uint32_t& w : qw::word_record::words(b, layout::velocities)) w = 0;
}

}  // namespace

Result<std::size_t> PropWorld::continuous(const track::Track& track, const SurfaceSheets& surfaces,
                                          std::span<BodyRecord> bodies, const ContactSettings& settings) const {
  const auto list = parts();
  const std::optional<entity_geometry::Props> props = track.route_props();
  std::size_t hit_count = 0;
  std::size_t corrected = 0;
  for (const Part& part : list) {
    if (hit_count >= max_hits) break;
    if (part.body >= bodies.size()) return fail("missing prop piece body");
    BodyRecord& body = bodies[part.body];
    if (!bodies::touches_track(body)) continue;
    const continuous::StepRecord step = continuous::step(body);
    const qw::Vec4 moved = vec_at(step, step_displacement);
    const float moved2 = qw::length_squared(moved);
    const bool fast = std::any_of(part.description->shapes.begin(), part.description->shapes.end(), [&](const PieceShape& s) {
      const float reach = fast_fraction * size_of(s);
      return reach * reach < moved2;
    });
    if (!fast) continue;

    const qw::Mat4 start = mat_at(step, step_start);
    const qw::Mat4 end = mat_at(step, step_end);
    std::vector<continuous::Hit> hits;
    for (const PieceShape& s : part.description->shapes) {
      if (hit_count + hits.size() >= max_hits) break;
      const cd::Hull hull = bodies::hull_of(s);
      const qw::Mat4 from = bodies::shape_pose(s, start);
      const qw::Mat4 to = bodies::shape_pose(s, end);
      const auto a = hull.world_bounds(from, settings.margin + sweep_margin);
      if (!a) return fail(a.error().text());
      const auto b = hull.world_bounds(to, settings.margin + sweep_margin);
      if (!b) return fail(b.error().text());
      const qw::Vec4 lo{std::min(a->first.x, b->first.x), std::min(a->first.y, b->first.y),
                        std::min(a->first.z, b->first.z), 1.0f};
      const qw::Vec4 hi{std::max(a->second.x, b->second.x), std::max(a->second.y, b->second.y),
                        std::max(a->second.z, b->second.z), 1.0f};
      for (const track::Chunk& chunk : track.chunks()) {
        if (hit_count + hits.size() >= max_hits) break;
        if (!track::overlaps(lo, hi, chunk.bounds_min, chunk.bounds_max)) continue;
        if (chunk.materials.size() > track::max_mask_codes) return fail("packed body material count exceeds bound");
        QUOR_TRY(track::sheet_mask(chunk.materials, surfaces));
        const auto structure = chunk.report.structure_valid == 1 ? qw::packed_candidates::Structure::trusted
                                                                 : qw::packed_candidates::Structure::validate;
        const auto candidates = qw::packed_candidates::collect_set(chunk.mesh(), {lo, hi}, sweep_candidates,
                                                                   static_cast<std::uint8_t>(structure), true);
        if (!candidates) return fail(candidates.error().text());
        const qw::packed_query::Mesh mesh = chunk.mesh();
        cd::Context context = cd::Context::make();
        for (const std::uint64_t t : candidates->overlapping) {
          if (hit_count + hits.size() >= max_hits) break;
          const auto& corners = mesh.triangles[t];
          std::array<qw::Vec4, 3> triangle;
          for (std::size_t k = 0; k < 3; ++k) {
            const auto& v = mesh.vertices[corners[k]];
            triangle[k] = {v[0], v[1], v[2], 1.0f};
          }
          const auto hit = continuous::ray_cast(hull, from, to, triangle, context);
          if (!hit) return fail(hit.error().text());
          if (hit->tag == 1) hits.push_back(*hit);
        }
      }
      if (props && hit_count + hits.size() < max_hits) {
        const auto swept = props->sweep(hull, from, to, settings.directions, max_hits - hit_count - hits.size(),
                                        track.prop_index());
        if (!swept) return fail(swept.error().text());
        hits.insert(hits.end(), swept->begin(), swept->end());
      }
    }
    hit_count += hits.size();

    // Each hit stops the part where it met the obstacle and keeps the rest of its motion along it;
    // the body moves to the mean of those corrections.
    const qw::Vec4 centre = vec_at(step, step_centre);
    const float factor = bodies::response(body);
    std::vector<qw::Vec4> corrections;
    for (const continuous::Hit& h : hits) {
      const qw::Vec4 base = centre + moved * h.fraction;
      const qw::Vec4 rest = moved * (1.0f - h.fraction);
      if (const auto c = continuous::response(h.normal, factor, rest, base, 1.0f)) corrections.push_back(*c);
    }
    if (const auto mean = continuous::mean(corrections)) {
      if (auto applied = continuous::apply(body, *mean); !applied) return fail(applied.error().text());
      ++corrected;
    }
  }
  return corrected;
}

std::vector<RoadDepth> PropWorld::depths(const track::Track& track, std::span<const BodyRecord> bodies,
                                         bool parallel) const {
  std::vector<RoadDepth> out;
  depths_into(track, bodies, parallel, out);
  return out;
}

void PropWorld::depths_into(const track::Track& track, std::span<const BodyRecord> bodies, bool parallel,
                            std::vector<RoadDepth>& out) const {
  auto& rooms = contact_rooms_.depths();
  auto& list = rooms.parts;
  parts_into(list);
  using Slot = PropContactRooms::DepthRooms::Slot;
  auto& slots = rooms.slots;
  auto& work = rooms.work;
  slots.clear();
  work.clear();
  {
    const std::lock_guard lock(depth_memo->mutex);
    DepthMemo& memo = depth_memo->memo;
    if (memo.chunks != track.shared_chunks()) {
      memo.chunks = track.shared_chunks();
      memo.entries.clear();
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
      if (list[p].body >= bodies.size()) continue;
      const BodyRecord& b = bodies[list[p].body];
      Slot slot{p, bodies::pose(b), bodies::asleep(b), std::nullopt};
      const auto it = memo.entries.find(list[p].body);
      if (slot.resting && it != memo.entries.end() && it->second.key == list[p].key &&
          qw::bits_equal(it->second.pose, slot.pose)) {
        slot.result = it->second.result;
      } else {
        work.push_back(slots.size());
      }
      slots.push_back(slot);
    }
  }

  // Each run of casts gathers its candidates in a list of its own, kept from call to call. What a
  // list remembers holds only for the grid it was found on: another track's forgets it.
  auto& casts = rooms.casts;
  if (rooms.casts_on != track.shared_chunks()) {
    rooms.casts_on = track.shared_chunks();
    for (qw::candidate_grid::Reuse& reuse : casts) reuse.grid = nullptr;
  }
  const auto measure = [&](std::size_t w, qw::candidate_grid::Reuse& reuse) {
    Slot& slot = slots[work[w]];
    slot.result = road_under(track, *list[slot.part].description, slot.pose, reuse);
  };
  if (parallel && work.size() > parallel_parts && parallel::workers() >= 2) {
    const std::size_t workers = std::min(work.size(), parallel::workers());
    const std::size_t chunk = (work.size() + workers - 1) / workers;
    if (casts.size() < workers) casts.resize(workers);
    parallel::each(workers, true, [&](std::size_t k) {
      for (std::size_t w = k * chunk; w < std::min(work.size(), (k + 1) * chunk); ++w) measure(w, casts[k]);
    });
  } else {
    if (casts.empty()) casts.resize(1);
    for (std::size_t w = 0; w < work.size(); ++w) measure(w, casts[0]);
  }

  {
    const std::lock_guard lock(depth_memo->mutex);
    for (const std::size_t w : work) {
      const Slot& slot = slots[w];
      if (slot.resting) depth_memo->memo.entries[list[slot.part].body] = {list[slot.part].key, slot.pose, slot.result};
    }
  }

  out.clear();
  for (const Slot& slot : slots) {
    if (!slot.result) continue;
    const qw::Vec4 p = slot.pose[3];
    out.push_back({list[slot.part].body, slot.result->first, {p.x, p.y, p.z}, slot.result->second, slot.resting});
  }
}

Result<void> PropWorld::lift_sunk(const track::Track& track, std::span<BodyRecord> bodies, bool parallel) const {
  auto& found = contact_rooms_.depths().found;
  depths_into(track, bodies, parallel, found);
  for (const RoadDepth& d : found) {
    if (!(d.depth > sink_allowance) || held.contains(d.body)) continue;
    BodyRecord& b = bodies[d.body];
    if (!bodies::touches_track(b)) continue;
    qw::Vec4 centre = get(b, layout::centre_of_mass);
    centre.y = centre.y + (d.depth - sink_allowance);
    if (auto applied = continuous::apply(b, centre); !applied) return fail(applied.error().text());
    qw::Vec4 v = get(b, layout::linear_velocity);
    if (v.y < 0.0f) {
      v.y = 0.0f;
      set(b, layout::linear_velocity, v);
    }
  }
  return {};
}

void PropWorld::hold_lost(std::span<BodyRecord> bodies, float lowest) {
  // The pieces, then the loose parts.
  const auto hold_or_keep = [&](std::size_t body) {
    if (body >= bodies.size()) return;
    BodyRecord& b = bodies[body];
    if (const auto it = held.find(body); it != held.end()) {
      restore(b, it->second);
    } else if (bodies::position(b).y < lowest - lost_depth) {
      const HeldBody h = hold(b);
      restore(b, h);
      held.emplace(body, h);
    }
  };
  for (const Piece& p : pieces) hold_or_keep(p.body);
  for (const LooseWheel& l : loose) hold_or_keep(l.body);
}

Result<std::vector<std::size_t>> PropWorld::update_posts(World& world, std::span<const PostCar> cars) {
  auto& world_joints = world.groups.joints;
  auto& list = world.groups.bodies;
  const auto active = [&](const PropPost& p) {
    return p.joint < joints.size() && !joints[p.joint].released && joints[p.joint].world_joint < world_joints.size() &&
           p.body < list.size();
  };
  // The post stands from its joint's pivot, carried by the body's centre-of-mass frame, through
  // its centre of mass.
  const auto pivot_of = [&](const PropPost& p) {
    const BodyRecord& b = list[p.body];
    return post::pivot(world_joints[joints[p.joint].world_joint].joint.local_a[3], get(b, layout::physical_pose));
  };
  const auto refresh = [&](PropPost& p) {
    post::refresh(p.state, pivot_of(p), get(list[p.body], layout::centre_of_mass));
  };
  for (PropPost& p : posts) {
    if (active(p)) refresh(p);
  }
  std::vector<std::size_t> touched;
  post_touches.clear();
  for (std::size_t c = 0; c < cars.size(); ++c) {
    const PostCar& car = cars[c];
    qw::Pose box_pose;
    box_pose[0] = car.box.axes[0];
    box_pose[1] = car.box.axes[1];
    box_pose[2] = car.box.axes[2];
    box_pose[3] = car.box.centre;
    const auto bounds = post::swept_bounds(box_pose, {car.box.half_extents.x, car.box.half_extents.y, car.box.half_extents.z},
                                           {car.displacement.x, car.displacement.y, car.displacement.z});
    const qw::Vec4 previous = car.box.centre - car.displacement;
    for (PropPost& p : posts) {
      if (!active(p)) continue;
      const auto result = post::sweep(p.state, car.box, previous, bounds);
      if (!result) continue;
      if (result->turned == 1) {
        BodyRecord& b = list[p.body];
        const qw::Pose turned = post::turn_body(bodies::pose(b), pivot_of(p), result->axis, result->cosine);
        if (auto placed = post::place(b, turned); !placed) return fail(placed.error().text());
      }
      refresh(p);
      touched.push_back(c);
      const auto id = static_cast<std::size_t>(&p - posts.data());
      if (std::find(post_touches.begin(), post_touches.end(), id) == post_touches.end()) post_touches.push_back(id);
    }
  }
  return touched;
}

}  // namespace quor_tools::dynamic_props
