#include "quor_tools/audio/ambience_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quor_fixtures/audio/ambience_writer.hpp"
#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_sound.hpp"

namespace quor_tools::ambience_audio {
namespace {

namespace fx = quor_fixtures;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t rate = 1000;

// A bank "amb" with a loop and a one-shot of a tenth of a second, and the documents around it.
struct Files {
  std::vector<fx::sound_mix::BankSample> samples{{"loop", std::vector<std::int16_t>(100, 16384), 0x10, rate},
                                                 {"shot", std::vector<std::int16_t>(100, 8192), 0, rate}};
  std::vector<fx::ambience::Preset> presets{
      {"flat", {{"minSpeed", "0"}, {"maxSpeed", "0"}, {"minVol", "0"}, {"maxVol", "0"}, {"probability", "1"},
                {"minDistance", "5"}, {"maxDistance", "50"}, {"minSpawiningDistance", "10"},
                {"maxSpawiningDistance", "20"}}},
      {"flat", {{"minSpeed", "0"}, {"maxSpeed", "0"}, {"minVol", "0"}, {"maxVol", "0"}, {"probability", "1"},
                {"minDistance", "5"}, {"maxDistance", "50"}, {"minSpawiningDistance", "10"},
                {"maxSpawiningDistance", "20"}}},
      {"odd", {{"minSpeed", " 2 "}, {"maxSpeed", "x"}, {"minVol", "inf"}}}};
  std::vector<fx::ambience::AutoPlay> autoplays{
      {{{"name", "Track_Amb"}, {"bank", "AMB"}, {"density", "1"}, {"maxLoopers", "+3"},
        {"masterCollisionInfo", "FrontBackLight"}},
       {{"loop", "flat"}, {"missing", "flat"}, {"shot", "odd"}, {"shot", "nothing"}}},
      {{{"name", "nobank"}}, {}},
      {{{"name", "wrongbank"}, {"bank", "other"}}, {}}};

  Bytes dictionary() const { return fx::audio_dictionary::write({{fx::sound_mix::wip_bank_entry("amb", samples)}}); }
  Bytes document() const { return fx::binxml::write(fx::ambience::document(presets, autoplays)); }
  Bytes wip() const { return fx::sound_mix::wip_bank_file(samples); }
  Bytes infos() const { return fx::binxml::write(fx::collision_sound::standard().infos); }
  Result<std::optional<AutoPlay>> parse(std::string_view name) const {
    return AutoPlay::parse(dictionary(), document(), infos(), name, wip());
  }
};

TEST(AmbienceBank, SamplesPresetsAndTheirFallbacks) {
  const Files files;
  const auto parsed = files.parse("track_amb");  // the name in any letter case
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(*parsed);
  const AutoPlay& a = **parsed;
  EXPECT_EQ(a.name, "Track_Amb");
  EXPECT_EQ(a.bank, "AMB");
  EXPECT_EQ(a.density, 1.0f);
  EXPECT_EQ(a.max_loopers, 3u);
  ASSERT_TRUE(a.master);
  EXPECT_EQ(a.master->min_vel, 1.0f);
  ASSERT_EQ(a.samples.size(), 4u);
  // A sample the bank lacks stays in the list without a sound.
  EXPECT_FALSE(a.samples[1].sound);
  EXPECT_FALSE(a.samples[1].looped);
  EXPECT_TRUE(a.samples[0].looped);
  EXPECT_EQ(a.samples[0].preset[max_spawn_distance], 20.0f);
  // The same dictionary sample twice shares one sound; unreadable preset values are 0.
  EXPECT_EQ(a.samples[2].sound, a.samples[3].sound);
  EXPECT_EQ(a.sounds->size(), 2u);
  EXPECT_EQ(a.samples[2].preset[min_speed], 2.0f);
  EXPECT_EQ(a.samples[2].preset[max_speed], 0.0f);
  EXPECT_EQ(a.samples[2].preset[min_vol], 0.0f);
  EXPECT_EQ(a.samples[3].preset, (std::array<float, preset_count>{}));

  const auto none = files.parse("elsewhere");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(files.parse("wrongbank").error(), "other bank absent");
  EXPECT_EQ(files.parse("nobank").error(), " bank absent");
  const Bytes broken{1, 2, 3};
  EXPECT_TRUE(AutoPlay::parse(files.dictionary(), broken, files.infos(), "x", files.wip()).error().starts_with("autoplaybanks: Error {"));
}

Listener at(float x, float z, float speed) {
  Listener l;
  l.right = {1, 0, 0};
  l.forward = {0, 0, 1};
  l.position = {x, 0, z};
  l.speed = speed;
  return l;
}

std::shared_ptr<const AutoPlay> autoplay(float density, std::array<float, preset_count> preset, bool looped = true) {
  const Files files;
  auto parsed = files.parse("track_amb");
  AutoPlay a = std::move(**parsed);
  a.density = density;
  a.master.reset();
  a.samples = {a.samples[looped ? 0 : 2]};
  a.samples[0].preset = preset;
  return std::make_shared<const AutoPlay>(std::move(a));
}

constexpr std::array<float, preset_count> always{0, 0, -6, -6, 1, 5, 50, 10, 20};

// The field's first draw, as the generator gives it.
float first_draw(std::uint32_t seed) {
  const std::uint32_t next = (seed | 1u) * 1664525u + 1013904223u;
  return static_cast<float>(next >> 8) * 50.0f / 16777216.0f;
}

TEST(AmbienceField, SpawningFollowsTheDensityAndTheSpeed) {
  // Density 0 spawns nothing, however long the car drives.
  Field none(autoplay(0.0f, always), 7);
  std::vector<Event> events;
  for (int t = 0; t < 2000; ++t) none.tick(at(0, 0, 30), events, 0.016f);
  EXPECT_TRUE(events.empty());

  // At 2 m/s the draw is weighed against 20 x density, at 1 m/s against 10 x density: a density
  // between draw / 20 and draw / 10 spawns only at the higher speed.
  const std::uint32_t seed = 12345;
  const float x = first_draw(seed);
  const float density = x / 15.0f;
  for (const auto& [speed, spawns] : {std::pair{2.0f, true}, std::pair{1.0f, false}}) {
    Field field(autoplay(density, always), seed);
    events.clear();
    field.tick(at(0, 0, speed), events, 0.016f);
    EXPECT_EQ(!events.empty() && std::holds_alternative<Start>(events.front()), spawns) << speed;
  }
}

TEST(AmbienceField, EmittersFadeInEndFarAwayAndCountTheirLoops) {
  Field field(autoplay(1000.0f, always), 99);
  std::vector<Event> events;
  field.tick(at(0, 0, 0), events, 0.016f);
  ASSERT_FALSE(events.empty());
  const auto* start = std::get_if<Start>(&events[0]);
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->looped);
  EXPECT_EQ(field.loopers(), 1u);
  const Slot& slot = field.slots()[start->slot];
  const float d = std::hypot(slot.position[0], slot.position[1], slot.position[2]);
  EXPECT_GE(d, 10.0f * 1.0f - 1e-3f);  // spawned between 10 and 20 m times the offset's length

  // The fade: -6.02 dB at 15 ticks of age, full after 30 (the level is -6 dB when faded in).
  const auto level_of = [&](const std::vector<Event>& list) {
    for (const Event& e : list) {
      if (const auto* l = std::get_if<Level>(&e); l != nullptr && l->slot == start->slot) return l->db;
    }
    return NAN;
  };
  std::vector<Event> tick_events;
  float at15 = NAN, at30 = NAN;
  for (std::uint32_t age = 2; age <= 30; ++age) {
    tick_events.clear();
    field.tick(at(0, 0, 0), tick_events, 0.016f);
    if (age == 15) at15 = level_of(tick_events);
    if (age == 30) at30 = level_of(tick_events);
  }
  EXPECT_NEAR(at15, -6.0f - 6.0206f, 1e-3f);
  EXPECT_FLOAT_EQ(at30, -6.0f);

  // Moved 118 m away the emitter ends at once, and its loop is counted off.
  tick_events.clear();
  const Slot& moved = field.slots()[start->slot];
  field.tick(at(moved.position[0] + 118.0f, moved.position[2], 0), tick_events, 0.016f);
  bool stopped = false;
  for (const Event& e : tick_events) stopped |= std::holds_alternative<Stop>(e) && std::get<Stop>(e).slot == start->slot;
  EXPECT_TRUE(stopped);
}

TEST(AmbienceField, AFinishedOneShotFarEnoughRestartsOnAboutOneTickIn600) {
  Field field(autoplay(1000.0f, always, false), 5);
  std::vector<Event> events;
  // Every slot taken by one-shots 10 to 20 m out, each long finished after a tick of a second.
  for (int t = 0; t < 200; ++t) field.tick(at(0, 0, 0), events, 1.0f);
  ASSERT_TRUE(std::ranges::all_of(field.slots(), [](const Slot& s) { return s.active; }));
  int restarts = 0;
  for (int t = 0; t < 60000; ++t) {
    events.clear();
    field.tick(at(0, 0, 0), events, 1.0f);
    for (const Event& e : events) restarts += std::holds_alternative<Start>(e) ? 1 : 0;
  }
  EXPECT_NEAR(restarts, 96 * 60000 / 600, 1500);
}

TEST(AmbienceMixer, PlaysLoopsAndOneShotsAndFollowsItsTargets) {
  auto sounds = std::make_shared<std::vector<Sound>>();
  sounds->push_back({std::make_shared<const std::vector<float>>(std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f}), 1, 48000, true});
  sounds->push_back({std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 0.5f, 0.5f}), 1, 48000, false});
  sounds->push_back({std::make_shared<const std::vector<float>>(std::vector<float>{0.5f}), 1, 48000, false});
  Mixer mixer(sounds, 48000);
  EXPECT_EQ(mixer.sample(), (std::array<float, 2>{0.0f, 0.0f}));
  mixer.start(3, 1, false);
  mixer.level(3, {1.0f, 0.5f}, 2.0f);
  const auto first = mixer.sample();
  EXPECT_FLOAT_EQ(first[0], 0.5f * 2.0f * 0.002f);
  EXPECT_FLOAT_EQ(first[1], 0.5f * 1.0f * 0.002f);
  mixer.sample();
  // Three frames: the last pair to interpolate is frames 1 and 2, then the voice is free.
  mixer.sample();
  EXPECT_EQ(mixer.voice(3).state, Mixer::State::free);
  // A loop wraps; a sound of fewer than two frames frees its voice at once.
  mixer.start(0, 0, true);
  mixer.level(0, {1.0f, 1.0f}, 1.0f);
  for (int i = 0; i < 10; ++i) mixer.sample();
  EXPECT_EQ(mixer.voice(0).state, Mixer::State::looping);
  mixer.start(1, 2, false);
  mixer.sample();
  EXPECT_EQ(mixer.voice(1).state, Mixer::State::free);
  // Doppler is clamped to half and double the pitch; a hush aims every voice at silence.
  mixer.doppler(0, 10.0f);
  EXPECT_DOUBLE_EQ(mixer.voice(0).step, 2.0);
  mixer.doppler(0, 0.1f);
  EXPECT_DOUBLE_EQ(mixer.voice(0).step, 0.5);
  mixer.hush();
  EXPECT_EQ(mixer.voice(0).targets, (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(AmbienceLocation, TheRoutesTrackModelRow) {
  const fx::TempDir dir;
  ASSERT_TRUE(fx::sample_install::write(dir.path() / "sample"));
  const auto root = dir.path() / "sample";
  // Letter case differs from the database's own rows and still matches.
  const auto found = location(root, "tracks/Europe/DONINGTON/Route_0");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, std::optional<std::string>(std::string(fx::sample_install::sample_ambience)));
  EXPECT_EQ(location(root, "tracks/europe/donington").error(),
            "route tracks/europe/donington is not tracks/<region>/<track>/<route>");
  EXPECT_EQ(location(root, "tracks/europe/donington/route_9").error(), "no track model for tracks/europe/donington/route_9");
  const auto loaded = AutoPlay::load(root, fx::sample_install::sample_ambience);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((**loaded)->samples.size(), 2u);
  EXPECT_TRUE((**loaded)->samples[0].sound);
  EXPECT_TRUE((**loaded)->samples[1].sound);
}

}  // namespace
}  // namespace quor_tools::ambience_audio
