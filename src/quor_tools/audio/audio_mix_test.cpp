/*
 * Checks the mix table parser, the mode cross-fade and the filter, pitch and pan functions against
 * worked values. The table tests take a valid element tree from the fixture writer, alter it,
 * serialise it and compare the parsed levels or the exact error text. Most of the mode tests skip
 * the document: they fill a table by hand and drive a `ModeMix` through `advance`, so time passes
 * only in the steps the test asks for. The filter test runs the float shelf beside a double
 * precision twin fed with the same samples.
 */
#include "quor_tools/audio/audio_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::audio_mix {
namespace {

namespace fx = quor_fixtures;
using fx::binxml::Element;

// Goes through the written bytes, so the binary reader is exercised too. The result holds plain
// arrays or a string, so it may outlive `bytes`.
std::expected<Table, std::string> parse_tree(const Element& root) {
  const auto bytes = fx::binxml::write(root);
  return Table::parse(bytes);
}

// The first direct child of that name; deeper levels are not searched. Callers dereference the
// result unchecked, so the fixture must hold the name. The pointer leads into `parent.children`
// and dies when that vector grows or shrinks.
Element* find(Element& parent, const std::string& name) {
  for (auto& c : parent.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(AudioMixTable, ReadsLevelsAttacksCamerasAndMaster) {
  auto mix = fx::sound_mix::plain_mix();
  // A group of an unknown name is passed over instead of failing the parse.
  mix.modes[0].groups.push_back({"No Such Group", "5"});
  mix.modes[0].groups.push_back({"hud", "5"});  // names are compared exactly
  // The entries after it move down one place, so row 8 still reading -11 below shows that rows are
  // found by name and not by position.
  mix.modes.erase(mix.modes.begin() + 4);       // StartLine
  mix.modes.push_back({"Unlisted", "7", {{"HUD", "1"}}});
  mix.cameras.push_back({"Roof", {{"HUD", "9"}}});
  const auto table = parse_tree(fx::sound_mix::group_mode_volumes(mix));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->master, -1.0f);
  EXPECT_EQ(table->modes[platform_row][group::hud], -2.0f);
  EXPECT_EQ(table->modes[0][group::hud], -3.0f);
  EXPECT_EQ(table->modes[0][group::engine], -10.0f);
  EXPECT_EQ(table->modes[0][group::exhaust], -48.0f);
  EXPECT_EQ(table->modes[8][group::hud], -11.0f);
  EXPECT_EQ(table->attack[3], 0.5f);
  // A mode the document leaves out stays at -48 dB with no attack time.
  for (const float level : table->modes[4]) EXPECT_EQ(level, -48.0f);
  EXPECT_EQ(table->attack[4], 0.0f);
  // The platform row has a slot in `attack` only because the array is as long as `modes`; it keeps
  // 0.
  EXPECT_EQ(table->attack[9], 0.0f);
  EXPECT_EQ(table->cameras[5][group::hud], -5.0f);
  EXPECT_EQ(table->cameras[2][group::engine], 0.0f);

  // A switch to the missing mode reaches -48 dB on the first step.
  ModeMix m;
  m.set(4);
  // With an attack time of 0, one step of 1/60 s covers the whole fade, and nothing of the normal
  // row's -3 dB is blended in.
  m.advance(*table, ModeMix::step);
  EXPECT_EQ((*m.levels)[group::hud], -48.0f);
}

TEST(AudioMixTable, NamesItsGroupsModesAndCamerasExactly) {
  EXPECT_EQ(group_named("Exhaust"), 0u);
  EXPECT_EQ(group_named("Other Mech"), 9u);
  EXPECT_EQ(group_named("3DSpeech"), 15u);
  EXPECT_EQ(group_named("HUD"), group::hud);
  EXPECT_EQ(group_named("AI"), group::ai);
  EXPECT_EQ(group_named("Sense Of Speed"), 20u);
  // Two spaces, and below a small "of": neither white space nor case is folded.
  EXPECT_EQ(group_named("Other  Mech"), std::nullopt);
  EXPECT_EQ(group_named("Sense of Speed"), std::nullopt);
  EXPECT_EQ(mode_named("PausedReplay"), Mode::paused_replay);
  EXPECT_EQ(mode_name(Mode::crashed), "Crashed");
  // The platform's levels share the array with the modes, but row 9 is no mode and has no mode
  // name.
  EXPECT_EQ(mode_named("PC"), std::nullopt);
  EXPECT_EQ(camera_named("DetachedMultiCar"), 4);
  EXPECT_EQ(camera_named("FrontEndCamera"), 5);
}

TEST(AudioMixTable, EveryFailureEndsTheLoadWithItsText) {
  const auto broken = std::vector<std::uint8_t>{1, 2, 3};
  // The expected text is asked of the reader itself, so only the prefix added by `parse` and the
  // start of the reader's text are fixed here.
  const auto reader_error = quor_formats::binxml::read(broken).error().debug();
  EXPECT_EQ(Table::parse(broken).error(), "GroupModeVolumes: " + reader_error);
  EXPECT_TRUE(reader_error.starts_with("Error { offset: ")) << reader_error;

  // One way to break a valid tree, and the whole error text it must give.
  struct Case {
    const char* expected;
    std::function<void(Element&)> change;
  };
  // The changes lean on the fixture's order: under "PC" the Master comes first and the platform
  // Mode last, "Cameras" is the root's last child, and a mode's second attribute is its attack
  // time.
  const Case cases[] = {
      {"GroupModeVolumes: root absent", [](Element& r) { r.name = "Volumes"; }},
      {"Platforms absent", [](Element& r) { find(r, "Platforms")->name = "Platform"; }},
      {"PC platform absent", [](Element& r) { find(r, "Platforms")->children[0].name = "Mac"; }},
      {"Master absent",
       [](Element& r) {
         auto& pc = *find(*find(r, "Platforms"), "PC");
         pc.children.erase(pc.children.begin());
       }},
      {"platform Mode absent", [](Element& r) { find(*find(r, "Platforms"), "PC")->children.pop_back(); }},
      {"Modes absent", [](Element& r) { find(r, "Modes")->name = "Mode"; }},
      {"Cameras absent", [](Element& r) { r.children.pop_back(); }},
      {"GroupModeVolumes: bad `volume` on Master",
       [](Element& r) { find(*find(r, "Platforms"), "PC")->children[0].attributes[0].second = "loud"; }},
      {"GroupModeVolumes: bad `value` on Group", [](Element& r) { find(r, "Modes")->children[2].children[0].attributes.pop_back(); }},
      {"GroupModeVolumes: bad `value` on Group",
       [](Element& r) { find(r, "Cameras")->children[1].children[0].attributes[1].second = "inf"; }},
      {"GroupModeVolumes: bad `attackTime` on Mode", [](Element& r) { find(r, "Modes")->children[0].attributes[1].second = "1.5s"; }},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so that one change cannot hide behind an earlier one.
    Element root = fx::sound_mix::group_mode_volumes(fx::sound_mix::plain_mix());
    c.change(root);
    const auto table = parse_tree(root);
    // Must stop the test here, since `error()` may not be called on a result that holds a table.
    ASSERT_FALSE(table) << c.expected;
    EXPECT_EQ(table.error(), c.expected);
  }

  // Numbers are trimmed of white space.
  Element root = fx::sound_mix::group_mode_volumes(fx::sound_mix::plain_mix());
  find(root, "Modes")->children[0].attributes[1].second = " 0.25\t";
  const auto table = parse_tree(root);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->attack[0], 0.25f);
}

TEST(AudioMixTable, LoadReadsTheGameRootsFile) {
  fx::TempDir dir;
  // Has to run before the write below, while the directory is still empty. Only the path and colon
  // are compared; the reason after them is left open.
  const auto missing = Table::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((dir.path() / "audio/GroupModeVolumes.bin").string() + ": "))
      << missing.error();
  const auto bytes = fx::binxml::write(fx::sound_mix::group_mode_volumes(fx::sound_mix::plain_mix()));
  // The length is given explicitly because the binary document may contain zero bytes, which would
  // end a C string early.
  dir.write("audio/GroupModeVolumes.bin", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto table = Table::load(dir.path());
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->master, -1.0f);
}

// Every group of row m sits at -m dB, so a level read back tells its mode: -3 can only be mode 3
// at rest. The loop stops before the platform row, which keeps what the constructor gave it.
Table two_mode_table() {
  Table t;
  for (std::size_t m = 0; m < mode_count; ++m) {
    for (std::size_t g = 0; g < group_count; ++g) t.modes[m][g] = -static_cast<float>(m);
    t.attack[m] = 0.5f;
  }
  return t;
}

TEST(AudioModeMix, AdvancesInWholeStepsOfASixtieth) {
  const Table t = two_mode_table();
  ModeMix m;
  EXPECT_EQ(ModeMix::step, 0.016666668f);
  // Three frames make 0.015 s, short of one step, so the time only gathers in `pending`. The
  // fourth brings it to 0.020 s and releases one step.
  for (int i = 0; i < 3; ++i) m.advance(t, 0.005f);
  EXPECT_EQ(m.elapsed, 0.0f);
  EXPECT_FALSE(m.levels);
  m.advance(t, 0.005f);
  EXPECT_EQ(m.elapsed, ModeMix::step);
  EXPECT_TRUE(m.levels);

  ModeMix five;
  five.advance(t, 5.0f);
  float sixty = 0.0f;
  // Summed step by step to repeat the rounding of `elapsed`; a plain 1.0f could differ in the last
  // bits.
  for (int i = 0; i < 60; ++i) sixty += ModeMix::step;
  EXPECT_EQ(five.elapsed, sixty);
  // Frame times that are no time are ignored.
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ModeMix n;
    n.advance(t, bad);
    EXPECT_EQ(n.pending, 0.0f);
  }
}

TEST(AudioModeMix, SwitchesFadeOverTheAttackTimeAndTheExtraTime) {
  Table t = two_mode_table();
  t.attack[3] = 0.25f;
  ModeMix m;
  m.set(8);
  // Two seconds, enough for the fade into mode 8 to end: `from` has caught up with the mode and
  // the extra time is used up.
  for (int i = 0; i < 120; ++i) m.advance(t, ModeMix::step);
  ASSERT_EQ(m.from, 8u);
  ASSERT_EQ(m.extra, 0.0f);
  const ModeMix before = m;
  m.set(8);  // the current mode: nothing changes
  EXPECT_EQ(m.elapsed, before.elapsed);
  m.set(3);
  // The fade now lasts 0.25 s attack plus 2.5 s extra, 2.75 s or about 165 steps.
  EXPECT_EQ(m.extra, 2.5f);
  EXPECT_EQ(m.back, 0u);  // a transition is never returned to
  float last_partial = 0.0f;
  // `from` takes the new mode only when the fade ends. `last_partial` keeps the last time at which
  // the level was still on its way from -8 to -3 dB, and the assertion on `elapsed` keeps a fade
  // that never ends from looping for ever.
  while (m.from != 3) {
    m.advance(t, ModeMix::step);
    if ((*m.levels)[0] != -3.0f) last_partial = m.elapsed;
    ASSERT_LT(m.elapsed, 3.0f);
  }
  EXPECT_LT(last_partial, 2.75f);
  EXPECT_GE(m.elapsed, 2.75f - 2 * ModeMix::step);
  EXPECT_NEAR(last_partial, 2.75f, 2 * ModeMix::step);
  EXPECT_EQ(m.extra, 0.0f);
  // Halfway the level is halfway between the rows.
  ModeMix half;
  half.set(1);
  // 15 steps are 0.25 s, half the attack time of 0.5 s, between rows at 0 and -1 dB.
  for (int i = 0; i < 15; ++i) half.advance(t, ModeMix::step);
  EXPECT_NEAR((*half.levels)[0], -0.5f, 1e-5f);
}

TEST(AudioModeMix, ATimedModeReturnsAndATiedOneWaitsForItsRelease) {
  Table t = two_mode_table();
  ModeMix m;
  ASSERT_TRUE(m.set_for(t, 2, 3.0f));
  // 3.0 s less the 0.5 s attack of mode 0, so the fade back ends when the three seconds are up.
  EXPECT_EQ(m.hold, 2.5f);
  EXPECT_FALSE(m.latched);
  while (m.mode == 2) {
    m.advance(t, ModeMix::step);
    if (m.mode == 2) {
      ASSERT_LE(m.elapsed, 2.5f + ModeMix::step);
    }
  }
  EXPECT_EQ(m.mode, 0u);
  EXPECT_EQ(m.from, 2u);
  EXPECT_TRUE(m.latched);

  // A latched mode is not released.
  ModeMix latched;
  latched.set(5);
  const ModeMix copy = latched;
  EXPECT_FALSE(latched.release());
  EXPECT_EQ(latched.mode, copy.mode);
  EXPECT_EQ(latched.back, copy.back);

  // A pause takes no timed or tied mode; neither does the current one.
  ModeMix paused;
  paused.set(3);
  EXPECT_FALSE(paused.set_for(t, 2, 1.0f));
  EXPECT_FALSE(paused.set_tied(1));
  EXPECT_EQ(paused.mode, 3u);
  ModeMix normal;
  EXPECT_FALSE(normal.set_for(t, 0, 1.0f));
  EXPECT_FALSE(normal.set_for(t, 9, 1.0f));

  ModeMix talk;
  talk.set(4);
  ASSERT_TRUE(talk.set_tied(1));
  EXPECT_EQ(talk.back, 4u);
  // Ten seconds pass without a return, which a timed mode would have made long before.
  for (int i = 0; i < 600; ++i) talk.advance(t, ModeMix::step);
  EXPECT_EQ(talk.mode, 1u);
  EXPECT_TRUE(talk.release());
  EXPECT_EQ(talk.mode, 4u);
  // The mode returned to is latched again, so a second release finds nothing to undo.
  EXPECT_FALSE(talk.release());
}

TEST(AudioModeMix, GroupLevelsAddPlatformCameraMasterAndOffset) {
  auto table = Table::parse(fx::binxml::write(fx::sound_mix::group_mode_volumes(fx::sound_mix::plain_mix())));
  ASSERT_TRUE(table);
  ModeMix m;
  // HUD: normal -3, platform -2, front-end camera -5, master -1, offset -12.
  EXPECT_EQ(m.group_db(*table, 5, group::hud, -12.0f), -23.0f);
  m.set(1);
  // One second outlasts the fade, so the HUD level is exactly mode 1's -4 dB and the sum is -9.
  for (int i = 0; i < 60; ++i) m.advance(*table, ModeMix::step);
  EXPECT_EQ(m.group_db(*table, 2, group::hud, 0.0f), -4.0f - 2.0f - 2.0f - 1.0f);
}

// The shelf as written out in double precision, for comparison.
struct Reference {
  double b0, b1, b2, a1, a2;
  // A biquad high shelf with its corner at 5 kHz, held below half the sample rate, and a Q of
  // 1/sqrt 2. `a` is the square root of the gain because the shelf reaches `a` squared at the top.
  // All coefficients are divided by `a0`, which is why `process` needs none.
  Reference(double gain, double rate) {
    const double w0 = 2 * std::numbers::pi * std::min(5000.0 / rate, 0.49);
    const double alpha = std::sin(w0) / 2 * std::sqrt(2.0);
    const double a = std::sqrt(gain);
    const double c = std::cos(w0);
    const double a0 = (a + 1) - (a - 1) * c + 2 * std::sqrt(a) * alpha;
    b0 = a * ((a + 1) + (a - 1) * c + 2 * std::sqrt(a) * alpha) / a0;
    b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    b2 = a * ((a + 1) + (a - 1) * c - 2 * std::sqrt(a) * alpha) / a0;
    a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    a2 = ((a + 1) - (a - 1) * c - 2 * std::sqrt(a) * alpha) / a0;
  }
};

TEST(AudioMixFilters, TheShelfMatchesTheBiquadAndPassesAtFullGain) {
  Lowpass f;
  f.set(0.5f, 48000.0f);
  const Reference r(0.5, 48000.0);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 2000; ++i) {
    // 0.9 radians per sample is about 6.9 kHz at 48 kHz, above the corner, so the cut really acts
    // on the signal.
    const float x = std::sin(static_cast<float>(i) * 0.9f) * 0.8f;
    const double y = r.b0 * x + r.b1 * x1 + r.b2 * x2 - r.a1 * y1 - r.a2 * y2;
    // The older sample is moved before the newer one overwrites it.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    ASSERT_NEAR(f.process(x), y, 1e-4) << i;
  }
  // High frequencies lose about half their amplitude; a steady level passes.
  EXPECT_NEAR(r.b0 + r.b1 + r.b2, 1 + r.a1 + r.a2, 1e-9);

  for (const float pass : {1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Lowpass p;
    // A real cut is set first, so the pass setting has to replace every old coefficient and not
    // merely leave the defaults alone.
    p.set(0.5f, 48000.0f);
    p.set(pass, 48000.0f);
    EXPECT_EQ(p.gain, 1.0f);
    EXPECT_EQ(p.b0, 1.0f);
    EXPECT_EQ(p.b1, 0.0f);
    EXPECT_EQ(p.a2, 0.0f);
    p.x1 = p.x2 = p.y1 = p.y2 = 0.0f;
    EXPECT_EQ(p.process(0.3f), 0.3f);
  }
  Lowpass low;
  low.set(0.0f, 48000.0f);
  EXPECT_EQ(low.gain, 0.001f);
}

TEST(AudioMixFilters, TrebleCutAndPanningAtTheirEdges) {
  EXPECT_EQ(ai_engine_treble_db(2, 0.0f), -3.0f);
  EXPECT_EQ(ai_engine_treble_db(2, 50.0f), -51.0f);
  EXPECT_EQ(ai_engine_treble_db(2, 500.0f), -51.0f);
  EXPECT_EQ(ai_engine_treble_db(3, 500.0f), 0.0f);
  EXPECT_EQ(ai_engine_treble_db(4, 20.0f), 0.0f);
  // An infinite distance gives no cut at all, unlike a merely large one, which gets the floor.
  EXPECT_EQ(ai_engine_treble_db(0, std::numeric_limits<float>::infinity()), 0.0f);
  // At 10 m the cut is 8 x 20 log10 0.8 - 3; from half way on it floors at -48 - 3.
  EXPECT_NEAR(ai_engine_treble_db(0, 10.0f), 160.0f * std::log10(0.8f) - 3.0f, 1e-4f);
  // Half way the formula gives 160 log10 0.5, about -48.2 dB, just past the floor of -48.
  EXPECT_EQ(ai_engine_treble_db(0, 25.0f), -51.0f);
  EXPECT_EQ(ai_engine_treble_db(0, 49.0f), -51.0f);

  // Half a millimetre away there is no usable direction, so the source stays centred.
  const auto near = pan_gains({0.0005f, 0.0f, 0.0f});
  EXPECT_EQ(near[0], 1.0f);
  EXPECT_EQ(near[1], 1.0f);
  // The height of 1 changes nothing; a source to the right stays fully right.
  const auto right = pan_gains({5.0f, 1.0f, 0.0f});
  EXPECT_EQ(right[0], 0.0f);
  EXPECT_EQ(right[1], std::sqrt(2.0f));
  const auto left = pan_gains({-3.0f, 0.0f, 0.0f});
  EXPECT_EQ(left[0], std::sqrt(2.0f));
  EXPECT_EQ(left[1], 0.0f);
  const auto ahead = pan_gains({0.0f, 0.0f, 10.0f});
  EXPECT_EQ(ahead[0], 1.0f);
  EXPECT_EQ(ahead[1], 1.0f);
  const auto bad = pan_gains({std::numeric_limits<float>::infinity(), 0.0f, 0.0f});
  EXPECT_EQ(bad[0], 1.0f);
}

TEST(AudioMix, DopplerPitchIsHeldToAnOctaveEachWay) {
  EXPECT_EQ(doppler_pitch(1.0f, 1.25f), 1.25f);
  EXPECT_EQ(doppler_pitch(1.0f, 0.1f), 0.5f);
  EXPECT_EQ(doppler_pitch(1.0f, 3.0f), 2.0f);
  EXPECT_EQ(doppler_pitch(1.0f, std::numeric_limits<float>::infinity()), 2.0f);
  // Not a number never equals itself, so it needs `isnan` and not a comparison.
  EXPECT_TRUE(std::isnan(doppler_pitch(1.0f, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace quor_tools::audio_mix
