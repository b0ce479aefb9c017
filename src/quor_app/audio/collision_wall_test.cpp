// The collision sound's models on the sample: a car of the shared world driven into the course's
// boundary wall, its impacts heard by the collision listener, and the plays of the first tick
// that sounds mixed into collision_sound/collision_wall.wav beside the test's output, for a reviewer
// to listen to.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "quor_app/testing/sound_harness.hpp"
#include "quor_base/text/text.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/field_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/collision_listener.hpp"
#include "quor_tools/audio/collision_mixer.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/body/body_record.hpp"

namespace {

namespace fx = quor_fixtures;
namespace ca = quor_tools::collision_audio;
namespace sv = quor_tools::source_vehicle;
namespace multi = quor_tools::source_vehicle::multi;

// The impacts of a car of the shared world in the listener's terms: the push on the car's own
// body (the normal points from side B towards side A) and what it touched.
std::vector<ca::Impact> impacts_of(const multi::MultiRuntime& rt, std::size_t car) {
  std::vector<ca::Impact> out;
  for (const auto& [impact, other] : rt.contact_impacts(car)) {
    const float sign = impact.second ? -1.0f : 1.0f;
    ca::Impact i;
    i.position = ca::Vec3{impact.point.x, impact.point.y, impact.point.z};
    i.direction = ca::Vec3{sign * impact.normal.x, sign * impact.normal.y, sign * impact.normal.z};
    i.strength = impact.strength;
    i.touched = other.kind == multi::Contacted::Kind::car     ? ca::Impact::Touched::car
                : other.kind == multi::Contacted::Kind::track ? ca::Impact::Touched::track
                                                           : ca::Impact::Touched::object;
    out.push_back(std::move(i));
  }
  return out;
}

ca::Motion motion_of(const multi::MultiRuntime& rt, std::size_t car) {
  const auto pose = rt.runtime(car).pose();
  const auto v = rt.runtime(car).velocity();
  ca::Motion m;
  for (std::size_t c = 0; c < 4; ++c) m.pose[c] = ca::Vec3{pose[c][0], pose[c][1], pose[c][2]};
  // The shared world keeps the cars' bodies in car order.
  const auto& body = rt.world().groups.bodies.at(car);
  m.mass = quor_world::word_record::get(body, quor_world::body_record::mass);
  m.velocity = ca::Vec3{v[0], v[1], v[2]};
  return m;
}

std::string listed(const std::vector<ca::Play>& plays) {
  std::ostringstream out;
  for (const ca::Play& p : plays) {
    out << p.variety << " group=" << p.group << " level_db=" << quor_base::text::fixed(p.level, 2)
        << " pitch=" << quor_base::text::fixed(p.pitch, 3) << "\n";
  }
  return out.str();
}

TEST(CollisionWall, TheSampleCarIntoTheWallIsHeardAsTheReviewedPlays) {
  fx::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(fx::sample_install::write(root).has_value());
  for (const auto& [path, bytes] : fx::sample_install::field_files(2)) {
    dir.write(std::filesystem::path("game") / path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  multi::LoadRequest request;
  request.game_root = root;
  for (std::size_t i = 0; i < 2; ++i) request.cars.push_back({quor_tools::car::Car::default_car(), "slot_0" + std::to_string(i)});
  const auto cd01 = fx::car_collision::cd01();
  request.body_contacts.assign(cd01.begin(), cd01.end());
  auto rt = multi::MultiRuntime::load_deforming_on(request);
  ASSERT_TRUE(rt.has_value()) << rt.error();

  const auto bank = ca::Bank::load(root);
  ASSERT_TRUE(bank.has_value()) << bank.error();
  const auto heights = ca::Heights::of(root, "lac");
  ASSERT_TRUE(heights.has_value()) << heights.error();
  ca::Listener listener(*bank);

  // Car 1 stands in the lane the wall closes: full throttle, steered a little into it.
  const std::array<sv::Controls, 2> go{sv::Controls{}, sv::Controls{1.0f, 0.0f, 0.3f, false}};
  std::vector<ca::Play> plays;
  int tick = 0;
  for (; tick < 600 && plays.empty(); ++tick) {
    ASSERT_TRUE(rt->tick(go).has_value());
    listener.tick(0.016f);
    const auto impacts = impacts_of(*rt, 1);
    const ca::Car car = ca::Car::of(motion_of(*rt, 1), false, impacts, heights->bottom, heights->top);
    if (!impacts.empty()) listener.contacts_crashing(1, car, ca::contacts_of(car, impacts), nullptr, plays);
  }
  ASSERT_FALSE(plays.empty()) << "the car never sounded against the wall";
  for (const ca::Play& p : plays) {
    EXPECT_EQ(p.group, ca::opponent_group);
    EXPECT_GE(p.level, -42.0f);
  }

  const std::string got = "tick=" + std::to_string(tick) + "\n" + listed(plays);
  const auto golden = std::filesystem::path(QUOR_APP_AUDIO_TESTDATA) / "collision_wall_plays.txt";
  if (std::getenv("QUOR_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << got;
  std::ifstream in(golden);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);

  // The plays through the mixer at their linear gains, a second of sound.
  ca::Mixer mixer(*bank, quor_app::test::wav_rate);
  for (const ca::Play& p : plays) {
    EXPECT_TRUE(mixer.start(p.variety, {1.0f, 1.0f}, p.pitch, std::pow(10.0f, p.level / 20.0f))) << p.variety;
  }
  std::vector<float> sound;
  float loudest = 0.0f;
  for (const ca::Play& p : plays) loudest = std::max(loudest, std::pow(10.0f, p.level / 20.0f));
  float peak = 0.0f;
  for (std::uint32_t f = 0; f < quor_app::test::wav_rate; ++f) {
    const auto [l, r] = mixer.sample();
    sound.push_back(l);
    sound.push_back(r);
    peak = std::max(peak, std::abs(l));
  }
  // The loudest play is heard near its own gain, not lost in the mix.
  EXPECT_GT(peak, 0.1f * loudest);
  quor_app::test::write_wav(std::filesystem::path("collision_sound") / "collision_wall.wav", sound);
}

}  // namespace
