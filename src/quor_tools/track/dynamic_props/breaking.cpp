// Breaking props: impacts on a prop's boxes found after the world's advance become pending
// breaks; applying one switches the prop's boxes, spawns its pieces and builds its joints, and
// breaks or re-joins the props linked to it.

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/body/joint_template.hpp"

namespace quor_tools::dynamic_props {

namespace {

namespace qw = quor_world;
namespace layout = quor_world::body_record;
namespace record = quor_world::contact_record;
using qw::word_record::get;
using qw::word_record::set;

// A break is taken when the box's threshold is within this factor of the contact's impulse.
constexpr float threshold_tolerance = 1.01f;

bool world_joint_broken(const qw::contact_groups::WorldJoint& j) { return j.joint.broken != 0 || j.disabled != 0; }

// The body of piece `piece` of breakable `breakable`, the first spawned.
std::optional<std::size_t> piece_body_of(const std::vector<Piece>& pieces, std::size_t breakable, std::size_t piece) {
  for (const Piece& p : pieces) {
    if (p.breakable == breakable && p.piece == piece) return p.body;
  }
  return std::nullopt;
}

bool uses(const JointSpec& t, std::size_t piece) { return t.piece_a == piece || t.piece_b == piece; }

}  // namespace

void PropWorld::detect(std::span<const ContactRecord> records, std::span<const Impact> impacts,
                       std::span<const BodyRecord> bodies) {
  for (const Impact& p : impacts) {
    if (p.record >= records.size()) continue;
    const ContactRecord& r = records[p.record];
    // A record reused since the impact was taken no longer names it.
    if (identity_of(r) != p.identity) continue;
    const auto owner = box_owner->find(p.box);
    if (owner == box_owner->end()) continue;
    const std::size_t b = owner->second;
    const Breakable& breakable = catalog->breakables[b];
    const auto at = std::find(breakable.intact_boxes.begin(), breakable.intact_boxes.end(), p.box);
    const std::size_t j = static_cast<std::size_t>(at - breakable.intact_boxes.begin());
    if (at == breakable.intact_boxes.end() || j >= breakable.thresholds.size()) continue;
    if (broken[b] || std::any_of(pending.begin(), pending.end(), [b](const PendingBreak& q) { return q.breakable == b; })) {
      continue;
    }
    const auto [threshold, factor] = breakable.thresholds[j];
    // The solve reports a contact's impulse in its island's mass-normalised units (scaled by the
    // heaviest member's inverse mass) while the record's limit, the threshold, bounds it in
    // newton-seconds: compared as reported, a contact held at its limit would stay below the
    // threshold whenever the island weighs more than a kilogram, and no car could break a prop.
    // The impulse is taken back to newton-seconds first.
    const float impulse = get(r, record::impulse) / bodies::mass_scale(bodies, p.body);
    if (threshold <= threshold_tolerance * impulse) {
      const Vec4 v = p.body < bodies.size() ? bodies::velocity(bodies[p.body]) : Vec4{};
      const Vec4 n = get(r, record::normal);
      const float along = n.x * v.x + n.y * v.y + n.z * v.z;
      pending.push_back({n * factor * along, b, impulse});
    }
  }
}

Result<std::vector<std::uint32_t>> PropWorld::after_advance(World& world, std::vector<Collider>& colliders,
                                                            std::span<const ContactRecord> records,
                                                            std::span<const Impact> impacts, const track::Track& track,
                                                            bool parallel, std::size_t tick) {
  detect(records, impacts, world.groups.bodies);
  hold_lost(world.groups.bodies, track.bounds().first[1]);
  QUOR_TRY(lift_sunk(track, world.groups.bodies, parallel));
  return apply(world, colliders, tick);
}

Result<std::vector<std::uint32_t>> PropWorld::apply(World& world, std::vector<Collider>& colliders, std::size_t tick) {
  for (PropJoint& j : joints) {
    j.released = j.world_joint >= world.groups.joints.size() || world_joint_broken(world.groups.joints[j.world_joint]);
  }
  if (pending.empty()) return std::vector<std::uint32_t>{};
  if (!base_contact_capacity) base_contact_capacity = world.groups.records.size();
  BreakContext context{world, colliders, {}, tick};
  const std::vector<PendingBreak> taken = std::exchange(pending, {});
  for (const PendingBreak& p : taken) {
    if (broken[p.breakable]) continue;
    QUOR_TRY(const auto broke, break_entity(context, p.breakable, p.velocity, p.impulse));
    if (broke) {
      QUOR_TRY(follow_links(context, p.breakable, true));
    }
  }
  grow_capacities(world);
  return std::move(context.boxes);
}

Result<bool> PropWorld::break_entity(BreakContext& context, std::size_t b, const Vec4& velocity, float impulse) {
  const Breakable& breakable = catalog->breakables[b];
  const std::size_t adds = breakable.pieces.size() +
                           static_cast<std::size_t>(std::count(breakable.deferred.begin(), breakable.deferred.end(), true));
  // Refused breaks are dropped: the prop stays whole and is not retried.
  if (adds + context.world.groups.bodies.size() > max_bodies) return false;
  context.boxes.insert(context.boxes.end(), breakable.intact_boxes.begin(), breakable.intact_boxes.end());
  context.boxes.insert(context.boxes.end(), breakable.broken_boxes.begin(), breakable.broken_boxes.end());
  for (std::size_t k = 0; k < breakable.pieces.size(); ++k) {
    if (k < breakable.deferred.size() && breakable.deferred[k]) {
      deferred_pieces.insert({b, k});
      continue;
    }
    QUOR_TRY(spawn(context.world, context.colliders, b, k, velocity));
  }
  broken[b] = true;
  for (std::size_t j = 0; j < breakable.joints.size(); ++j) {
    QUOR_TRY(make_joint(context, b, j));
  }
  events.push_back({breakable.name, b, context.tick, impulse});
  return true;
}

void PropWorld::release(World& world, PropJoint& joint) const {
  auto& list = world.groups.bodies;
  if (joint.body_a < list.size()) {
    if (bodies::asleep(list[joint.body_a])) {
      qw::grouped_physical_frame::wake(world, static_cast<std::uint32_t>(joint.body_a));
    } else {
      set(list[joint.body_a], layout::sleep_timer, 0.0f);
    }
  }
  if (joint.body_b && *joint.body_b < list.size() && !bodies::asleep(list[*joint.body_b])) {
    set(list[*joint.body_b], layout::sleep_timer, 0.0f);
  }
  joint.released = true;
  if (joint.world_joint < world.groups.joints.size()) {
    auto& w = world.groups.joints[joint.world_joint];
    w.joint.broken = 1;
    w.disabled = 1;
  }
}

Result<void> PropWorld::make_joint(BreakContext& context, std::size_t b, std::size_t j) {
  const Breakable& breakable = catalog->breakables[b];
  const JointSpec& t = breakable.joints[j];
  const auto a = piece_body_of(pieces, b, t.piece_a);
  if (!a) return {};

  std::optional<std::size_t> other;
  if (t.piece_b) {
    other = piece_body_of(pieces, b, *t.piece_b);
  } else if (t.link) {
    // The latest link of that number whose target has broken.
    const Link* link = nullptr;
    for (auto it = breakable.links.rbegin(); it != breakable.links.rend(); ++it) {
      if (it->number == *t.link && broken[it->breakable]) {
        link = &*it;
        break;
      }
    }
    if (link != nullptr) {
      const std::size_t target = link->breakable;
      const std::size_t piece = link->piece;
      if (deferred_pieces.erase({target, piece}) == 0) {
        other = piece_body_of(pieces, target, piece);
        if (!other) return fail("link target piece missing");
      } else {
        // The target's piece comes in now: the joints of the target that use it let go, the
        // piece is spawned at rest, and the target's joints between it and its other pieces that
        // were not released before are made again.
        const Breakable& target_breakable = catalog->breakables[target];
        std::vector<std::pair<std::size_t, bool>> noted;  // (template, released before)
        for (PropJoint& pj : joints) {
          if (pj.breakable != target || !uses(target_breakable.joints[pj.joint_template], piece)) continue;
          noted.emplace_back(pj.joint_template, pj.released);
          if (!pj.released) release(context.world, pj);
        }
        QUOR_TRY(const auto spawned, spawn(context.world, context.colliders, target, piece, Vec4{}));
        for (std::size_t k = 0; k < target_breakable.joints.size(); ++k) {
          const JointSpec& tk = target_breakable.joints[k];
          if (!uses(tk, piece) || !tk.piece_b) continue;
          // The template's latest joint decides.
          const auto last = std::find_if(noted.rbegin(), noted.rend(), [k](const auto& n) { return n.first == k; });
          if (last != noted.rend() && last->second) continue;
          QUOR_TRY(make_joint(context, target, k));
        }
        other = spawned;
      }
    }
  }

  auto& list = context.world.groups.bodies;
  if (t.ignore_track) {
    bodies::ignore_track(list[*a]);
    if (other) bodies::ignore_track(list[*other]);
  } else if (other && bodies::asleep(list[*a]) != bodies::asleep(list[*other])) {
    const std::size_t sleeper = bodies::asleep(list[*a]) ? *a : *other;
    qw::grouped_physical_frame::wake(context.world, static_cast<std::uint32_t>(sleeper));
  }

  const auto [rotation, scale] = split_scale(breakable.placement);
  const bool to_world = !other.has_value();
  const qw::joint::Descriptor descriptor =
      qw::joint_template::descriptor(t.request, bodies::mat4(rotation), scale, to_world ? 1u : 0u);
  const std::size_t index = context.world.groups.joints.size();
  qw::contact_groups::WorldJoint world_joint;
  qw::joint::construct(world_joint.joint, descriptor,
                       {&list[*a], other ? &list[*other] : nullptr, other.has_value()},
                       static_cast<std::uint32_t>(index));
  world_joint.body_a = static_cast<std::uint32_t>(*a + 1);
  world_joint.body_b = other ? static_cast<std::uint32_t>(*other + 1) : 0;

  if (std::find(breakable.posts.begin(), breakable.posts.end(), j) != breakable.posts.end() && posts.size() < max_posts) {
    posts.push_back({b, joints.size(), *a, {}});
  }
  joints.push_back({other, b, j, index, *a, t.exclude_connected, false});
  context.world.groups.joints.push_back(std::move(world_joint));
  return {};
}

Result<void> PropWorld::follow_links(BreakContext& context, std::size_t b, bool cascade) {
  const auto& breakables = catalog->breakables;
  for (std::size_t k = breakables.size(); k-- > 0;) {
    const Breakable& source = breakables[k];
    for (auto link = source.links.rbegin(); link != source.links.rend(); ++link) {
      if (link->breakable != b) continue;
      for (std::size_t j = 0; j < source.joints.size(); ++j) {
        if (source.joints[j].link != link->number) continue;
        if (!broken[k]) {
          if (!cascade) continue;
          QUOR_TRY(const auto broke, break_entity(context, k, Vec4{}, 0.0f));
          if (broke) {
            QUOR_TRY(follow_links(context, k, false));
          }
          continue;
        }
        // Broken already: its joint of this template lets go of what it held and holds to this
        // prop's pieces (or the world) instead.
        for (std::size_t n = joints.size(); n-- > 0;) {
          if (joints[n].breakable != k || joints[n].joint_template != j) continue;
          if (!joints[n].released) {
            release(context.world, joints[n]);
            QUOR_TRY(make_joint(context, k, j));
          }
          break;
        }
      }
    }
  }
  if (!cascade) return {};
  const Breakable& own = breakables[b];
  for (auto link = own.links.rbegin(); link != own.links.rend(); ++link) {
    const bool held = std::any_of(own.joints.begin(), own.joints.end(),
                                  [&](const JointSpec& t) { return t.link == link->number; });
    if (!held || broken[link->breakable]) continue;
    QUOR_TRY(const auto broke, break_entity(context, link->breakable, Vec4{}, 0.0f));
    if (broke) {
      QUOR_TRY(follow_links(context, link->breakable, false));
    }
  }
  return {};
}

}  // namespace quor_tools::dynamic_props
