#include "quor_world/step/grouped_physical_frame.hpp"

#include <algorithm>
#include <utility>

#include "quor_world/body/physical_pose.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/core/stage_timing.hpp"

namespace quor_world::grouped_physical_frame {

namespace {

namespace body = contact_groups::body;
namespace record = contact_groups::record;
using contact_groups::byte_of;
using contact_groups::fixed_side;
using contact_groups::none;
using contact_groups::set_byte;
using stage_timing::Stage;
using stage_timing::Timer;

constexpr std::size_t candidate_byte = 3;
constexpr std::size_t physical_pose_word = 100, published_pose_word = 116, world_inertia_word = 52;
constexpr std::size_t world_inverse_word = 68, inertia_word = 36, inverse_word = 84, angular_word = 132;
constexpr std::size_t linear_word = 136, offset_word = 140, force_word = 144, torque_word = 148;
constexpr std::size_t impulse_word = 152, old_pose_word = 156, pending_word = 224, pending_flag_word = 228;
constexpr std::size_t timer_word = 232, step_flags_word = 259, never_word = 237;

bool is_asleep(const BodyRecord& b) { return b[body::chain] == none; }

// The poses and world tensors of a pose output into their words of the body record.
void store_outputs(BodyRecord& b, const physical_pose::Output& p) {
  store_mat(b, physical_pose_word, p.physical);
  store_mat(b, published_pose_word, p.published);
  store_mat(b, world_inertia_word, p.world_inertia);
  store_mat(b, world_inverse_word, p.world_inverse_inertia);
}

Result<void> predict(BodyRecord& b, float delta) {
  const Pose physical = load_mat(b, physical_pose_word);
  auto predicted = pose::predict(delta, physical, load_vec(b, linear_word), load_vec(b, angular_word));
  if (!predicted) return std::unexpected(predicted.error());
  auto out = physical_pose::publish(*predicted, load_vec(b, offset_word), load_mat(b, inertia_word),
                                    load_mat(b, inverse_word), {});
  if (!out) return std::unexpected(out.error());
  std::copy(b.begin() + physical_pose_word, b.begin() + physical_pose_word + 32, b.begin() + old_pose_word);
  store_outputs(b, *out);
  for (std::size_t w = 216; w < 220; ++w) b[w] = 0;
  return {};
}

bool wake_touched(contact_groups::Input& in, std::uint32_t& candidate_head, std::span<const ContactRecord> records) {
  bool woke = false;
  for (std::uint32_t i : asleep_in(in.bodies, records)) {
    woke = wake_island(in.bodies, in.active_order, in.selector, candidate_head, i) || woke;
  }
  return woke;
}

bool touches_sleeping(const std::vector<BodyRecord>& bodies, const ContactRecord& r) {
  const std::uint32_t a = r[record::body_a];
  const std::uint32_t b = r[record::body_b];
  if (a >= 1 && a <= bodies.size() && is_asleep(bodies[a - 1])) return true;
  return !fixed_side(r) && b >= 1 && b <= bodies.size() && is_asleep(bodies[b - 1]);
}

Result<std::vector<ContactRecord>> ask(GeometryProvider& provider, const std::vector<BodyRecord>& bodies,
                                       std::uint64_t remaining) {
  auto contacts = provider.contacts(bodies, remaining);
  if (!contacts) return std::unexpected(contacts.error());
  if (contacts->size() > remaining) return fail("geometry provider exceeded remaining capacity");
  return contacts;
}

Result<void> check_manager(const Manager& m, const contact_groups::Input& in) {
  const std::size_t n = in.bodies.size();
  bool ok = m.effective.size() == n && m.pairs.size() == n && !m.rows.empty() && m.rows.size() <= max_rows &&
            m.row_capacity <= m.rows.size() && m.row_capacity >= 4 * static_cast<std::uint64_t>(in.records.size()) &&
            m.iterations >= 1 && m.iterations <= 32 && !m.materials.empty() && m.materials.size() <= 8;
  for (const auto& e : m.effective) ok = ok && finite(e.inverse_mass) && finite(e.inverse_inertia);
  for (const auto& p : m.pairs) ok = ok && finite(p.linear) && finite(p.angular);
  for (const auto& b : in.bodies) {
    ok = ok && b[10] == 0 && b[206] == 0 && b[207] == 0 && b[208] == 0;
    for (unsigned k = 0; k < 4; ++k) ok = ok && byte_of(b[step_flags_word], k) <= 1;
    ok = ok && byte_of(b[body::flags], 0) <= 1 && byte_of(b[pending_flag_word], 0) <= 1;
  }
  for (const auto& r : in.records) {
    ok = ok && (r[record::flags] & 0x00FEFF00u) == 0 && byte_of(r[record::shape_rule], 0) == 0;
  }
  if (!ok) return fail("unsupported grouped physical manager");
  return {};
}

struct Island {
  std::vector<std::uint32_t> members;  // 0-based
  std::vector<std::uint32_t> records;  // 0-based, chain order
};

Island gather(const contact_groups::Output& g, std::uint32_t head) {
  Island island;
  const BodyRecord& h = g.bodies[head - 1];
  for (std::uint32_t m = h[body::first_member]; m != 0 && island.members.size() < g.bodies.size();
       m = g.bodies[m - 1][body::next_member]) {
    island.members.push_back(m - 1);
  }
  for (std::uint32_t r = h[body::first_record]; r != 0 && island.records.size() < g.records.size();
       r = g.records[r - 1][record::next]) {
    island.records.push_back(r - 1);
  }
  return island;
}

impact_frame::Body frame_body(const BodyRecord& b) {
  impact_frame::Body f;
  f.pose = load_mat(b, physical_pose_word);
  f.inertia = load_mat(b, inertia_word);
  f.inverse_inertia = load_mat(b, inverse_word);
  f.centre_offset = load_vec(b, offset_word);
  f.sleep_timer = load_f32(b, timer_word);
  f.sleep_linear = load_f32(b, 233);
  f.sleep_angular = load_f32(b, 234);
  f.sleep_force = load_f32(b, 235);
  f.sleep_torque = load_f32(b, 236);
  f.sleep_time = load_f32(b, never_word);
  for (std::size_t k = 0; k < 3; ++k) {
    f.max_angular[k] = load_f32(b, 238 + k);
    f.angular_damping[k] = load_f32(b, 242 + k);
    f.drag_positive[k] = load_f32(b, 246 + k);
    f.drag_negative[k] = load_f32(b, 249 + k);
  }
  f.max_linear = load_f32(b, 241);
  f.linear_damping = load_f32(b, 245);
  f.mass = load_f32(b, 252);
  f.gravity_scale = load_f32(b, 254);
  f.pending_translation = load_vec(b, pending_word);
  f.pending = byte_of(b[pending_flag_word], 0);
  return f;
}

// Step-body flags: word 259 bytes 0-2 are written by the solve (touched, torque and force to be
// applied), byte 3 is the one-sided wall friction setting; word 260 byte 0 allows the torque
// scaling.
impact_step::Body step_body(const BodyRecord& b, const EffectiveMass& e) {
  impact_step::Body s;
  s.effective_inverse_inertia = e.inverse_inertia;
  s.effective_inverse_mass = e.inverse_mass;
  s.inverse_inertia = load_mat(b, world_inverse_word);
  s.force = load_vec(b, force_word);
  s.torque = load_vec(b, torque_word);
  s.contact_impulse = load_vec(b, impulse_word);
  s.inverse_mass = load_f32(b, 253);
  s.position = load_vec(b, body::centre_of_mass);
  s.angular_velocity = load_vec(b, angular_word);
  s.linear_velocity = load_vec(b, linear_word);
  s.touched = byte_of(b[step_flags_word], 0);
  s.has_torque = byte_of(b[step_flags_word], 1);
  s.has_force = byte_of(b[step_flags_word], 2);
  s.wall_guard = byte_of(b[step_flags_word], 3);
  s.torque_scaled = byte_of(b[body::flags], 0);
  return s;
}

contact_rows::Contact solver_contact(const ContactRecord& r, std::span<const Shape> shapes) {
  contact_rows::Contact c;
  const bool fixed = fixed_side(r);
  c.body_a = r[record::index_a];
  c.body_b = fixed ? 0 : r[record::index_b];
  c.two_body = fixed ? 0 : 1;
  c.material_a = r[record::shape_a] != 0 ? shapes[r[record::shape_a] - 1].kind : 2;
  c.material_b = r[record::shape_b] != 0 ? shapes[r[record::shape_b] - 1].kind : 2;
  c.depth = from_bits(r[record::depth]);
  c.limit = from_bits(r[record::limit]);
  c.torque_scaled_a = byte_of(r[record::contact_flags], 0);
  c.torque_scaled_b = byte_of(r[record::contact_flags], 1);
  c.rigid = byte_of(r[record::contact_flags], 2);
  // When the shapes decide and their rule gives no response, the contact still stops the bodies
  // but the position correction leaves it alone.
  c.no_correction = byte_of(r[record::shape_rule], 3) != 0 && byte_of(r[record::flags], 2) == 0 ? 1 : 0;
  c.point = load_vec(r, record::point);
  c.normal = load_vec(r, record::normal);
  return c;
}

impact_frame::Input pack(const contact_groups::Output& g, const Island& island, Manager& m,
                         std::span<const Shape> shapes) {
  impact_frame::Input in;
  impact_step::Input& s = in.step;
  bool touches_world = false;
  for (std::size_t i = 0; i < island.members.size(); ++i) {
    const BodyRecord& b = g.bodies[island.members[i]];
    in.bodies.push_back(frame_body(b));
    s.bodies.push_back(step_body(b, m.effective[i]));
    s.pairs.push_back(m.pairs[i]);
  }
  for (std::uint32_t k : island.records) {
    s.contacts.push_back(solver_contact(g.records[k], shapes));
    touches_world = touches_world || fixed_side(g.records[k]);
  }
  const BodyRecord& head = g.bodies[island.members.front()];
  const std::uint32_t head_link = head[body::island_head];
  for (std::uint32_t j : g.island_joints[head_link - 1]) {
    const contact_groups::WorldJoint& wj = g.joints[j];
    impact_step::IslandJoint ij;
    ij.joint = wj.joint;
    ij.body = wj.joint.index_a;
    if (wj.joint.external == 0) ij.other = wj.joint.index_b;
    ij.anchor = wj.world_body;
    s.joints.island_joints.push_back(std::move(ij));
  }
  if (!s.joints.island_joints.empty()) {
    for (std::uint32_t i : island.members) s.joints.bodies.push_back(g.bodies[i]);
  }
  if (touches_world && m.sleep_reference) {
    impact_frame::Wake wake;
    for (std::uint32_t i : island.members) wake.distances.push_back(load_f32(g.bodies[i], body::wake_distance));
    wake.reference = m.sleep_reference->point;
    wake.scale = m.sleep_reference->scale;
    in.wake = std::move(wake);
  }
  in.correction = m.correction;
  in.gravity = m.gravity;
  s.material_pair = m.material_pair;
  s.materials = m.materials;
  s.rows = std::move(m.rows);
  m.rows.clear();
  s.row_capacity = m.row_capacity;
  s.iterations = m.iterations;
  s.segments = m.segments;
  s.delta = m.delta;
  s.time_scale = m.time_scale;
  s.bias_rate = m.response_rate;
  s.mass_scale = m.mass_scale;
  s.inverse_mass_scale = m.inverse_mass_scale;
  s.default_compliance = m.default_compliance;
  s.default_bias_factor = m.default_bias_factor;
  s.penetration_allowance = m.penetration_allowance;
  s.response_normaliser = m.response_limit;
  s.torque_scale = m.torque_scale;
  s.torque_normal_limit = m.torque_normal_limit;
  s.mixed_material = m.mixed_material;
  return in;
}

struct SleepRequest {
  std::uint32_t status = 0;
  std::vector<std::uint32_t> members;
};

Result<void> store(contact_groups::Output& g, const Island& island, Manager& m, impact_frame::Output& out,
                   std::vector<SleepRequest>& requests) {
  const std::uint32_t status = out.status;
  if (status == impact_frame::rests) {
    for (std::uint32_t i : island.members) {
      if (load_f32(g.bodies[i], never_word) == impact_frame::never) {
        return fail("unsupported grouped physical sleep or capacity status");
      }
    }
  }
  if (status != 0) {
    for (std::uint32_t k : island.records) g.records[k][record::impulse] = 0;
    requests.push_back({status, island.members});
  }
  for (std::size_t i = 0; i < island.members.size(); ++i) {
    BodyRecord& b = g.bodies[island.members[i]];
    const impact_step::Body& s = out.step.bodies[i];
    const impact_frame::Body& f = out.bodies[i];
    store_vec(b, angular_word, s.angular_velocity);
    store_vec(b, linear_word, s.linear_velocity);
    store_vec(b, force_word, s.force);
    store_vec(b, torque_word, s.torque);
    store_vec(b, impulse_word, s.contact_impulse);
    set_byte(b[step_flags_word], 0, s.touched);
    set_byte(b[step_flags_word], 1, s.has_torque);
    set_byte(b[step_flags_word], 2, s.has_force);
    store_f32(b, timer_word, f.sleep_timer);
    store_vec(b, pending_word, f.pending_translation);
    set_byte(b[pending_flag_word], 0, f.pending);
    if (i < out.poses.size() && out.poses[i]) store_outputs(b, *out.poses[i]);
    m.effective[i] = EffectiveMass{s.effective_inverse_mass, s.effective_inverse_inertia};
  }
  if (out.stepped == 1) {
    const std::size_t n = std::min(island.records.size(), out.step.contacts.size());
    for (std::size_t k = 0; k < n; ++k) {
      ContactRecord& r = g.records[island.records[k]];
      r[record::row_count] = k < out.step.contact_rows.size() ? out.step.contact_rows[k].rows : 0;
      r[record::row_one] = k < out.step.contact_rows.size() ? out.step.contact_rows[k].one : 0;
      r[record::impulse] = bits(out.step.contacts[k].limit);
      set_byte(r[record::shape_rule], 0, out.step.contacts[k].group_end);
    }
  }
  g.bodies[island.members.front()][body::sleep_status] = status;
  const std::size_t pairs = std::min(out.step.pairs.size(), island.members.size());
  for (std::size_t i = 0; i < pairs; ++i) m.pairs[i] = out.step.pairs[i];
  m.material_pair = out.step.material_pair;
  m.rows = std::move(out.step.rows);
  m.segments = out.step.segments;
  m.mixed_material = out.step.mixed_material;
  return {};
}

void push_candidate(std::vector<BodyRecord>& bodies, std::uint32_t i, std::uint32_t& head) {
  BodyRecord& b = bodies[i];
  set_byte(b[body::flags], candidate_byte, 1);
  b[body::candidate_next] = head;
  b[body::candidate_previous] = 0;
  if (head != 0) bodies[head - 1][body::candidate_previous] = i + 1;
  head = i + 1;
}

void remove_candidate(std::vector<BodyRecord>& bodies, std::uint32_t i, std::uint32_t& head) {
  BodyRecord& b = bodies[i];
  const std::uint32_t next = b[body::candidate_next];
  const std::uint32_t previous = b[body::candidate_previous];
  if (previous != 0) {
    bodies[previous - 1][body::candidate_next] = next;
  } else if (head == i + 1) {
    head = next;
  }
  if (next != 0) bodies[next - 1][body::candidate_previous] = previous;
  b[body::candidate_next] = 0;
  b[body::candidate_previous] = 0;
  set_byte(b[body::flags], candidate_byte, 0);
}

}  // namespace

std::optional<Mat4> m(const BodyRecord& b, std::size_t at) {
  if (at > b.size() || b.size() - at < 16) return std::nullopt;
  return load_mat(b, at);
}

std::vector<std::uint32_t> chain(std::uint32_t link, std::span<const BodyRecord> bodies, std::size_t next_word) {
  std::vector<std::uint32_t> out;
  std::vector<std::uint8_t> seen(bodies.size(), 0);
  while (link != 0 && link <= bodies.size() && !seen[link - 1] && next_word < bodies[link - 1].size()) {
    seen[link - 1] = 1;
    out.push_back(link - 1);
    link = bodies[link - 1][next_word];
  }
  return out;
}

std::vector<std::uint32_t> asleep_in(std::span<const BodyRecord> bodies, std::span<const ContactRecord> records) {
  std::vector<std::uint32_t> out;
  auto note = [&](std::uint32_t link) {
    if (link < 1 || link > bodies.size() || !is_asleep(bodies[link - 1])) return;
    if (std::find(out.begin(), out.end(), link - 1) == out.end()) out.push_back(link - 1);
  };
  for (const auto& r : records) {
    note(r[record::body_a]);
    if (!fixed_side(r)) note(r[record::body_b]);
  }
  return out;
}

bool wake_island(std::vector<BodyRecord>& bodies, std::vector<std::uint32_t>& active_order, std::uint32_t selector,
                 std::uint32_t& candidate_head, std::uint32_t i) {
  const std::size_t n = bodies.size();
  if (i >= n) return false;
  const BodyRecord& self = bodies[i];
  std::uint32_t head = (self[body::island_flag] & 1u) != 0 ? self[body::island_head] : i + 1;
  if (head < 1 || head > n) head = i + 1;
  std::vector<std::uint32_t> members;
  for (std::uint32_t link = bodies[head - 1][body::first_member]; link >= 1 && link <= n && members.size() < n;
       link = bodies[link - 1][body::next_member]) {
    members.push_back(link - 1);
  }
  if (std::find(members.begin(), members.end(), i) == members.end()) members.push_back(i);
  bool woke = false;
  for (std::uint32_t k : members) {
    BodyRecord& b = bodies[k];
    if (!is_asleep(b)) continue;
    if (std::find(active_order.begin(), active_order.end(), k) != active_order.end()) continue;
    const std::uint32_t old_first = active_order.empty() ? 0 : active_order.front() + 1;
    b[body::active_next] = old_first;
    b[body::active_previous] = 0;
    if (old_first != 0) bodies[old_first - 1][body::active_previous] = k + 1;
    active_order.insert(active_order.begin(), k);
    if (byte_of(b[body::flags], candidate_byte) == 1) remove_candidate(bodies, k, candidate_head);
    for (std::size_t w = angular_word; w < angular_word + 8; ++w) b[w] = 0;
    b[timer_word] = 0;
    b[body::chain] = selector;
    woke = true;
  }
  return woke;
}

void wake(Output& world, std::uint32_t i) {
  contact_groups::Output& g = world.groups;
  const std::uint32_t sel = g.header.selector;
  std::vector<std::uint32_t> woken;
  {
    std::vector<std::uint32_t> order;
    if (!wake_island(g.bodies, order, sel, world.manager.candidate_head, i)) return;
    woken.assign(order.rbegin(), order.rend());  // first woken first
  }
  // The woken bodies form a chain from the last woken to the first; it goes in front of the
  // world's active chain.
  std::uint32_t& head = g.header.heads[sel];
  std::uint32_t& tail = g.header.tails[sel];
  const std::uint32_t first = woken.front() + 1;
  g.bodies[first - 1][body::active_next] = head;
  if (head != 0) {
    g.bodies[head - 1][body::active_previous] = first;
  } else {
    tail = first;
  }
  head = woken.back() + 1;
}

void sleep_body(contact_groups::Output& g, std::uint32_t i) {
  if (i >= g.bodies.size()) return;
  BodyRecord& b = g.bodies[i];
  const std::uint32_t c = b[body::chain];
  if (c > 1) return;
  const std::uint32_t next = b[body::active_next];
  const std::uint32_t previous = b[body::active_previous];
  if (previous != 0) {
    g.bodies[previous - 1][body::active_next] = next;
  } else {
    g.header.heads[c] = next;
  }
  if (next != 0) {
    g.bodies[next - 1][body::active_previous] = previous;
  } else {
    g.header.tails[c] = previous;
  }
  b[body::active_next] = 0;
  b[body::active_previous] = 0;
  b[body::chain] = none;
  for (std::size_t w = angular_word; w < angular_word + 8; ++w) b[w] = 0;
  for (std::size_t w = force_word; w < force_word + 12; ++w) b[w] = 0;
  b[step_flags_word] &= 0xFF000000u;
}

Result<Output> calculate_impl(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                              const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                              Registrations registrations) {
  if (auto r = contact_groups::validate_scope(input, shapes.size(), capacity); !r) return std::unexpected(r.error());
  if (!registrations.empty() && registrations.size() != input.bodies.size()) {
    return fail("deformation registrations differ from owned bodies");
  }
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
  for (auto* r : registrations) {
    if (r != nullptr) {
      seed = r->seed;
      seed_flag = r->seed_flag;
      break;
    }
  }
  if (auto r = check_manager(manager, input); !r) return std::unexpected(r.error());
  const std::uint64_t started = input.records.size();

  Result<contact_groups::Output> grouped = [&]() -> Result<contact_groups::Output> {
    Timer timer(Stage::Islands);
    if (capacity) {
      return contact_groups::calculate_carried_owned(std::move(input), shapes, *capacity, taken,
                                                     manager.candidate_head);
    }
    return contact_groups::calculate_with_geometry(input, shapes, taken);
  }();
  if (!grouped) return std::unexpected(grouped.error());
  contact_groups::Output& g = *grouped;

  std::vector<Summary> summaries;
  std::vector<SleepRequest> requests;
  for (std::uint32_t head = g.header.last_island; head != 0; head = g.bodies[head - 1][body::solve_previous]) {
    Island island;
    impact_frame::Input frame_input;
    {
      Timer timer(Stage::IslandPack);
      island = gather(g, head);
      frame_input = pack(g, island, manager, shapes);
    }
    bool deforming = false;
    if (!registrations.empty()) {
      for (std::uint32_t i : island.members) deforming = deforming || registrations[i] != nullptr;
    }
    Result<impact_frame::Output> solved = fail("body deformation is not built");
    {
      Timer timer(Stage::IslandFrame);
      if (!deforming) {
        Timer kind(Stage::FramePlain);
        solved = impact_frame::calculate_owned(std::move(frame_input));
      } else if (island.members.size() == 1) {
        Timer kind(Stage::FrameCar);
        deformation_world::Registration& reg = *registrations[island.members.front()];
        reg.seed = seed;
        std::vector<ContactRecord> records;
        for (std::uint32_t k : island.records) records.push_back(g.records[k]);
        std::vector<impact_step::CompactRow> rows = std::move(frame_input.step.rows);
        auto r = deformation_world::calculate_group(frame_input, g.bodies[island.members.front()], records, shapes,
                                                    reg, std::move(rows));
        if (!r) return std::unexpected(r.error());
        seed = reg.seed;
        for (std::size_t k = 0; k < std::min(records.size(), r->records.size()); ++k) {
          g.records[island.records[k]] = r->records[k];
          g.records[island.records[k]][record::body_a] = island.members.front() + 1;
        }
        solved = std::move(r->frame);
      } else {
        Timer kind(Stage::FrameGroup);
        stage_timing::record_group_contacts(island.records.size());
        std::vector<BodyRecord> members;
        std::vector<deformation_world::Registration*> regs;
        for (std::uint32_t i : island.members) {
          members.push_back(g.bodies[i]);
          regs.push_back(registrations[i]);
        }
        std::vector<ContactRecord> records;
        for (std::uint32_t k : island.records) records.push_back(g.records[k]);
        std::vector<impact_step::CompactRow> rows = std::move(frame_input.step.rows);
        auto r = deformation_world::calculate_multi_group(frame_input, members, records, shapes, regs, seed,
                                                          std::move(rows));
        if (!r) return std::unexpected(r.error());
        seed = r->seed;
        seed_flag = r->seed_flag;
        for (std::size_t k = 0; k < std::min(records.size(), r->records.size()); ++k) {
          g.records[island.records[k]] = r->records[k];
        }
        solved = std::move(r->frame);
      }
    }
    if (!solved) return std::unexpected(solved.error());
    {
      Timer timer(Stage::IslandStore);
      if (auto r = store(g, island, manager, *solved, requests); !r) return std::unexpected(r.error());
    }
    summaries.push_back({head, static_cast<std::uint32_t>(island.members.size()),
                         static_cast<std::uint32_t>(island.records.size()), solved->stepped,
                         solved->correction_flag});
  }

  for (const auto& request : requests) {
    for (std::uint32_t i : request.members) {
      if (request.status == impact_frame::rests) {
        sleep_body(g, i);
      } else if (g.bodies[i][body::chain] <= 1) {
        sleep_body(g, i);
        push_candidate(g.bodies, i, manager.candidate_head);
      }
    }
  }
  for (auto* r : registrations) {
    if (r != nullptr) {
      r->seed = seed;
      r->seed_flag = seed_flag;
    }
  }
  Output out;
  out.manager = std::move(manager);
  out.groups = std::move(g);
  out.summaries = std::move(summaries);
  out.frame_records = started;
  return out;
}

Result<Output> tick(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                    const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                    GeometryProvider* provider, Registrations registrations, std::optional<std::uint64_t> prefix) {
  if (auto r = contact_groups::validate_scope(input, shapes.size(), capacity, false); !r) {
    return std::unexpected(r.error());
  }
  if (!positive(manager.delta) || manager.delta > 0.25f) return fail("invalid grouped tick delta");
  const float delta = manager.delta;

  if (manager.sleep_reference) {
    const SleepReference ref = *manager.sleep_reference;
    std::uint32_t link = manager.candidate_head;
    std::size_t guard = 0;
    while (link != 0 && link <= input.bodies.size() && guard++ <= 2 * input.bodies.size() + 2) {
      BodyRecord& b = input.bodies[link - 1];
      const std::uint32_t next = b[body::candidate_next];
      const bool near = byte_of(b[body::flags], candidate_byte) == 1 && is_asleep(b) &&
                        (ref.scale * ref.scale) * length_squared(ref.point - load_vec(b, body::centre_of_mass)) <=
                            load_f32(b, body::wake_distance);
      if (!near) {
        link = next;
        continue;
      }
      wake_island(input.bodies, input.active_order, input.selector, manager.candidate_head, link - 1);
      const bool next_woken = next != 0 && byte_of(input.bodies[next - 1][body::flags], candidate_byte) == 0;
      link = next_woken ? manager.candidate_head : next;
    }
  }

  std::vector<std::uint32_t> predecessor(input.bodies.size(), 0);
  for (std::size_t k = 1; k < input.active_order.size(); ++k) {
    predecessor[input.active_order[k]] = input.active_order[k - 1] + 1;
  }
  {
    Timer timer(Stage::Predict);
    for (std::size_t k = input.active_order.size(); k-- > 0;) {
      if (auto r = predict(input.bodies[input.active_order[k]], delta); !r) return std::unexpected(r.error());
    }
  }

  if (provider != nullptr) {
    if (!capacity) return fail("geometry provider requires retained capacity");
    if (capacity->capacity < input.records.size()) return fail("invalid geometry capacity");
    const std::uint64_t remaining = capacity->capacity - input.records.size();
    auto found = ask(*provider, input.bodies, remaining);
    if (!found) return std::unexpected(found.error());
    if (wake_touched(input, manager.candidate_head, *found)) {
      found = ask(*provider, input.bodies, remaining);
      if (!found) return std::unexpected(found.error());
      std::erase_if(*found, [&](const ContactRecord& r) { return touches_sleeping(input.bodies, r); });
    }
    input.records.insert(input.records.end(), found->begin(), found->end());
  }
  const std::size_t carried = static_cast<std::size_t>(std::min<std::uint64_t>(taken, input.records.size()));
  wake_touched(input, manager.candidate_head, std::span<const ContactRecord>(input.records.data(), carried));

  auto out = calculate_impl(std::move(input), std::move(manager), shapes, capacity, prefix.value_or(taken),
                            registrations);
  if (!out) return out;
  for (std::size_t i = 0; i < out->groups.bodies.size(); ++i) {
    out->groups.bodies[i][body::predecessor] = predecessor[i];
  }
  return out;
}

Result<Output> calculate_tick_carried(const contact_groups::Input& input, const Manager& manager,
                                      std::span<const Shape> shapes, const contact_groups::Capacity& capacity,
                                      std::uint64_t prefix) {
  if (input.records.size() < prefix) return fail("invalid external contact prefix");
  return tick(input, manager, shapes, capacity, prefix, nullptr, {});
}

}  // namespace quor_world::grouped_physical_frame
