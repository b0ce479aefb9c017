#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <memory>
#include <vector>

#include "box_world.hpp"
#include "quor_world/solver/physical_response.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"
#include "ratio.hpp"

// The world advance beside a mature physics engine on the same scenes, in one process and one
// run: "x_bullet" is quor's advances per second over Bullet's steps per second (above 1, quor
// is faster). Built only when CMake finds Bullet (Debian's libbullet-dev).
//
// The scenes are as equal as the two engines allow: 1, 20 or 200 boxes of 1 m and 1 kg on a
// 2 m grid on the ground y = 0, friction 0.8, gravity 9.81, one step of 1/60 s with 16 solver
// iterations, no sleeping. "Resting" boxes sit 1 cm into the plane; "falling" ones start at
// rest height moving at 3 m/s along x and 0.5 m/s down. Where they still differ:
// - Contacts: quor's ground answers four corner contacts per box from the test plane; Bullet
//   generates its own manifold through its broad phase and its collision algorithm, which
//   quor's benchmark does not pay for. Bullet's ground is either its static plane, against
//   which a box put back every step keeps about one point, or a static box whose top face is
//   the plane ("_box_ground"), against which it keeps four as quor does. Every row prints both
//   engines' contact points of a step ("quor_points", "bullet_points"), so the ratio is read
//   against the work each did.
// - Warm starting: each quor advance starts from the same record and carries no impulses
//   from an earlier advance; Bullet's persistent manifolds keep last step's impulses, so its
//   solver starts warm.
// - State: quor's advance is a function of the world, so each iteration solves the same
//   state; Bullet steps in place, so each iteration first puts every box back where it began
//   (about 100 ns a box, inside Bullet's time). The "in_place" runs advance quor's world the way
//   a race loop does, consuming it, and likewise put it back first (its bodies, chain heads and
//   per-body solver state, inside quor's time); the copy of the world a read-only advance makes,
//   most of it the row table, is what separates them.
// - Rows: quor solves four normal and their friction rows per box in its velocity pass, then
//   its position correction; Bullet solves four normal and two friction rows per contact point
//   and its split-impulse position pass only for penetrations over its threshold.
// - Passes: Bullet is held to all 16 passes, as quor's pass count is fixed. Left at its default
//   least-squares residual threshold of 0, it may end its passes once their residual falls to
//   that, which its warm-started boxes reach: its step then took about a sixth less time here
//   (x_bullet 0.79 against 0.96 at 200 resting boxes, one run), so the two did unequal work.
namespace {

using namespace quor_world;

constexpr float delta = 1.0f / 60.0f;

struct Start {
  float x, y, z;
  float vx, vy;
};

std::vector<Start> starts(std::int64_t count, bool falling) {
  std::vector<Start> out;
  for (std::int64_t i = 0; i < count; ++i) {
    const float x = 2.0f * static_cast<float>(i % 20);
    const float z = 2.0f * static_cast<float>(i / 20);
    out.push_back(falling ? Start{x, 0.5f, z, 3.0f, -0.5f} : Start{x, 0.49f, z, 0.0f, 0.0f});
  }
  return out;
}

physical_world::World quor_scene(const std::vector<Start>& boxes) {
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    test::BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{boxes[i].x, boxes[i].y, boxes[i].z, 1.0f};
    s.linear_velocity = Vec4{boxes[i].vx, boxes[i].vy, 0.0f, 0.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
  }
  return test::world_of(std::move(bodies), 4 * boxes.size() + 4);
}

enum class Ground { plane, box };

class BulletScene {
 public:
  BulletScene(const std::vector<Start>& boxes, Ground ground)
      : dispatcher_(&configuration_), world_(&dispatcher_, &broadphase_, &solver_, &configuration_), box_(btVector3(0.5f, 0.5f, 0.5f)),
        plane_(btVector3(0.0f, 1.0f, 0.0f), 0.0f), slab_(btVector3(1000.0f, 1.0f, 1000.0f)) {
    world_.setGravity(btVector3(0.0f, -9.81f, 0.0f));
    world_.getSolverInfo().m_numIterations = 16;
    world_.getSolverInfo().m_leastSquaresResidualThreshold = -1.0f;  // every pass runs (above)
    if (ground == Ground::plane) {
      ground_ = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &plane_));
    } else {
      // A 2 m thick slab whose top face is y = 0.
      ground_ = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &slab_));
      ground_->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0.0f, -1.0f, 0.0f)));
    }
    ground_->setFriction(0.8f);
    world_.addRigidBody(ground_.get());
    btVector3 inertia;
    box_.calculateLocalInertia(1.0f, inertia);
    for (const Start& s : boxes) {
      btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &box_, inertia);
      info.m_friction = 0.8f;
      auto body = std::make_unique<btRigidBody>(info);
      body->setActivationState(DISABLE_DEACTIVATION);
      world_.addRigidBody(body.get());
      bodies_.push_back(std::move(body));
      starts_.push_back(s);
    }
    reset();
  }
  BulletScene(const BulletScene&) = delete;
  BulletScene& operator=(const BulletScene&) = delete;
  ~BulletScene() {
    for (auto& body : bodies_) world_.removeRigidBody(body.get());
    world_.removeRigidBody(ground_.get());
  }

  void step() {
    reset();
    world_.stepSimulation(delta, 0);
  }

  // The contact points of the last step's manifolds.
  std::size_t points() {
    std::size_t total = 0;
    for (int i = 0; i < dispatcher_.getNumManifolds(); ++i) {
      total += static_cast<std::size_t>(dispatcher_.getManifoldByIndexInternal(i)->getNumContacts());
    }
    return total;
  }

 private:
  void reset() {
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      const Start& s = starts_[i];
      bodies_[i]->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(s.x, s.y, s.z)));
      bodies_[i]->setLinearVelocity(btVector3(s.vx, s.vy, 0.0f));
      bodies_[i]->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    }
  }

  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_;
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_;
  btBoxShape box_;
  btStaticPlaneShape plane_;
  btBoxShape slab_;
  std::unique_ptr<btRigidBody> ground_;
  std::vector<std::unique_ptr<btRigidBody>> bodies_;
  std::vector<Start> starts_;
};

// `in_place`: the world is consumed and carried from advance to advance, put back first;
// otherwise every advance reads the same world and makes its own.
void against_bullet(benchmark::State& state, bool falling, bool in_place, Ground ground_shape = Ground::plane) {
  const std::vector<Start> boxes = starts(state.range(0), falling);
  const physical_world::World start = quor_scene(boxes);
  physical_world::World world = start;
  test::GroundPlane ground;
  BulletScene bullet(boxes, ground_shape);
  bool failed = false;
  std::uint64_t quor_points = 0;
  const quor_bench::Totals totals = quor_bench::time_against(
      state,
      [&] {
        if (in_place) {
          quor_bench::put_back(world, start);
          auto next = physical_world::advance_counted(std::move(world), std::nullopt, 0, {}, 0, &ground, {});
          if (next) {
            quor_points = next->count;
            world = std::move(next->world);
          } else {
            failed = true;
            world = start;
          }
        } else {
          auto next =
              physical_world::advance_with_geometry_provider_counted(start, start.groups.records, 0, {}, &ground);
          if (next) {
            quor_points = next->count;
          } else {
            failed = true;
          }
          benchmark::DoNotOptimize(next);
        }
        ground.remaining.clear();  // the test plane notes every call; keep it from growing
        benchmark::DoNotOptimize(world.groups.bodies.data());
      },
      [&] { bullet.step(); });
  if (failed) state.SkipWithError("the advance failed");
  state.counters["advances/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_bullet"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
  state.counters["quor_points"] = static_cast<double>(quor_points);
  state.counters["bullet_points"] = static_cast<double>(bullet.points());
}

// The row kernel beside Bullet's row loop, on the rows of boxes resting on the plane: per box
// four normal rows on its corners and three friction rows bounded by the last normal impulse,
// 16 passes. quor runs each box's island by itself, as its world solves an island with none
// beside it ("row_kernel"), or sixteen islands side by side, as its world runs the islands it
// has prepared ("row_kernel_side_by_side"); Bullet runs every row of the scene per pass, as its
// solver does, each row coupling the box with the static ground's solver body. The rows' numbers are alike, not equal: the work is the same for any finite rows.
class KernelRows {
 public:
  explicit KernelRows(std::size_t boxes) : boxes_(boxes), rows_(7 * boxes), velocities_(1) {
    for (std::size_t b = 0; b < boxes; ++b) {
      for (std::size_t k = 0; k < 7; ++k) rows_[7 * b + k] = row(k);
    }
    for (std::size_t k = 4; k < 7; ++k) references_[k] = 3;
  }

  void operator()() {
    for (std::size_t b = 0; b < boxes_; ++b) {
      velocities_[0] = {};
      auto done = physical_response::iterate_checked(std::span(rows_).subspan(7 * b, 7), ends_, references_,
                                                     velocities_, 16);
      benchmark::DoNotOptimize(done);
    }
    benchmark::DoNotOptimize(rows_.data());
  }

  // The islands sixteen at a time side by side, as the world runs the islands it has prepared.
  void side_by_side() {
    constexpr std::size_t group = 16;
    lanes_.resize(boxes_);
    lane_velocities_.resize(boxes_);
    for (std::size_t first = 0; first < boxes_; first += group) {
      const std::size_t count = std::min(group, boxes_ - first);
      for (std::size_t b = first; b < first + count; ++b) {
        lane_velocities_[b] = {};
        lanes_[b] = physical_response::Lane{std::span(rows_).subspan(7 * b, 7), ends_, references_,
                                            std::span(&lane_velocities_[b], 1), {}};
      }
      physical_response::iterate_side_by_side(std::span(lanes_).subspan(first, count), 16, saved_);
    }
    benchmark::DoNotOptimize(lanes_.data());
    benchmark::DoNotOptimize(rows_.data());
  }

 private:
  static physical_response::Row row(std::size_t k) {
    physical_response::Row r;
    const float x = (k & 1) != 0 ? 0.5f : -0.5f;
    const float z = (k & 2) != 0 ? 0.5f : -0.5f;
    if (k < 4) {
      r.a.jacobian = {0.0f, 1.0f, 0.0f, 0.0f, z, 0.0f, -x, 0.0f};
      r.lower = 0.0f;
      r.upper = 3.4028235e38f;
      r.target = 0.16f;
    } else {
      r.a.jacobian = {k == 4 ? 1.0f : 0.0f, 0.0f, k == 5 ? 1.0f : 0.0f, 0.0f, 0.0f, k == 6 ? 1.0f : 0.0f, 0.0f, 0.0f};
      r.lower = -0.8f;
      r.upper = 0.8f;
    }
    for (std::size_t i = 0; i < 8; ++i) r.a.response[i] = r.a.jacobian[i] * (i < 4 ? 0.25f : 1.5f);
    r.batch_length = k == 0 ? 4 : (k == 4 ? 3 : 0);
    r.scale = 1.0f;
    r.softness = 0.01f;
    return r;
  }

  std::size_t boxes_;
  std::vector<physical_response::Row> rows_;
  std::vector<physical_response::VelocityPair> velocities_;
  std::array<physical_response::Reference, 7> references_{};
  physical_response::SegmentEnds ends_{0, 4, 4, 7};
  std::vector<physical_response::Lane> lanes_;
  std::vector<physical_response::VelocityPair> lane_velocities_;
  physical_response::LaneScratch saved_;
};

class BulletRows {
 public:
  explicit BulletRows(std::size_t boxes) : bodies_(boxes + 1), normals_(4 * boxes), frictions_(3 * boxes) {
    generic_ = solver_.getActiveConstraintRowSolverGeneric();
    lower_limit_ = solver_.getActiveConstraintRowSolverLowerLimit();
    for (std::size_t b = 0; b <= boxes; ++b) {
      btSolverBody& body = bodies_[b];
      const btScalar inverse = b < boxes ? 1.0f : 0.0f;
      body.m_worldTransform.setIdentity();
      body.m_invMass = btVector3(inverse, inverse, inverse);
      body.m_linearFactor = btVector3(1.0f, 1.0f, 1.0f);
      body.m_angularFactor = btVector3(1.0f, 1.0f, 1.0f);
      for (btVector3* v : {&body.m_deltaLinearVelocity, &body.m_deltaAngularVelocity, &body.m_pushVelocity,
                           &body.m_turnVelocity, &body.m_linearVelocity, &body.m_angularVelocity,
                           &body.m_externalForceImpulse, &body.m_externalTorqueImpulse}) {
        v->setZero();
      }
      body.m_originalBody = nullptr;
    }
    for (std::size_t b = 0; b < boxes; ++b) {
      for (std::size_t k = 0; k < 4; ++k) {
        const btVector3 arm((k & 1) != 0 ? 0.5f : -0.5f, -0.5f, (k & 2) != 0 ? 0.5f : -0.5f);
        normals_[4 * b + k] = constraint(btVector3(0.0f, 1.0f, 0.0f), arm, b, boxes, 0.0f, 1e10f);
      }
      for (std::size_t k = 0; k < 3; ++k) {
        const btVector3 axis(k == 0 ? 1.0f : 0.0f, 0.0f, k == 1 ? 1.0f : 0.0f);
        frictions_[3 * b + k] = constraint(axis, btVector3(0.0f, -0.5f, 0.0f), b, boxes, -0.8f, 0.8f);
      }
    }
  }

  void operator()() {
    const std::size_t boxes = bodies_.size() - 1;
    for (int pass = 0; pass < 16; ++pass) {
      for (std::size_t i = 0; i < normals_.size(); ++i) {
        lower_limit_(bodies_[i / 4], bodies_[boxes], normals_[i]);
      }
      for (std::size_t i = 0; i < frictions_.size(); ++i) {
        btSolverConstraint& c = frictions_[i];
        const btScalar total = normals_[4 * (i / 3) + 3].m_appliedImpulse;
        c.m_lowerLimit = -(c.m_friction * total);
        c.m_upperLimit = c.m_friction * total;
        generic_(bodies_[i / 3], bodies_[boxes], c);
      }
    }
    benchmark::DoNotOptimize(bodies_.data());
  }

 private:
  static btSolverConstraint constraint(const btVector3& normal, const btVector3& arm, std::size_t body,
                                       std::size_t ground, btScalar lower, btScalar upper) {
    btSolverConstraint c;
    std::memset(static_cast<void*>(&c), 0, sizeof(c));
    c.m_contactNormal1 = normal;
    c.m_relpos1CrossNormal = arm.cross(normal);
    c.m_angularComponentA = c.m_relpos1CrossNormal * 6.0f;
    c.m_contactNormal2 = -normal;
    c.m_relpos2CrossNormal.setZero();
    c.m_angularComponentB.setZero();
    c.m_jacDiagABInv = 1.0f / (1.0f + c.m_relpos1CrossNormal.dot(c.m_angularComponentA));
    c.m_rhs = 0.16f;
    c.m_friction = 0.8f;
    c.m_lowerLimit = lower;
    c.m_upperLimit = upper;
    c.m_solverBodyIdA = static_cast<int>(body);
    c.m_solverBodyIdB = static_cast<int>(ground);
    return c;
  }

  btSequentialImpulseConstraintSolver solver_;
  btSingleConstraintRowSolver generic_ = nullptr;
  btSingleConstraintRowSolver lower_limit_ = nullptr;
  std::vector<btSolverBody> bodies_;
  std::vector<btSolverConstraint> normals_;
  std::vector<btSolverConstraint> frictions_;
};

void row_kernel(benchmark::State& state) {
  const auto boxes = static_cast<std::size_t>(state.range(0));
  KernelRows quor(boxes);
  BulletRows bullet(boxes);
  const quor_bench::Totals totals = quor_bench::time_against(state, quor, bullet);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 7.0 * 16.0 * static_cast<double>(boxes),
                         benchmark::Counter::kIsRate);
  state.counters["x_bullet"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

// The same rows, the islands run side by side as the world runs them.
void row_kernel_side_by_side(benchmark::State& state) {
  const auto boxes = static_cast<std::size_t>(state.range(0));
  KernelRows quor(boxes);
  BulletRows bullet(boxes);
  const quor_bench::Totals totals = quor_bench::time_against(state, [&] { quor.side_by_side(); }, bullet);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 7.0 * 16.0 * static_cast<double>(boxes),
                         benchmark::Counter::kIsRate);
  state.counters["x_bullet"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

void resting(benchmark::State& state) { against_bullet(state, false, false); }
void falling(benchmark::State& state) { against_bullet(state, true, false); }
void resting_in_place(benchmark::State& state) { against_bullet(state, false, true); }
void falling_in_place(benchmark::State& state) { against_bullet(state, true, true); }
void resting_box_ground(benchmark::State& state) { against_bullet(state, false, false, Ground::box); }
void falling_box_ground(benchmark::State& state) { against_bullet(state, true, false, Ground::box); }
void resting_in_place_box_ground(benchmark::State& state) { against_bullet(state, false, true, Ground::box); }
void falling_in_place_box_ground(benchmark::State& state) { against_bullet(state, true, true, Ground::box); }

}  // namespace

BENCHMARK(resting)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(falling)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(resting_in_place)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(falling_in_place)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(resting_box_ground)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(falling_box_ground)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(resting_in_place_box_ground)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(falling_in_place_box_ground)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(row_kernel)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
BENCHMARK(row_kernel_side_by_side)->Arg(1)->Arg(20)->Arg(200)->UseManualTime();
