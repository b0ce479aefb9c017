/*
 * Checks the continuous engine from its data files to its output samples. The bank tests write a
 * made-up engine to a temporary directory, damage one thing and compare the refusal. Most mixer
 * tests skip the files: they pair a bank of constant recordings, built in memory, with a model
 * whose level and start the test sets, so the expected sample can be worked out by hand. Frame
 * timing matters throughout, because changed input reaches the model and the mechanical voices
 * only when the next control frame runs, 768 output samples apart. The last test joins both
 * halves, running a loaded bank through the mixer's built-in model.
 */
#include "quor_tools/audio/engine/engine_audio_continuous.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "quor_fixtures/audio/audio_car_setup.hpp"
#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/audio/engine_sound_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/audio/engine/engine_audio.hpp"
#include "quor_tools/audio/engine/engine_audio_whine.hpp"

namespace quor_tools::engine_audio_continuous {
namespace {

namespace fs = std::filesystem;
namespace fx = quor_fixtures;
namespace es = quor_fixtures::engine_sound;
namespace control = engine_audio_control;

// The file names carry directories such as "audio/" and "cars/x/", so the parents are made first;
// opening a file in a missing directory would fail without any report here.
void write_files(const fs::path& root, const es::Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Small recordings: 400 samples off-throttle, 600 on.
es::Engine small(const std::string& car = "x") { return es::standard(car, 400, 600); }

// `change` runs after the files are written and before the bank loads, so it can damage what is on
// disk where editing the `Engine` cannot. The car is fixed as "x", so an engine made for another
// car would not be found. The directory object is gone when the caller gets the bank, which
// therefore has to hold its data in memory.
Result<std::shared_ptr<const Bank>> load(const es::Engine& engine, const std::function<void(const fs::path&)>& change = {}) {
  fx::TempDir dir;
  write_files(dir.path(), es::files(engine));
  if (change) change(dir.path());
  return Bank::load(dir.path(), "x");
}

TEST(EngineBank, LoadsTheSixRecordingsCurvesShiftAndBounds) {
  const auto bank = load(small());
  ASSERT_TRUE(bank) << bank.error();
  ASSERT_EQ((*bank)->layers.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ((*bank)->layers[k].rate, 32000u);
    // Layers 0 and 3 are the "dn" recordings, so they have the 400 off-throttle samples and the
    // other four have 600.
    EXPECT_EQ((*bank)->layers[k].samples.size(), k % 3 == 0 ? 400u : 600u);
  }
  EXPECT_EQ((*bank)->min_rpm, 90.0f);
  EXPECT_EQ((*bank)->max_rpm, 700.0f);
  EXPECT_EQ((*bank)->curves.throttle_revs_from_time.size(), 1024u);
  EXPECT_EQ((*bank)->shift.up_time, 0.12f);
  // The values are the 16-bit samples over 32768.
  const es::Engine engine = small();
  EXPECT_EQ((*bank)->layers[1].samples[7], static_cast<float>(engine.recordings[1].values[7]) / 32768.0f);
}

// Each case changes a fresh engine in one way and names the start of the error; an empty error
// means that the bank must load. The length cases mark the tolerance: 399 samples for a set-up
// length of 400 pass, 398 do not, and one sample too many is refused as well. The three tuning
// cases show that the lower speed bound has to be above 0 and below the 700 maximum.
TEST(EngineBank, Refusals) {
  using Change = std::function<void(es::Engine&)>;
  // The returned function captures `layer` and `n` by value because it runs later, from the table,
  // when the parameters of this call no longer exist.
  const auto short_by = [](std::size_t layer, std::size_t n) {
    return [=](es::Engine& e) { e.recordings[layer].values.resize(e.recordings[layer].values.size() - n); };
  };
  const std::pair<Change, std::string> cases[] = {
      {short_by(0, 1), ""},
      {short_by(1, 1), ""},
      {short_by(0, 2), "continuous setup/PCM rate or extent mismatch"},
      {[](es::Engine& e) { e.recordings[4].values.push_back(0); }, "continuous setup/PCM rate or extent mismatch"},
      {[](es::Engine& e) { e.recordings[2].rate = 44100; }, "continuous setup/PCM rate or extent mismatch"},
      {[](es::Engine& e) { e.recordings.pop_back(); }, "continuous bank layout"},
      {[](es::Engine& e) { e.recordings[3].name = "dn_exhaust"; }, "missing continuous engine recording"},
      {[](es::Engine& e) { fx::audio_car_setup::set(fx::audio_car_setup::find(e.setup, "EngineBank"), "value", "eng_y"); },
       "continuous engine bank selection"},
      {[](es::Engine& e) { e.tuning.at(62) = "0"; }, "continuous source RPM bounds"},
      {[](es::Engine& e) { e.tuning.at(62) = "700"; }, "continuous source RPM bounds"},
      {[](es::Engine& e) { e.tuning.at(62) = "800"; }, "continuous source RPM bounds"},
      {[](es::Engine& e) { e.ini = "[Physics]\nfGearUpShiftTime=1\n"; }, "missing engine curve"},
      {[](es::Engine& e) { e.ini = e.ini.substr(0, e.ini.find("[Physics]")); }, "missing engine shift key"},
      {[](es::Engine& e) { e.ini += "\xff"; }, "invalid utf-8 sequence of 1 bytes from index " },
  };
  for (const auto& [change, error] : cases) {
    es::Engine engine = small();
    change(engine);
    const auto bank = load(engine);
    SCOPED_TRACE(error);
    if (error.empty()) {
      EXPECT_TRUE(bank) << bank.error();
    } else {
      ASSERT_FALSE(bank);
      // Only the start is compared, since the UTF-8 error goes on with a byte index that depends
      // on the length of the ini text.
      EXPECT_EQ(bank.error().substr(0, error.size()), error);
    }
  }
}

TEST(EngineBank, FilesRefusedAsTheyAreRead) {
  const es::Engine engine = small();
  // Two tuning rows.
  EXPECT_EQ(load(engine, [&](const fs::path& root) {
              // The same valid row is written twice, so the row count is the only thing left to
              // refuse.
              const auto rows = fx::tuning::write({engine.tuning, engine.tuning});
              std::ofstream(root / "cars/x/x.csv", std::ios::binary | std::ios::trunc)
                  .write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
            }).error(),
            "continuous source tuning row");
  // A bank file one byte over its bound: nothing past the bound is read.
  const auto over = load(engine, [](const fs::path& root) { fs::resize_file(root / "audio/eng_x.WIP", bank_bound + 1); });
  // `resize_file` extends the small bank to 64 MiB and one byte, which makes the size alone the
  // reason for the refusal. The message begins with the temporary path, so only its end is
  // compared.
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().ends_with("audio/eng_x.WIP: continuous engine resource bound (larger than 64 MiB)"))
      << over.error();
  // No set-up at all: the path and the system's error.
  const auto none = load(engine, [](const fs::path& root) { fs::remove(root / "audio/carsetup.bin"); });
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("carsetup.bin: No such file or directory"), std::string::npos) << none.error();
  // A dictionary without the bank.
  EXPECT_EQ(load(engine,
                 [](const fs::path& root) {
                   // The dictionary is well formed but lists only "eng_z", while the set-up still
                   // selects "eng_x"; the lookup by name is what fails.
                   const auto dic = fx::audio_dictionary::write({{fx::sound_mix::wip_bank_entry("eng_z", {{"dn_en", {0, 0}}})}});
                   std::ofstream(root / "audio/CMSamples.dic", std::ios::binary | std::ios::trunc)
                       .write(reinterpret_cast<const char*>(dic.data()), static_cast<std::streamsize>(dic.size()));
                 })
                .error(),
            "missing continuous engine bank");
}

// The limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4. A small limit is
// reported in bytes, where the bank's bound above is reported in MiB.
TEST(EngineBank, BoundedReadsAtMostTheLimit) {
  fx::TempDir dir;
  const fs::path file = dir.path() / "f";
  std::ofstream(file) << "12345";
  EXPECT_EQ(bounded(file, 5)->size(), 5u);
  EXPECT_EQ(bounded(file, 4).error(), file.string() + ": continuous engine resource bound (larger than 4 bytes)");
  EXPECT_EQ(bounded(dir.path() / "g", 4).error(), (dir.path() / "g").string() + ": No such file or directory");
}

TEST(EngineBank, TheDefaultEngineOnTheSampleIsTheLacs) {
  fx::TempDir dir;
  ASSERT_TRUE(fx::sample_install::write(dir.path()));
  const auto bank = Bank::default_engine(dir.path());
  ASSERT_TRUE(bank) << bank.error();
  EXPECT_EQ((*bank)->setup.engine_bank, "eng_lac");
  EXPECT_EQ((*bank)->setup.mech_bank, "mech_lac");
  EXPECT_EQ((*bank)->layers.size(), 6u);
  EXPECT_EQ((*bank)->max_rpm, 700.0f);
  EXPECT_EQ((*bank)->min_rpm, 90.0f);
  // The mechanical bank is loaded by the name found in the set-up, which shows that the name leads
  // to a usable bank under the same root.
  EXPECT_TRUE(mech_audio::Bank::load(dir.path(), (*bank)->setup.mech_bank));
}

// A curve needs exactly 1024 finite values from 0 to 2. The table also fixes how keys are found: "
// revsfromtime=0" is passed over, because as a match it would be a duplicate, and so is a key with
// a space before its "=". The "[Throttle]" key between two "Idle" sections belongs to another
// curve, so the duplicate there comes from the second "Idle" section.
TEST(EngineCurves, ReadRules) {
  const std::vector<float> ok(1024, 0.5f);
  const auto with = [](std::vector<float> values) { return es::curve_section("Idle", "RevsFromTime", values); };
  std::vector<float> too_few(1023, 0.5f);
  std::vector<float> too_many(1025, 0.5f);
  std::vector<float> high = ok;
  high[3] = 2.5f;
  std::vector<float> low = ok;
  low[3] = -0.1f;
  std::string spaced = with(ok);
  spaced.replace(spaced.find('='), 1, " =");
  std::string inf = with(ok);
  // The first "0.5" is the first value of the curve, so just one of the 1024 values becomes
  // infinite.
  inf.replace(inf.find("0.5"), 3, "inf");
  std::string word = with(ok);
  word.replace(word.find("0.5"), 3, " x ");
  std::string crlf = with(ok);
  // After the insertion the newline stands at `at + 1`, so the search resumes at `at + 2`;
  // resuming any earlier would find the same newline again and never end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  const std::pair<std::string, std::string> cases[] = {
      {with(ok), ""},
      {crlf, ""},
      {"[Idle]\n revsfromtime=0\n" + with(ok), ""},
      {spaced, "missing engine curve"},
      {"[idle]\nRevsFromTime=0\n", "missing engine curve"},
      {with(ok) + "[Throttle]\n" + "RevsFromTime=1\n" + with(ok), "duplicate engine curve"},
      {with(too_few), "unsupported engine curve extent/range"},
      {with(too_many), "unsupported engine curve extent/range"},
      {with(high), "unsupported engine curve extent/range"},
      {with(low), "unsupported engine curve extent/range"},
      {inf, "unsupported engine curve extent/range"},
      {word, "invalid engine curve number"},
  };
  for (const auto& [text, error] : cases) {
    const auto curve = engine_audio::curve(text, "Idle", "RevsFromTime");
    SCOPED_TRACE(text.substr(0, 60));
    if (error.empty()) {
      ASSERT_TRUE(curve) << curve.error();
      EXPECT_EQ(curve->size(), 1024u);
    } else {
      ASSERT_FALSE(curve);
      EXPECT_EQ(curve.error(), error);
    }
  }
}

// --- The mixer, on a bank made in memory and a model that the test steers.

std::shared_ptr<const Bank> flat_bank(float value, std::size_t length, std::uint32_t rate) {
  auto bank = std::make_shared<Bank>();
  // All six layers hold one constant, so a playing slot reads the same value wherever it stands
  // and the output depends on gain and fade alone. Set-up, curves and shift keep their defaults.
  for (std::size_t k = 0; k < 6; ++k) bank->layers.push_back({std::vector<float>(length, value), rate});
  bank->max_rpm = 700.0f;
  bank->min_rpm = 90.0f;
  return bank;
}

// Plays slot 0 from `start` at ratio 1 and `level` dB, every other slot silent; records the calls.
struct Steered final : Model {
  double start_us = 0.0;
  float level = 0.0f;
  int updates = 0;
  int publishes = 0;
  std::optional<std::string> refuse;
  // Clearing the count makes the next `publish` push a start again, so slot 0 also plays after a
  // car change; without it the second car would be given no start.
  void reset(const Bank&) override { publishes = 0; }
  Result<void> update(control::State&, const control::Curves&, float dt, float, float, float) override {
    // A control frame lasts 768 / 48000 = 0.016 seconds.
    EXPECT_EQ(dt, 0.016f);
    ++updates;
    if (refuse) return fail(*refuse);
    return {};
  }
  Result<void> publish(control::State& state, const control::Curves&, std::vector<engine_audio_schedule::Start>& starts) override {
    for (auto& slot : state.slots) slot.level_db = -std::numeric_limits<float>::infinity();
    state.slots[0].ratio = 1.0f;
    state.slots[0].level_db = level;
    // Only the first frame after a reset starts the slot. A start in each frame would put it back
    // to `start_us` every 768 samples.
    if (publishes++ == 0) starts.push_back({0, static_cast<std::uint64_t>(start_us)});
    return {};
  }
};

struct Steering {
  // Owned by `mixer`, not by this pointer. It stays valid when the struct is moved, because only
  // the owning pointer changes hands and the model keeps its address.
  Steered* model;
  Mixer mixer;
};

Steering steered(std::shared_ptr<const Bank> bank, std::shared_ptr<const mech_audio::Bank> mech = nullptr) {
  auto model = std::make_unique<Steered>();
  Steered* raw = model.get();
  Steering out{raw, Mixer(std::move(bank), std::move(mech), std::move(model))};
  // The buses start at -14 and -7 dB. At 0 dB the slot's own level is the whole gain, so a
  // recording of 0.5 comes out as 0.5.
  out.mixer.set_bus(0.0f, 0.0f);
  return out;
}

const Input heard{0.5f, 0.5f, 7, 2, true};

TEST(EngineMixer, ACarChangeFadesInOver480Samples) {
  auto s = steered(flat_bank(0.5f, 100000, 32000));
  for (int round = 0; round < 2; ++round) {
    Input in = heard;
    in.car = 7 + static_cast<std::uint32_t>(round);
    for (int k = 1; k <= 600; ++k) {
      const float out = s.mixer.sample(in);
      // The first sample is already one step up, at 1/480; sample 240 has a fade of 0.5 and gives
      // 0.25, and from sample 480 on the output stays at 0.5. Car 8 in the second round begins
      // again from the bottom.
      const float fade = std::min(static_cast<float>(k) / 480.0f, 1.0f);
      ASSERT_NEAR(out, 0.5f * fade, 1e-4f) << "sample " << k << " of car " << in.car;
    }
  }
  // Not heard: it fades out and then returns silence without running frames.
  Input quiet = heard;
  // The car stays 8, the one now playing, so that being unheard is the only change and no reset
  // takes part.
  quiet.car = 8;
  quiet.audible = false;
  for (int k = 0; k < 480; ++k) s.mixer.sample(quiet);
  EXPECT_EQ(s.mixer.fade(), 0.0f);
  const auto frames = s.mixer.frames();
  // 5000 samples span more than six control frames, enough for the frame count to show that none
  // runs.
  for (int k = 0; k < 5000; ++k) EXPECT_EQ(s.mixer.sample(quiet), 0.0f);
  EXPECT_EQ(s.mixer.frames(), frames);
}

// A frame runs on the first sample of its 768, not after them. Samples 1 to 768 therefore hold one
// update and sample 769 brings the second. The next 2303 samples end at 3072, the last sample
// before a fifth frame, which leaves four.
TEST(EngineMixer, ControlFramesEvery768Samples) {
  auto s = steered(flat_bank(0.5f, 100000, 32000));
  for (int k = 0; k < 768; ++k) s.mixer.sample(heard);
  EXPECT_EQ(s.model->updates, 1);
  s.mixer.sample(heard);
  EXPECT_EQ(s.model->updates, 2);
  for (int k = 0; k < 768 * 3 - 1; ++k) s.mixer.sample(heard);
  EXPECT_EQ(s.model->updates, 4);
  EXPECT_EQ(s.mixer.frames(), 4u);
  // The slot steps at its rate to the nearest Hz over the output rate.
  EXPECT_EQ(s.mixer.slots()[0].step, 32000.0 / 48000.0);
}

TEST(EngineMixer, ASlotAtItsLastValueAddsNothingButAdvances) {
  // At 1 MHz a microsecond is a sample: the start puts the slot on the recording's last value.
  auto s = steered(flat_bank(1.0f, 10, 1000000));
  // Set before the first sample, since that sample runs the first frame and its `publish` reads
  // the start. The recording has ten values, so position 9 is its last.
  s.model->start_us = 9.0;
  EXPECT_EQ(s.mixer.sample(heard), 0.0f);
  EXPECT_DOUBLE_EQ(s.mixer.slots()[0].position, 9.0 + 1000000.0 / 48000.0);
  // One value earlier it plays.
  auto t = steered(flat_bank(1.0f, 10, 1000000));
  // Position 8 is the last one that still has a value after it.
  t.model->start_us = 8.0;
  EXPECT_GT(t.mixer.sample(heard), 0.0f);
}

// The threshold belongs to the silent side: -48 dB gives a gain of exactly 0, while -47.9 dB is
// still heard. One sample is enough, because it runs the frame that sets the gain.
TEST(EngineMixer, ASlotAtMinus48DbIsSilent) {
  for (const auto& [level, silent] : {std::pair{-48.0f, true}, std::pair{-60.0f, true}, std::pair{-47.9f, false}}) {
    auto s = steered(flat_bank(0.5f, 100000, 32000));
    s.model->level = level;
    s.mixer.sample(heard);
    EXPECT_EQ(s.mixer.slots()[0].gain == 0.0f, silent) << level;
  }
  // The bus level counts in the sum.
  auto s = steered(flat_bank(0.5f, 100000, 32000));
  s.model->level = -40.0f;
  // -40 dB for the slot and -8 dB for the engine bus add up to -48 dB, silent although neither
  // reaches the threshold alone. Slot 0 is on the engine side, so the exhaust bus plays no part.
  s.mixer.set_bus(-8.0f, 0.0f);
  s.mixer.sample(heard);
  EXPECT_EQ(s.mixer.slots()[0].gain, 0.0f);
}

TEST(EngineMixer, OutputHeldWithinTheCeilingAndClipsCounted) {
  auto s = steered(flat_bank(1.0f, 100000, 32000));
  // 12 dB is a factor of about 3.98, so on a recording of 1.0 the output passes 0.98 once the fade
  // reaches about 0.246, near sample 118. The samples before that are not clipped, which keeps the
  // count below 2000.
  s.model->level = 12.0f;
  float peak = 0.0f;
  for (int k = 0; k < 2000; ++k) peak = std::max(peak, std::abs(s.mixer.sample(heard)));
  EXPECT_EQ(peak, 0.98f);
  EXPECT_GT(s.mixer.clips(), 0u);
  EXPECT_LT(s.mixer.clips(), 2000u);  // not while the fade kept it under
}

TEST(EngineMixer, AnErrorSilencesUntilTheNextCar) {
  auto s = steered(flat_bank(0.5f, 100000, 32000));
  s.model->refuse = "engine audio vehicle domain";
  EXPECT_EQ(s.mixer.sample(heard), 0.0f);
  EXPECT_EQ(s.mixer.error(), "engine audio vehicle domain");
  EXPECT_EQ(s.mixer.errors(), 1u);
  // 2000 samples would span further control frames, and the model still refuses, so an error count
  // that stays at 1 shows that the failure is not repeated.
  for (int k = 0; k < 2000; ++k) EXPECT_EQ(s.mixer.sample(heard), 0.0f);
  EXPECT_EQ(s.mixer.errors(), 1u);
  // The model is made willing again before the car changes; otherwise the first frame of car 9
  // would fail in the same way.
  s.model->refuse.reset();
  Input other = heard;
  other.car = 9;
  float last = 0.0f;
  for (int k = 0; k < 600; ++k) last = s.mixer.sample(other);
  EXPECT_FALSE(s.mixer.error());
  EXPECT_NEAR(last, 0.5f, 1e-4f);
}

TEST(EngineMixer, TheControllerRefusesAnUnusableEngineAndABankWithoutLayersStaysSilent) {
  // `flat_bank` returns a bank that is const, so a copy is made to change its maximum. The
  // infinite maximum is refused by `control::update`, which runs here because no model is given.
  auto bank = std::make_shared<Bank>(*flat_bank(0.5f, 1000, 32000));
  bank->max_rpm = std::numeric_limits<float>::infinity();
  Mixer mixer(bank);
  EXPECT_EQ(mixer.sample(heard), 0.0f);
  EXPECT_EQ(mixer.error(), "engine audio vehicle domain");
  auto none = std::make_shared<Bank>();
  // Both bounds are usable, so the controller accepts the engine and the silence comes from the
  // missing layers, without an error.
  none->max_rpm = 700.0f;
  none->min_rpm = 90.0f;
  Mixer empty(none);
  for (int k = 0; k < 2000; ++k) EXPECT_EQ(empty.sample(heard), 0.0f);
  EXPECT_FALSE(empty.error());
}

// The mixer's own model is the controller and schedule as free functions: a model that calls
// them, keeping nothing of its own, makes the same sound.
TEST(EngineMixer, TheControllerAndScheduleAreTheMixersOwnModel) {
  struct Calls final : Model {
    int frames = 0;
    void reset(const Bank&) override {}
    Result<void> update(control::State& state, const control::Curves& curves, float dt, float rpm, float max_rpm,
                        float min_rpm) override {
      ++frames;
      return control::update(state, curves, dt, rpm, max_rpm, min_rpm);
    }
    Result<void> publish(control::State& state, const control::Curves& curves,
                         std::vector<engine_audio_schedule::Start>& starts) override {
      return engine_audio_schedule::publish(state, curves, starts);
    }
  };
  const auto bank = flat_bank(0.5f, 96000, 32000);
  auto calls = std::make_unique<Calls>();
  const Calls* seen = calls.get();
  Mixer own(bank);
  Mixer called(bank, nullptr, std::move(calls));
  for (int k = 0; k < 8000; ++k) {
    // The speed rises from 0.3 to about 0.7 and the throttle is released halfway, so both models
    // go through a changing speed as well as a lift-off.
    const Input in{0.3f + 0.00005f * static_cast<float>(k), k < 4000 ? 1.0f : 0.0f, 1, 3, true};
    ASSERT_EQ(own.sample(in), called.sample(in)) << k;
  }
  EXPECT_FALSE(own.error());
  // Frames start at samples 0, 768 and so on up to 7680, which makes 11 within 8000 samples.
  EXPECT_EQ(seen->frames, 11);
  // Unprepared, the schedule silences every slot.
  control::State state;
  std::vector<engine_audio_schedule::Start> starts;
  ASSERT_TRUE(engine_audio_schedule::publish(state, {}, starts));
  EXPECT_TRUE(starts.empty());
  for (const auto& slot : state.slots) EXPECT_EQ(slot.level_db, -std::numeric_limits<float>::infinity());
}

std::shared_ptr<const mech_audio::Bank> mechanical() {
  namespace cs = quor_fixtures::collision_sound;
  cs::Set set = cs::standard();
  cs::add_mechanical(set, "mech_x");
  auto bank = mech_audio::Bank::parse(set.mech_name, fx::audio_dictionary::write({cs::banks(set)}),
                                      fx::sound_mix::wip_bank_file(set.mech), fx::sound_mix::wip_bank_file(set.genmec),
                                      fx::binxml::write(set.varieties), fx::binxml::write(set.infos));
  EXPECT_TRUE(bank) << bank.error();
  return std::make_shared<const mech_audio::Bank>(std::move(*bank));
}

TEST(EngineMixer, TheHandBrakeReleaseIsStartedOnceAfterAReset) {
  auto s = steered(flat_bank(0.5f, 100000, 32000), mechanical());
  int starts = 0;
  double last = -1.0;
  for (int k = 0; k < 768 * 6; ++k) {
    s.mixer.sample(heard);
    const auto& list = s.mixer.voices()->list();
    const auto voice = std::ranges::find(list, std::string("hbrakeoff"), &mech_audio::Voice::name);
    const double position = voice == list.end() ? -1.0 : voice->position;
    // A start shows as a voice that appears, or as one whose position falls back. The position is
    // read after each sample, so a restart in any of the six frames would be counted.
    if (position >= 0.0 && (last < 0.0 || position < last)) ++starts;
    last = position;
  }
  EXPECT_EQ(starts, 1);
  // Pulling the lever starts "hbrakeon".
  Input pulled = heard;
  pulled.handbrake = true;
  for (int k = 0; k < 768; ++k) s.mixer.sample(pulled);
  EXPECT_TRUE(s.mixer.voices()->playing("hbrakeon"));
}

TEST(EngineMixer, PlaysTheFedWhineVoiceAndRestartsItOnANewCounter) {
  namespace whine = engine_audio::whine;
  auto s = steered(flat_bank(0.5f, 100000, 32000), mechanical());
  // Gives -1 when the voice is not in the list, which is below any position reached by playing.
  const auto position = [&]() {
    const auto& list = s.mixer.voices()->list();
    const auto voice = std::ranges::find(list, std::string("Gearwhine"), &mech_audio::Voice::name);
    return voice == list.end() ? -1.0 : voice->position;
  };
  Input in = heard;
  for (int k = 0; k < 768 * 2; ++k) s.mixer.sample(in);
  EXPECT_FALSE(s.mixer.voices()->playing("Gearwhine"));  // no voice fed: none plays
  // Sample index 2, -12 dB, pitch 1.2 and counter 3; the checks below find the first three in the
  // voice, and the counter decides about restarts.
  in.whine = whine::Voice{true, 2, -12.0f, 1.2f, 3}.pack();
  for (int k = 0; k < 768 * 2; ++k) s.mixer.sample(in);
  ASSERT_TRUE(s.mixer.voices()->playing("Gearwhine"));
  const auto& list = s.mixer.voices()->list();
  const auto voice = std::ranges::find(list, std::string("Gearwhine"), &mech_audio::Voice::name);
  EXPECT_EQ(voice->sample, s.mixer.voices()->bank().infos.at("Gearwhine").samples[2]);
  EXPECT_FLOAT_EQ(voice->level, -12.0f);
  EXPECT_FLOAT_EQ(voice->pitch, 1.2f);
  const double before = position();
  // The same counter keeps it going; a new one starts it again from its beginning.
  in.whine = whine::Voice{true, 2, -12.0f, 1.2f, 4}.pack();
  s.mixer.sample(in);
  // With the line above this makes 769 output samples since the restart. `before` was taken after
  // 1536 samples at the same pitch, so a voice that had been restarted must stand earlier.
  for (int k = 0; k < 768; ++k) s.mixer.sample(in);
  EXPECT_LT(position(), before);
  in.whine = 0;
  // The last 769 samples ended on the first sample of a frame, so the next frame begins only with
  // the last of these 768. Fewer samples would leave the 0 unread.
  for (int k = 0; k < 768; ++k) s.mixer.sample(in);
  EXPECT_FALSE(s.mixer.voices()->playing("Gearwhine"));
}

TEST(EngineMixer, TheScheduleFollowsTheEngineSpeed) {
  // On the small engine's sweeps, a steady speed plays each layer near the point of its recording
  // at that speed, at a ratio that makes up the rest.
  const auto bank = load(es::standard("x", 32000, 48000));
  ASSERT_TRUE(bank) << bank.error();
  Mixer mixer(*bank);
  Input in = heard;
  in.speed = 0.6f;
  in.throttle = 1.0f;
  // 40 frames are 0.64 seconds. `update` closes 6.4% of the gap between load and throttle per
  // frame, enough to bring the load from 0 to about 0.93 at full throttle.
  for (int k = 0; k < 768 * 40; ++k) mixer.sample(in);
  const auto& c = mixer.control();
  EXPECT_FLOAT_EQ(c.rpm, 0.6f * 700.0f);
  for (std::size_t layer = 0; layer < 6; ++layer) {
    // A layer's two voices are slots `layer` and `layer + 6`, and either may be the one playing at
    // the end. The first is taken if it is audible; for layers 0 and 3, which are silent here, it
    // is taken regardless.
    const bool first = std::isfinite(c.slots[layer].level_db) || layer % 3 == 0;
    const auto& slot = c.slots[first ? layer : layer + 6];
    EXPECT_GE(slot.ratio, 0.5f);
    EXPECT_LE(slot.ratio, 2.0f);
  }
  // Full throttle for a while: the loaded layers carry it, off-throttle ones are silent.
  EXPECT_FALSE(std::isfinite(c.slots[0].level_db) || std::isfinite(c.slots[6].level_db));
  EXPECT_TRUE(std::isfinite(c.slots[2].level_db) || std::isfinite(c.slots[8].level_db));
}

}  // namespace
}  // namespace quor_tools::engine_audio_continuous
