/*
 * Checks the interface sounds from the inside out: first the pure rules and edge detectors with
 * hand-made state, then the decoder sample by sample, and last the whole installation in an engine
 * application. The detector tests feed frames in order and compare the complete cue list, so an
 * extra cue fails as surely as a missing one. The audio tests share `constant_bank`, whose flat
 * sounds make the expected samples exact. The installation tests use the offline output, which
 * lets the test pull samples itself, and compare them with a player driven directly.
 */
#include "quor_app/testing/test_run.hpp"
#include "quor_app/audio/hud_sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::hud_sound {
namespace {

using quor_tools::hud_audio::Bank;
using quor_tools::hud_audio::Kind;
namespace mix = quor_tools::audio_mix;

TEST(HudSound, TheVolumeOffsetAndTheMixCamera) {
  EXPECT_EQ(volume_offset(5), -48.0f);
  EXPECT_EQ(volume_offset(0), -48.0f);
  // 9 % is the last step under the cut. At 10 % the formula takes over: (1 - 0.1) x -24 = -21.6,
  // compared with a tolerance since 0.1 has no exact float.
  EXPECT_EQ(volume_offset(9), -48.0f);
  EXPECT_EQ(volume_offset(50), -12.0f);
  EXPECT_EQ(volume_offset(100), 0.0f);
  EXPECT_EQ(volume_offset(200), 0.0f);
  EXPECT_FLOAT_EQ(volume_offset(10), -21.6f);

  EXPECT_EQ(mix_camera(std::nullopt), 2);
  EXPECT_EQ(mix_camera(0), 1);
  EXPECT_EQ(mix_camera(1), 1);
  EXPECT_EQ(mix_camera(2), 2);
  // 4 - 3 = 1 and 4 - 4 = 0, while 9 is past the known codes and falls back to 2.
  EXPECT_EQ(mix_camera(3), 1);
  EXPECT_EQ(mix_camera(4), 0);
  EXPECT_EQ(mix_camera(9), 2);

  mix::Table table;
  table.modes[0][mix::group::hud] = -3.0f;
  table.modes[mix::platform_row][mix::group::hud] = -1.0f;
  table.cameras[2][mix::group::hud] = -2.0f;
  table.master = -0.5f;
  // The parts add up in dB: -3 (mode) - 1 (platform row) - 2 (camera 2) - 0.5 (master) - 12
  // (offset) = -18.5. Each is exact in binary, so plain equality holds.
  EXPECT_EQ(race_level(&table, {}, 2, -12.0f), -18.5f);
  // Without a table the offset drops out and the fixed level is returned.
  EXPECT_EQ(race_level(nullptr, {}, 2, -12.0f), -9.0f);
}

// Plays a countdown from `from` ticks down to 1 and then three running frames. Countdown cues
// carry the ticks left in place of their own value, so a test can tell when each one came; `from`
// must stay within 255 to fit. Cues of the running frames are kept as they are.
std::vector<Cue> countdown_cues(HudSound& state, std::uint32_t lights, double sequence, std::uint32_t from) {
  std::vector<Cue> out;
  RaceFrame frame;
  frame.lights = lights;
  frame.sequence = sequence;
  for (std::uint32_t left = from; left >= 1; --left) {
    frame.countdown = left;
    std::vector<Cue> cues;
    race_cues(state, frame, cues);
    for (const Cue c : cues) out.push_back({c.kind, static_cast<std::uint8_t>(left)});
  }
  frame.countdown.reset();
  frame.running = true;
  // More than one running frame, so that a repeated green would show up in the list.
  for (int i = 0; i < 3; ++i) {
    std::vector<Cue> cues;
    race_cues(state, frame, cues);
    out.insert(out.end(), cues.begin(), cues.end());
  }
  return out;
}

TEST(HudSound, StartLightsGiveTheirRedsThenOneGreen) {
  // Four lights over 4.0 s with the trial's 188 countdown ticks: m runs from 0.992 up, a red at
  // the first frame and one as the whole part reaches 1; none from 2 on.
  HudSound state;
  const auto cues = countdown_cues(state, 4, 4.0, 188);
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0], (Cue{Kind::race_light_red, 188}));
  EXPECT_EQ(cues[1], (Cue{Kind::race_light_red, 187}));
  EXPECT_EQ(cues[2], (Cue{Kind::race_light_green, 0}));

  // A first frame past the lit part gives no red; fewer than three lights give none.
  HudSound late;
  // With 100 ticks left m = 4 - 1.6 = 2.4, and its whole part 2 is already at the limit for four
  // lights. The green still comes, because counting down is enough to arm it.
  const auto later = countdown_cues(late, 4, 4.0, 100);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].kind, Kind::race_light_green);
  HudSound two;
  // Two lights give a limit of 0, so no whole part is lit.
  const auto few = countdown_cues(two, 2, 4.0, 188);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].kind, Kind::race_light_green);

  // A run that never counted down plays no green.
  HudSound none;
  RaceFrame running;
  running.running = true;
  std::vector<Cue> out;
  race_cues(none, running, out);
  EXPECT_TRUE(out.empty());
}

// Walks the shots 0, 0, 1, 2, 5, none, 5. The repeated 0 is silent, 2 and 5 each give the zoom
// although they share a cue, and the gap makes the second 5 sound again.
TEST(HudSound, FlashbackShotsAndDriftCuesAreSentOnce) {
  HudSound state;
  const std::vector<Cue> drift = {{Kind::drift_combo, 4}, {Kind::drift_score_up, 0}};
  std::vector<Cue> out;
  RaceFrame frame;
  frame.drift = drift;
  frame.flashback_shot = 0;
  race_cues(state, frame, out);
  // The detector keeps no memory of drift cues and would append them again, so the caller has to
  // clear them.
  frame.drift = {};
  race_cues(state, frame, out);  // the same shot: nothing more
  frame.flashback_shot = 1;
  race_cues(state, frame, out);
  frame.flashback_shot = 2;
  race_cues(state, frame, out);
  frame.flashback_shot = 5;
  race_cues(state, frame, out);
  frame.flashback_shot.reset();
  race_cues(state, frame, out);
  frame.flashback_shot = 5;
  race_cues(state, frame, out);
  const std::vector<Cue> expected = {{Kind::drift_combo, 4},       {Kind::drift_score_up, 0},
                                     {Kind::flashback_shot_1, 0},  {Kind::flashback_shot_2, 0},
                                     {Kind::flashback_zoom_up, 0}, {Kind::flashback_zoom_up, 0},
                                     {Kind::flashback_zoom_up, 0}};
  EXPECT_EQ(out, expected);
}

TEST(HudSound, AScreenWhooshesInOnceAndOutOnce) {
  ScreenCues screen;
  std::vector<Cue> out;
  screen.step(std::nullopt, out);
  screen.step(std::nullopt, out);
  screen.step(2, out);  // the phase that does not leave the screen
  EXPECT_EQ(out, (std::vector<Cue>{{Kind::screen_whoosh_in, 0}}));
  // Phase 1 is the first one other than 2, so the screen leaves here; the later phase 0 adds
  // nothing.
  screen.step(1, out);
  screen.step(0, out);
  screen.step(std::nullopt, out);
  EXPECT_EQ(out, (std::vector<Cue>{{Kind::screen_whoosh_in, 0}, {Kind::screen_whoosh_out, 0}}));
}

TEST(HudSound, TheLoadingTextGivesItsCuesOnItsEdges) {
  LoadingCues loading;
  std::vector<Cue> out;
  loading.step(true, out);  // the first value is only remembered
  EXPECT_TRUE(out.empty());
  // The remembered true makes this a falling edge, hence the text-out cue comes first in the list.
  loading.step(false, out);
  loading.step(false, out);
  loading.step(true, out);
  loading.step(true, out);
  const std::vector<Cue> expected = {
      {Kind::loading_text_out, 0}, {Kind::loading_text_in, 0}, {Kind::spinner, 0}};
  EXPECT_EQ(out, expected);
}

// A bank whose effects each hold sounds of a constant value.
std::shared_ptr<const Bank> constant_bank() {
  // Select plays the first sound alone, so it reads as exactly 0.5 at 0 dB. The sounds are long
  // enough to outlast the 128 frames that the polling test steps through. There is no spinner
  // effect, which gives a cue with nothing to play.
  auto bank = std::make_shared<Bank>();
  bank->front_end = false;
  for (const float value : {0.5f, 0.25f, 0.125f}) {
    bank->sounds.push_back({std::make_shared<const std::vector<float>>(4000, value), 1, 48000, false});
  }
  bank->effects["low_select"] = {{0}, 0.0f, 1.0f, false};
  bank->effects["low_race_light_red"] = {{0, 1, 2}, -6.0f, 1.0f, false};
  bank->effects["low_drift_combo_x3"] = {{1, 2}, 0.0f, 1.5f, true};
  return bank;
}

TEST(HudSoundDecoder, TakesCuesEverySixtyFourthFrame) {
  auto [sender, receiver] = channel::unbounded<Cue>();
  auto level = std::make_shared<cells::F32>(0.0f);
  Decoder decoder(constant_bank(), std::move(receiver), level);
  // These two calls are the left and right of frame 0, which polls the still empty channel. The
  // cue sent next must therefore wait for frame 64.
  EXPECT_EQ(decoder.next(), 0.0f);
  EXPECT_EQ(decoder.next(), 0.0f);
  ASSERT_TRUE(sender.send({Kind::select, 0}));
  for (int frame = 1; frame < 64; ++frame) {
    ASSERT_EQ(decoder.next(), 0.0f) << frame;
    ASSERT_EQ(decoder.next(), 0.0f) << frame;
  }
  EXPECT_EQ(decoder.next(), 0.5f);
  EXPECT_EQ(decoder.next(), 0.5f);
  // The level is read with the cues.
  level->store(-48.0f);
  // Frame 64 was used up above, so the count goes on at 65. The stored level has no effect until
  // frame 128 reads it.
  for (int frame = 65; frame < 128; ++frame) {
    ASSERT_EQ(decoder.next(), 0.5f) << frame;
    (void)decoder.next();
  }
  // Exactly zero is expected: -48 dB has to act as silence, not as a gain of about 0.004.
  EXPECT_EQ(decoder.next(), 0.0f);
}

TEST(HudSoundDecoder, OnlyTheFirstDecoderOfASourceTakesTheCues) {
  auto [sender, receiver] = channel::unbounded<Cue>();
  HudSource source{"menu", constant_bank(), std::make_shared<std::optional<channel::Receiver<Cue>>>(std::move(receiver)),
                   std::make_shared<cells::F32>(0.0f)};
  // Making the decoder empties the shared optional at once, before any sample is drawn; the second
  // decoder then finds no receiver.
  auto first = source.decoder();
  EXPECT_FALSE(*source.receiver);
  auto second = source.decoder();
  EXPECT_EQ(first->channel_count(), 2);
  EXPECT_EQ(first->sample_rate(), 48000u);
  ASSERT_TRUE(sender.send({Kind::select, 0}));
  // Eight samples are four stereo frames. Frame 0 already polls, so the cue is heard from the
  // first sample.
  std::vector<float> a(8);
  std::vector<float> b(8);
  EXPECT_EQ(first->fill(a), 8u);
  EXPECT_EQ(second->fill(b), 8u);
  EXPECT_EQ(a[0], 0.5f);
  EXPECT_EQ(b[0], 0.0f);
}

TEST(HudSoundDecoder, NeverAllocatesWhileItPlays) {
  namespace count = quor_engine::testing::allocation_count;
  auto [sender, receiver] = channel::unbounded<Cue>();
  auto level = std::make_shared<cells::F32>(-3.0f);
  Decoder decoder(constant_bank(), std::move(receiver), level);
  // The 200 cues are queued before counting begins, so what sending allocates is left out. The
  // decoder takes them all in its first frame, which also covers many overlapping sounds and a cue
  // without an effect.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(sender.send({Kind::race_light_red, 0}));
    ASSERT_TRUE(sender.send({Kind::drift_combo, 3}));
    ASSERT_TRUE(sender.send({Kind::select, 0}));
    ASSERT_TRUE(sender.send({Kind::spinner, 0}));  // no such effect
  }
  float sum = 0.0f;
  count::begin(count::Scope::all_threads);
  // One second of stereo, with 750 polls of the channel.
  for (int i = 0; i < 2 * 48000; ++i) sum += decoder.next();
  const auto counts = count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  // Shows that sound was really mixed; a silent player would pass the counts too.
  EXPECT_GT(sum, 0.0f);
}

using options::test::ScopedEnv;

TEST(HudSoundInstall, SwitchedOffThereIsNoOutputToInstallOn) {
  {
    // The inner block ends this setting before the next one is made. The same kind of application
    // then gives the other answer, so the switch must not be remembered from the first call.
    ScopedEnv off("QUOR_AUDIO", "off");
    quor_engine::App app;
    app.add_plugin(quor_engine::audio::output::plugin());
    EXPECT_FALSE(has_output(app));
    quor_engine::App offline;
    offline.add_plugin(quor_engine::audio::output::offline_plugin());
    EXPECT_FALSE(has_output(offline));
  }
  ScopedEnv on("QUOR_AUDIO", "on");
  quor_engine::App offline;
  offline.add_plugin(quor_engine::audio::output::offline_plugin());
  EXPECT_TRUE(has_output(offline));
  // Sound is switched on here, yet without an output plugin there is nothing to install on.
  quor_engine::App bare;
  EXPECT_FALSE(has_output(bare));
}

TEST(HudSoundInstall, TheOfflineOutputPlaysTheSameMixAsThePlayer) {
  quor_engine::App app;
  app.add_plugin(quor_engine::audio::output::offline_plugin());
  const auto bank = constant_bank();
  install(app, bank, nullptr);
  const auto* hud = app.world().resource<HudSink>();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->level->load(), -96.3f);
  // Sent before the source has started: the cues wait in the channel until the decoder first polls
  // it.
  hud->send({Kind::race_light_red, 0});
  hud->send({Kind::drift_combo, 3});
  testing::internal::CaptureStdout();
  // One update runs both systems: the start-up one prints the line and empties the pending source,
  // the other replaces the initial level by the unmixed -9 dB.
  app.update();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "hud_audio version=1 event=queued rate=48000 group=HUD cues=lights,drift,flashback,menu,loading\n");
  EXPECT_EQ(hud->level->load(), -9.0f);
  EXPECT_FALSE(app.world().resource<PendingSource>()->source);
  auto& output = *app.world().resource_mut<quor_engine::audio::output::Output>();
  const auto pulled = quor_base::must(output.pull(1000));

  // The reference gets the same level and the same cues in the same order, all before its first
  // frame, just as the decoder does at frame 0.
  quor_tools::hud_audio::Player player(bank, 48000);
  player.set_level(-9.0f);
  ASSERT_TRUE(player.play({Kind::race_light_red, 0}));
  ASSERT_TRUE(player.play({Kind::drift_combo, 3}));
  for (std::size_t i = 0; i < 1000; ++i) {
    const auto frame = player.frame();
    ASSERT_EQ(pulled[2 * i], frame[0]) << i;
    ASSERT_EQ(pulled[2 * i + 1], frame[1]) << i;
  }
  // Two silent streams would also compare equal, so the first sample must be heard.
  EXPECT_NE(pulled[0], 0.0f);

  // The pause menu's volume and the mix set the level each frame: Normal -4, the platform row
  // left at -48, the volume at 50 %.
  auto table = std::make_shared<mix::Table>();
  table->modes[0][mix::group::hud] = -4.0f;
  // The table is swapped in the live state, and the next update picks it up without installing
  // again.
  app.world().resource_mut<HudSound>()->table = table;
  pause_menu::PauseMenu menu;
  menu.options.effects = 50;
  app.world().insert_resource(menu);
  app.world().insert_resource(engine_sound::AudioMode{});
  app.update();
  // -4 - 48 - 12 = -64 dB; the last part is the 50 % volume, (1 - 0.5) x -24.
  EXPECT_EQ(hud->level->load(), -4.0f - 48.0f - 12.0f);
}

}  // namespace
}  // namespace quor_app::hud_sound
