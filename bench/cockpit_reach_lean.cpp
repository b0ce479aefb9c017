// The driver's reach and lean, once per frame as the cockpit runs them: the reach's state
// machine on a car that changes gear every second and pulls the hand-brake now and then, and
// the lean's springs on a car that brakes and turns; then the sample driver's cockpit pose
// (layers and both hands and a foot bent onto their targets) against its pose seen from outside
// (layers alone). Each as a share of the 16.667 ms of a 60 Hz frame (one simulation tick a frame).
#include <benchmark/benchmark.h>

#include <bit>
#include <optional>
#include <string>
#include <chrono>
#include <vector>

#include "quor_app/cockpit/driver/driver_pose.hpp"
#include "quor_app/cockpit/driver/lean.hpp"
#include "quor_fixtures/render/driver_package.hpp"
#include "quor_app/cockpit/reach/reach.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace {

namespace reach = quor_app::reach;
namespace lean = quor_app::lean;
namespace sr = quor_world::state_record;

constexpr double frame_ms = 16.667;

reach::Lever lever() {
  reach::Lever l;
  l.rig = true;
  l.down_clip = 1;
  l.handbrake_clip = 2;
  l.rest = quor_formats::scene::identity;
  l.up_length = l.down_length = 0.4f;
  l.handbrake_length = 0.5f;
  for (std::size_t gear = 1; gear <= 5; ++gear) {
    l.slots[gear].present = true;
    l.slots[gear].matrix = quor_formats::scene::identity;
    l.slots[gear].matrix[12] = 0.05f * static_cast<float>((gear - 1) / 2);
    l.slots[gear].row = static_cast<std::uint8_t>((gear - 1) % 2);
  }
  return l;
}

void report(benchmark::State& state, double seconds) {
  const double ms = state.iterations() > 0 ? seconds * 1000.0 / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ms"] = ms;
  state.counters["of_60hz_frame"] = ms / frame_ms;
}

void reach_frame(benchmark::State& state) {
  const reach::Lever l = lever();
  reach::Setup setup;
  setup.kind = 2;
  setup.gear_right = setup.handbrake_right = true;
  const reach::Rig rig{l, setup, {0.5f, 0.6f, 0.6f, 0.5f, 0.4f}, true};
  std::vector<std::uint32_t> words(sr::gearbox_settled.word() + 1, 0);
  std::optional<reach::State> s;
  std::uint64_t tick = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    ++tick;
    // Up through the box and back every 600 ticks; the hand-brake for a second of every ten.
    const std::uint64_t phase = tick % 600;
    const std::int32_t gear = static_cast<std::int32_t>(1 + (phase < 300 ? phase / 75 : (599 - phase) / 75));
    words[sr::gear.word()] = std::bit_cast<std::uint32_t>(gear);
    words[sr::hold_request.word()] = tick % 625 < 62 ? 1u : 0u;
    const auto start = std::chrono::steady_clock::now();
    reach::advance(s, rig, tick, words);
    benchmark::DoNotOptimize(reach::lever_play(*s, l, setup));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}
BENCHMARK(reach_frame);

void lean_frame(benchmark::State& state) {
  lean::Leaning leaning;
  lean::Seat seat{quor_formats::scene::identity, 0.1f};
  std::uint64_t tick = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    ++tick;
    lean::Car car;
    car.tick = tick;
    car.pose = quor_formats::scene::identity;
    const float t = static_cast<float>(tick % 200);
    car.velocity = {t < 100 ? 0.2f * t : 20.0f, 0.0f, 40.0f - 0.3f * t};
    car.angular_velocity = {0.0f, t < 100 ? 0.4f : -0.2f, 0.0f};
    const auto start = std::chrono::steady_clock::now();
    lean::advance(leaning, car, seat, false);
    benchmark::DoNotOptimize(leaning.weights);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}
BENCHMARK(lean_frame);

// The sample figure seated with its hands on a wheel and its right foot on a pedal.
std::optional<quor_app::driver::Driver> sample_driver() {
  namespace driver = quor_app::driver;
  const auto bytes = quor_fixtures::driver::sample_model();
  auto model = driver::Model::parse(bytes);
  if (!model) return std::nullopt;
  driver::Driver d;
  d.joints = model->joints;
  d.root = quor_formats::scene::identity;
  for (auto& keys : d.keys) keys.resize(d.joints.size());
  const auto index = [&](const std::string& name) {
    for (std::size_t j = 0; j < d.joints.size(); ++j) {
      if (d.joints[j].name == name) return j;
    }
    return std::size_t{0};
  };
  const char* sides[4] = {"L", "R", "L", "R"};
  const char* hints[4] = {"LA_hint", "RA_hint", "LL_hint", "RL_hint"};
  for (std::size_t k = 0; k < 4; ++k) {
    const bool arm = k < 2;
    const std::string side = sides[k];
    d.limbs[k] = {std::nullopt, index("Bip01 " + side + (arm ? " UpperArm" : " Thigh")),
                  index("Bip01 " + side + (arm ? " Forearm" : " Calf")), index("Bip01 " + side + (arm ? " Hand" : " Foot")),
                  index(hints[k])};
  }
  const auto at = [](float x, float y, float z) {
    quor_app::Matrix4 m = quor_formats::scene::identity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
  };
  d.limbs[0].target = driver::Fixed{at(0.16f, 0.4f, 0.5f)};
  d.limbs[1].target = driver::Fixed{at(-0.16f, 0.4f, 0.5f)};
  d.limbs[3].target = driver::Fixed{at(-0.1f, -0.1f, 0.8f)};
  return d;
}

void cockpit_pose(benchmark::State& state) {
  const auto d = sample_driver();
  if (!d) {
    state.SkipWithError("the sample driver did not load");
    return;
  }
  std::array<float, 12> lean{};
  lean[3] = 0.2f;
  double seconds = 0.0;
  float s = 0.0f;
  for (auto _ : state) {
    s = s > 0.9f ? -1.0f : s + 0.01f;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(quor_app::driver::posed(*d, nullptr, lean, s, {}));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}
BENCHMARK(cockpit_pose);

void exterior_pose(benchmark::State& state) {
  const auto d = sample_driver();
  if (!d) {
    state.SkipWithError("the sample driver did not load");
    return;
  }
  double seconds = 0.0;
  float s = 0.0f;
  for (auto _ : state) {
    s = s > 0.9f ? -1.0f : s + 0.01f;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(quor_app::driver::exterior_pose(*d, s));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, seconds);
}
BENCHMARK(exterior_pose);

}  // namespace
