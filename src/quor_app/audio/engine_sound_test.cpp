/*
 * Exercises the engine sound from both ends without a race running. The decoder tests play both
 * sides on one thread: they post controls into a mailbox, then pull samples one by one, so the
 * sample count alone fixes which entry must have been consumed. The world tests insert just the
 * resources a system reads, call it directly and compare the shared cells or the exact printed
 * records. The rest feed hand-made state records, volumes and mode inputs to the game side's
 * functions, and the device check runs against temporary directories.
 */
#include "quor_app/audio/engine_sound.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::engine_sound {
namespace {

namespace mix = quor_tools::audio_mix;

// The sample's engine, written once for the whole file.
std::shared_ptr<const eac::Bank> sample_bank() {
  // Declared before the bank because the bank's initializer writes the sample into it; statics are
  // destroyed in reverse order, so the directory also outlives the bank.
  static quor_fixtures::TempDir dir;
  static const std::shared_ptr<const eac::Bank> bank = [] {
    EXPECT_TRUE(quor_fixtures::sample_install::write(dir.path()));
    auto loaded = eac::Bank::default_engine(dir.path());
    EXPECT_TRUE(loaded) << loaded.error();
    // The expectations above do not leave the lambda, so a failed load is recorded as a test
    // failure and yields a null bank.
    return loaded ? *loaded : nullptr;
  }();
  return bank;
}

// Throttle 0.5, gear 2 and active are fixed; tests tell entries apart by engine speed and
// generation.
ea::Control at(float rpm, std::uint32_t generation) { return {rpm, 0.5f, generation, 2, true}; }

// The game side's end of one decoder. `shared()` copies the pointers, not the cells, so what a
// test sends or reads here is what the decoder works on.
struct Cells {
  std::shared_ptr<Mailbox> box = mailbox();
  std::shared_ptr<cells::F32Pair> levels = std::make_shared<cells::F32Pair>(-14.0f, -7.0f);
  std::shared_ptr<Flag> failed = std::make_shared<Flag>(0);
  std::shared_ptr<cells::F32> lowpass = std::make_shared<cells::F32>(1.0f);
  Decoder::Shared shared() const { return {box, levels, failed, lowpass, nullptr}; }
  std::size_t queued() const {
    return box->with([](Queue& q) { return q.entries.size(); });
  }
};

void run(Decoder& decoder, std::uint64_t samples) {
  for (std::uint64_t i = 0; i < samples; ++i) (void)decoder.next();
}

TEST(EngineMailbox, ANinthSendDropsTheOldest) {
  auto box = mailbox();
  // The word carries the same number as the generation, so either half of an entry identifies it.
  // Nine sends into eight places leave 2 to 9.
  for (std::uint32_t g = 1; g <= 9; ++g) send(*box, at(0.5f, g), g);
  box->with([](Queue& q) {
    ASSERT_EQ(q.entries.size(), 8u);
    EXPECT_EQ(ea::Control::generation_of(q.entries.oldest()[0]), 2u);
    EXPECT_EQ(q.entries.newest()[1], 9u);
    EXPECT_EQ(q.last, (Entry{0, 0}));
  });
}

TEST(EngineDecoder, OfSixQueuedTheFifthIsTakenAndOneLeft) {
  Cells c;
  // Six queued is at least `skip_ahead`, so the second newest is taken: k = 4, with speed 0.5 and
  // word 4. Entries 0 to 3 are dropped and k = 5 stays.
  for (std::uint32_t k = 0; k < 6; ++k) send(*c.box, at(0.1f * static_cast<float>(k + 1), 1), k);
  Decoder decoder(sample_bank(), c.shared());
  (void)decoder.next();
  // Compared with a tolerance because packing does not keep the speed exactly: 0.5 comes back as
  // 0.5000076, as the decoder's error record further down shows.
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.5f, 1e-4f);
  EXPECT_EQ(c.queued(), 1u);
  c.box->with([](Queue& q) { EXPECT_EQ(q.last[1], 4u); });
}

TEST(EngineDecoder, ARunsControlsOnePerControlStepANewRunsAtOnce) {
  Cells c;
  send(*c.box, at(0.2f, 1), 0);
  Decoder decoder(sample_bank(), c.shared());
  (void)decoder.next();
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.2f, 1e-4f);
  // Two more of the same run: each waits for its control step.
  send(*c.box, at(0.3f, 1), 0);
  send(*c.box, at(0.4f, 1), 0);
  // The first call made sample 0, so this makes samples 1 to 767, one short of the next control
  // step.
  run(decoder, 767);
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.2f, 1e-4f);
  (void)decoder.next();  // sample 768
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.3f, 1e-4f);
  // Samples 769 to 1536; the last of them is the second control step and empties the queue.
  run(decoder, 768);
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.4f, 1e-4f);
  EXPECT_EQ(c.queued(), 0u);
  // The newest entry's active bit is followed at once.
  ea::Control off = at(0.45f, 1);
  off.active = false;
  send(*c.box, off, 0);
  // Ends on sample 1600, a multiple of 64 and so a poll, but not a control step. The active bit is
  // taken from the queued entry while its speed, 0.45, is not.
  run(decoder, 64);
  EXPECT_FALSE(decoder.control().active);
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.4f, 1e-4f);
  // A restart's control is taken at the next poll.
  send(*c.box, at(0.9f, 2), 0);
  // The poll at sample 1664 finds generation 2 and does not wait for sample 2304; the 0.45 entry
  // still queued from generation 1 is skipped.
  run(decoder, 64);
  EXPECT_EQ(decoder.control().generation, 2u);
  EXPECT_NEAR(decoder.control().normalized_rpm, 0.9f, 1e-4f);
}

TEST(EngineDecoder, OneTryLockPer64SamplesOnceRunning) {
  Cells c;
  Decoder decoder(sample_bank(), c.shared());
  (void)decoder.next();
  ASSERT_TRUE(decoder.has_control());  // the empty mailbox's zero entry
  // Completes samples 0 to 63, so the counted stretch starts exactly on a poll: samples 64 to 6463
  // hold the 100 multiples of 64 from 64 to 6400.
  run(decoder, 63);
  const std::uint64_t before = decoder.polls();
  run(decoder, 6400);
  EXPECT_EQ(decoder.polls() - before, 100u);
}

// A model that refuses every frame.
struct Refusing final : eac::Model {
  void reset(const eac::Bank&) override {}
  quor_tools::Result<void> update(quor_tools::engine_audio_control::State&, const quor_tools::engine_audio_control::Curves&,
                                  float, float, float, float) override {
    return quor_tools::fail("engine audio vehicle domain");
  }
  // Succeeds, so the reported error can only come from `update`.
  quor_tools::Result<void> publish(quor_tools::engine_audio_control::State&, const quor_tools::engine_audio_control::Curves&,
                                   std::vector<quor_tools::engine_audio_schedule::Start>&) override {
    return {};
  }
};

TEST(EngineDecoder, AMixerErrorIsReportedOnceAndMutesThePlayer) {
  Cells c;
  send(*c.box, {0.5f, 1.0f, 3, 2, true}, 0);
  Decoder decoder(sample_bank(), c.shared(), std::make_unique<Refusing>());
  testing::internal::CaptureStderr();
  // Covers six whole control steps with the model still refusing, yet one record is expected
  // because the generation stays 3.
  run(decoder, 5000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "engine_audio version=2 event=decoder_error error=\"engine audio vehicle domain\" normalized_rpm=0.5000076 "
            "throttle=1 generation=3\n");
  EXPECT_EQ(c.failed->load(), 1u);

  quor_engine::ecs::World world;
  EngineSound sound = EngineSound::with_models({});
  // `with_models` made its own flag; replacing it with the decoder's lets `update` see the error
  // raised above.
  sound.failed = c.failed;
  world.insert_resource(std::move(sound));
  testing::internal::CaptureStderr();
  update(world);
  // The first call mutes and clears the flag, so this one must print nothing more.
  update(world);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "engine_audio version=2 event=decoder_failed muted=true reset_key=R\n");
  EXPECT_TRUE(world.resource<EngineSound>()->muted);
  EXPECT_EQ(c.failed->load(), 0u);
}

TEST(EngineControl, FromTheCarsStateRecord) {
  namespace sr = quor_world::state_record;
  const auto record = [](float speed, float top, std::uint32_t state, float throttle) {
    // The vector ends at the mechanical state's word, so the other words written here must have
    // lower indices.
    std::vector<std::uint32_t> r(sr::mechanical_state.word() + 1, 0);
    r[sr::engine_speed.word()] = std::bit_cast<std::uint32_t>(speed);
    r[sr::max_engine_speed.word()] = std::bit_cast<std::uint32_t>(top);
    r[sr::mechanical_state.word()] = state;
    r[sr::throttle_pedal.word()] = std::bit_cast<std::uint32_t>(throttle);
    r[sr::gear.word()] = 3;
    return r;
  };
  const auto running = car_control(record(350.0f, 700.0f, 7, 0.8f), 4, true, false);
  // Exact equality works here because the control has not been packed: 350 / 700 is 0.5 and the
  // throttle passes through unchanged.
  EXPECT_EQ(running, (ea::Control{0.5f, 0.8f, 4, 3, true}));
  // An engine that does not drive sends no throttle.
  for (const std::uint32_t state : {3u, 4u}) EXPECT_EQ(car_control(record(350.0f, 700.0f, state, 0.8f), 4, true, false).throttle, 0.0f);
  // A highest speed of 0 cannot be divided by, so the result is not a number rather than an
  // infinity or 0.
  EXPECT_TRUE(std::isnan(car_control(record(350.0f, 0.0f, 7, 0.8f), 0, true, false).normalized_rpm));
  EXPECT_TRUE(std::isnan(car_control(record(std::nanf(""), 700.0f, 7, 0.8f), 0, true, false).normalized_rpm));
  EXPECT_FALSE(car_control(record(0.0f, 700.0f, 7, 0.8f), 0, true, false).active);
  EXPECT_FALSE(car_control(record(350.0f, 700.0f, 7, 0.8f), 0, false, false).active);
  EXPECT_FALSE(car_control(record(350.0f, 700.0f, 7, 0.8f), 0, true, true).active);
  // A record too short for the words reads them as 0.
  EXPECT_FALSE(car_control({}, 0, true, false).active);
}

TEST(EngineLevels, TheEffectsVolumesBaseLevel) {
  EXPECT_FLOAT_EQ(volume_db(0), -48.0f);
  EXPECT_FLOAT_EQ(volume_db(5), -48.0f);
  // -24 x (1 - 0.1) = -21.6 dB. The level jumps here, since anything below 10 % sits at -48 dB.
  EXPECT_NEAR(volume_db(10), -21.6f, 1e-5f);
  EXPECT_FLOAT_EQ(volume_db(100), 0.0f);
}

TEST(EngineLevels, ThePlayersLevelsFollowTheEffectsVolume) {
  quor_engine::ecs::World world;
  world.insert_resource(EngineSound::with_models({}));
  pause_menu::PauseMenu menu;
  menu.options.effects = 10;
  world.insert_resource(std::move(menu));
  update(world);
  const auto levels = world.resource<EngineSound>()->levels->load();
  // The base level is added to the starting levels of -14 and -7 dB, giving -35.6 for the engine
  // and -28.6 for the exhaust.
  EXPECT_NEAR(levels[0], -21.6f - 14.0f, 1e-4f);
  EXPECT_NEAR(levels[1], -21.6f - 7.0f, 1e-4f);
}

TEST(EngineMode, APauseInACountdownKeepsStartLineOffForItsRest) {
  using M = mix::Mode;
  struct Step {
    bool paused;
    bool countdown;
    std::uint64_t generation;
    M mode;
  };
  // One object goes through the steps in order, because the choice depends on the pauses it has
  // seen. The pause at step 1 holds until the countdown ends at step 4, so step 5 is StartLine
  // again. The pause at step 6 belongs to generation 0 and does not affect generation 1 at step 7.
  ModeChoice choice;
  const std::vector<Step> steps = {
      {false, true, 0, M::start_line}, {true, true, 0, M::paused},   {false, true, 0, M::normal},
      {false, true, 0, M::normal},     {false, false, 0, M::normal}, {false, true, 0, M::start_line},
      {true, true, 0, M::paused},      {false, true, 1, M::start_line},  // a restart's countdown
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const auto& s = steps[k];
    EXPECT_EQ(choice.choose({s.paused, s.countdown, false, false, false, s.generation}), s.mode) << k;
  }
  // The post-race flag is set too: a playing replay takes precedence over it.
  EXPECT_EQ(choice.choose({false, false, true, false, true, 0}), M::normal);  // a replay plays
  EXPECT_EQ(choice.choose({false, false, false, false, true, 0}), M::end_of_race);
}

TEST(EngineMode, EachChangeIsPrinted) {
  quor_engine::ecs::World world;
  world.insert_resource(EngineSound::with_models({}));
  world.insert_resource(AudioMode{});
  pause_menu::PauseMenu menu;
  menu.open = true;
  world.insert_resource(std::move(menu));
  testing::internal::CaptureStdout();
  mix_mode(world);
  // The mode is still Paused, so this call adds no record.
  mix_mode(world);
  world.resource_mut<pause_menu::PauseMenu>()->open = false;
  mix_mode(world);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "audio_mode version=1 event=set mode=Paused\naudio_mode version=1 event=set mode=Normal\n");
  EXPECT_EQ(world.resource<AudioMode>()->get().mode, 0u);
}

TEST(EngineStart, WithoutBanksNoSourceButTheQueuedRecord) {
  quor_engine::ecs::World world;
  world.insert_resource(EngineSound::with_models({}));
  testing::internal::CaptureStdout();
  start(world);
  // An exact match, so it also shows that no opponents record is printed without AI cars.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(queued_line) + "\n");
  EXPECT_TRUE(world.query<const quor_engine::audio::sink::AudioPlayer<EngineSource>>().entities().empty());
  EXPECT_EQ(opponents_line(2),
            "engine_audio version=3 event=opponents count=2 group=AI distance_m=10..175 "
            "law=floor*((d-min)/(max-min))^2");
}

TEST(EngineCheck, AnOutputThatNeverPullsFailsAfterFourSeconds) {
  quor_fixtures::TempDir dir;
  // The bank must load, otherwise the check would fail with the bank's error before it reached the
  // output.
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  testing::internal::CaptureStdout();
  const auto checked = check_with(dir.path(), quor_engine::audio::output::offline_plugin());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "engine audio output did not start within four seconds");
}

TEST(EngineCheck, AMissingBankIsTheBanksError) {
  quor_fixtures::TempDir dir;
  // The directory is empty, so loading the bank fails and its message, naming the file it lacks,
  // comes back as the check's own error.
  const auto checked = check(dir.path());
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("carsetup.bin"), std::string::npos) << checked.error();
}

}  // namespace
}  // namespace quor_app::engine_sound
