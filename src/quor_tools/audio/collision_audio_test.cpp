/*
 * Checks the collision sound bank against documents built in memory and against a sample install
 * written to disk. Files turns a fixture set into bytes and hands them to Bank::parse, so a test
 * can alter one element or one buffer and look at the bank or the error that results. The load and
 * height tests go through real paths and also pin down the messages for files that cannot be read.
 * The last test needs no files and works the curve arithmetic by hand.
 */
#include "quor_tools/audio/collision_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_tools::collision_audio {
namespace {

namespace fx = quor_fixtures;
namespace cs = quor_fixtures::collision_sound;
using Bytes = std::vector<std::uint8_t>;

// The set's files as bytes, ready for Bank::parse.
struct Files {
  // Bank::parse takes spans, so the bytes have to live in members while it runs. The tests read
  // the bank after a temporary Files is gone.
  Bytes dictionary, collisions, genmec, varieties, infos, impacts, materials;
  explicit Files(const cs::Set& set) {
    dictionary = fx::audio_dictionary::write({cs::banks(set)});
    collisions = fx::sound_mix::wip_bank_file(set.collisions);
    genmec = fx::sound_mix::wip_bank_file(set.genmec);
    varieties = fx::binxml::write(set.varieties);
    infos = fx::binxml::write(set.infos);
    impacts = fx::binxml::write(set.impacts);
    materials = fx::binxml::write(set.materials);
  }
  Result<Bank> parse() const {
    // The order matters: the first bank is decoded whole and the second only where a variety names
    // a sample. Swapping the two would change both the number of sounds and their indices.
    const std::array<Bank::BankFile, 2> banks = {Bank::BankFile{"car_collisions", collisions},
                                                 Bank::BankFile{"car_genmec", genmec}};
    return Bank::parse(dictionary, banks, varieties, infos, impacts, materials);
  }
};

TEST(CollisionBank, TheStandardSetLoadsEveryCurveVarietyImpactAndMaterial) {
  const auto bank = Files(cs::standard()).parse();
  ASSERT_TRUE(bank) << bank.error();
  const Curve* light = bank->curve("FrontBackLight");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->variety, "coll_front_light");
  EXPECT_EQ(light->min_vel, 1.0f);
  EXPECT_EQ(light->max_vel, 20.0f);
  EXPECT_EQ(light->min_vol, -30.0f);
  // 1.1 has no exact float form, so this one is compared within a few rounding steps; the whole
  // numbers above are exact.
  EXPECT_FLOAT_EQ(light->max_pitch, 1.1f);
  const Variety* scrape = bank->variety("scrape_wall");
  ASSERT_NE(scrape, nullptr);
  EXPECT_EQ(scrape->min_dist, 5.0f);
  EXPECT_EQ(scrape->max_dist, 60.0f);
  ASSERT_EQ(scrape->samples.size(), 1u);
  // A variety holds indices into the bank's sounds, not the sounds themselves. The size assertion
  // above guards the [0].
  EXPECT_TRUE(bank->sounds[scrape->samples[0]].looped);
  // The parentheses around the array are needed: without them the macro would split its arguments
  // at the commas inside the braces.
  EXPECT_EQ(bank->impacts.at("PrimaryRoof"), (std::array<std::string, 3>{"RoofLight", "RoofMedium", "RoofHeavy"}));
  EXPECT_EQ(bank->materials.at("WALL"), "ScrapeWall");
  EXPECT_EQ(bank->materials.at("CAR_"), "ScrapeCar");
}

// Each case changes the standard set's documents; the check reads the resulting bank.
TEST(CollisionBank, DocumentRules) {
  // Plain function pointers are enough because the lambdas capture nothing; a capturing lambda
  // would not convert to them.
  struct Case {
    const char* what;
    void (*change)(cs::Set&);
    void (*check)(const Bank&);
  };
  const Case cases[] = {
      {"a preset lacking maxPitch gives 0 to an info without its own",
       [](cs::Set& s) {
         // The preset gives minVel and minVol but no maxPitch. T therefore takes 2 for its lowest
         // strength, while the pitch that neither element gives ends up as 0 and the variety as an
         // empty string.
         s.infos.children.push_back(cs::element("Preset", {{"name", "short"}, {"minVel", "2"}, {"minVol", "-9"}}));
         s.infos.children.push_back(cs::element("CollisionInfo", {{"name", "T"}, {"preset", "short"}}));
       },
       [](const Bank& b) {
         EXPECT_EQ(b.curve("T")->max_pitch, 0.0f);
         EXPECT_EQ(b.curve("T")->min_vel, 2.0f);
         EXPECT_EQ(b.curve("T")->variety, "");
       }},
      {"an own minVol of nan or inf keeps the preset's",
       [](cs::Set& s) {
         s.infos.children.push_back(
             cs::element("CollisionInfo", {{"name", "N"}, {"preset", "impact"}, {"minVol", "nan"}}));
         s.infos.children.push_back(
             cs::element("CollisionInfo", {{"name", "I"}, {"preset", "impact"}, {"minVol", " inf"}}));
         s.infos.children.push_back(
             cs::element("CollisionInfo", {{"name", "O"}, {"preset", "impact"}, {"minVol", " -12 "}}));
       },
       [](const Bank& b) {
         EXPECT_EQ(b.curve("N")->min_vol, -30.0f);
         EXPECT_EQ(b.curve("I")->min_vol, -30.0f);
         EXPECT_EQ(b.curve("O")->min_vol, -12.0f);
       }},
      {"an unknown preset gives 0 to every number",
       [](cs::Set& s) { s.infos.children.push_back(cs::element("CollisionInfo", {{"name", "U"}, {"preset", "none"}})); },
       [](const Bank& b) { EXPECT_EQ(b.curve("U")->min_vol, 0.0f); }},
      {"a foreign bank's variety is not read",
       [](cs::Set& s) {
         // "Interface" is not among the banks handed to parse, so the variety is missing
         // altogether and its lookup gives null, not an empty variety.
         s.varieties.children.push_back(fx::binxml::Element{
             "AudioVariety", {{"name", "alien"}, {"bank", "Interface"}}, {}, {{"Samples", {}, {}, {cs::element("Sample", {{"index", "roof"}})}}}});
       },
       [](const Bank& b) { EXPECT_EQ(b.variety("alien"), nullptr); }},
      {"a direct-child Sample is ignored and an unknown preset keeps 1 and 2",
       [](cs::Set& s) {
         // Here the Sample hangs directly on the variety, where the case before wraps it in a
         // Samples element. The variety survives with an empty list, so code that picks a sample
         // must allow for a size of 0.
         s.varieties.children.push_back(fx::binxml::Element{"AudioVariety",
                                                            {{"name", "flat"}, {"bank", "car_collisions"}, {"preset", "?"}},
                                                            {},
                                                            {cs::element("Sample", {{"index", "roof"}})}});
       },
       [](const Bank& b) {
         // Inside a lambda this assertion returns from the lambda only, so the remaining cases
         // still run after a failure.
         ASSERT_NE(b.variety("flat"), nullptr);
         EXPECT_TRUE(b.variety("flat")->samples.empty());
         EXPECT_EQ(b.variety("flat")->min_dist, 1.0f);
         EXPECT_EQ(b.variety("flat")->max_dist, 2.0f);
       }},
      {"an impact variety of two infos is dropped, one of four keeps three",
       [](cs::Set& s) {
         fx::binxml::Element two = cs::element("ImpactVariety", {{"name", "Two"}});
         fx::binxml::Element four = cs::element("ImpactVariety", {{"name", "Four"}});
         for (const char* i : {"a", "b"}) two.children.push_back(cs::element("E", {{"collisionInfo", i}}));
         // The leading child has no collisionInfo and must not use up one of the three places. The
         // names then seen are a, b, c and d, of which the first three are kept.
         four.children.push_back(cs::element("E", {{"other", "x"}}));
         for (const char* i : {"a", "b", "c", "d"}) four.children.push_back(cs::element("E", {{"collisionInfo", i}}));
         s.impacts.children.push_back(two);
         s.impacts.children.push_back(four);
       },
       [](const Bank& b) {
         EXPECT_FALSE(b.impacts.contains("Two"));
         EXPECT_EQ(b.impacts.at("Four"), (std::array<std::string, 3>{"a", "b", "c"}));
       }},
      {"the first audio material of a name counts; one whose preset is unknown is left out",
       [](cs::Set& s) {
         // The standard set already holds a WALL, so this one is the second of its name and must
         // not replace the curve checked below.
         s.materials.children.push_back(cs::element("AudioMaterial", {{"name", "WALL"}, {"preset", "car"}}));
         s.materials.children.push_back(cs::element("AudioMaterial", {{"name", "gravel"}, {"preset", "?"}}));
       },
       [](const Bank& b) {
         EXPECT_EQ(b.materials.at("WALL"), "ScrapeWall");
         EXPECT_FALSE(b.materials.contains("gravel"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case keeps one case's additions out of the next.
    cs::Set set = cs::standard();
    c.change(set);
    const auto bank = Files(set).parse();
    // A failed assertion here ends the whole test, later cases included; the trace above says
    // which case it was.
    ASSERT_TRUE(bank) << bank.error();
    c.check(*bank);
  }
}

TEST(CollisionBank, DecodesEveryCollisionSampleButOnlyTheNamedMechanicalOnes) {
  const cs::Set set = cs::standard();
  const auto bank = Files(set).parse();
  ASSERT_TRUE(bank) << bank.error();
  // The mechanical bank's "dmg_unused" is named by no variety.
  EXPECT_EQ(bank->sounds.size(), set.collisions.size() + set.genmec.size() - 1);
  // The collision bank comes first, in dictionary order.
  EXPECT_EQ(bank->variety("coll_front_light")->samples, std::vector<std::size_t>{0});
  // Mechanical sounds are appended after the collision ones. With 5 collision samples at 0 to 4,
  // the first mechanical sample kept would have index 5.
  EXPECT_EQ(bank->variety("damageEngineLoop")->samples, std::vector<std::size_t>{set.collisions.size()});
}

TEST(CollisionBank, ParseFailures) {
  cs::Set set = cs::standard();
  Files files(set);
  {
    Files no_genmec = files;
    // Only the dictionary loses the second bank; its file bytes are still passed, so the error
    // comes from the dictionary lookup.
    no_genmec.dictionary = fx::audio_dictionary::write({{cs::banks(set)[0]}});
    EXPECT_EQ(no_genmec.parse().error(), "car_genmec bank absent");
  }
  {
    Files corrupt = files;
    // Keeps no more than the first ten bytes, so the document fails while being read. The prefix
    // tells which of the four documents was at fault.
    corrupt.impacts.resize(10);
    const auto bank = corrupt.parse();
    ASSERT_FALSE(bank);
    EXPECT_TRUE(bank.error().starts_with("ImpactVarieties: ")) << bank.error();
  }
  {
    Files corrupt = files;
    // The copy is restored from the intact files before each further change, so just one document
    // is broken at a time and the prefix can only point to that one.
    corrupt.materials.clear();
    EXPECT_TRUE(corrupt.parse().error().starts_with("audioMaterials: "));
    corrupt = files;
    corrupt.infos.clear();
    EXPECT_TRUE(corrupt.parse().error().starts_with("CollisionInfos: "));
    corrupt = files;
    corrupt.varieties.clear();
    EXPECT_TRUE(corrupt.parse().error().starts_with("audioVarieties: "));
  }
}

TEST(CollisionBank, LoadReadsTheSampleAndNamesWhatItCannotRead) {
  fx::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(fx::sample_install::write(root));
  const auto bank = Bank::load(root);
  ASSERT_TRUE(bank) << bank.error();
  // The first dereference opens the result, the second the shared pointer inside it.
  EXPECT_NE((*bank)->curve("FrontBackLight"), nullptr);
  EXPECT_TRUE((*bank)->impacts.contains("PrimaryFrontBack"));

  // A FIFO where a bank should be is refused at once, by name, without being opened.
  const auto bank_path = root / "audio" / "car_genmec.WIP";
  // mkfifo fails on a path that already exists, so the real bank has to go first. Opening a FIFO
  // for reading normally blocks until a writer appears, so a loader that simply opened it would
  // hang this test.
  std::filesystem::remove(bank_path);
  ASSERT_EQ(::mkfifo(bank_path.c_str(), 0600), 0);
  const auto fifo = Bank::load(root);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().starts_with(bank_path.string() + ": ")) << fifo.error();

  std::filesystem::remove(bank_path);
  const auto absent = Bank::load(root);
  ASSERT_FALSE(absent);
  // The whole message is compared: the path, then the system's own text for a missing file.
  EXPECT_EQ(absent.error(), bank_path.string() + ": No such file or directory");
}

TEST(CollisionHeights, TheSampleCarsMeshSpansItsLowestAndHighestPoint) {
  fx::TempDir dir;
  const auto root = dir.path() / "game";
  ASSERT_TRUE(fx::sample_install::write(root));
  // The sample car's collision body is a box 1.2 m high centred 0.3 m above the car's origin.
  const auto heights = Heights::of(root, "lac");
  ASSERT_TRUE(heights) << heights.error();
  // Half of 1.2 is 0.6, so the box runs from 0.3 - 0.6 = -0.3 to 0.3 + 0.6 = 0.9.
  EXPECT_FLOAT_EQ(heights->bottom, -0.3f);
  EXPECT_FLOAT_EQ(heights->top, 0.9f);
  const auto missing = Heights::of(root, "nocar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (root / "cars" / "nocar" / "nocar.ned").string() + ": No such file or directory");
}

TEST(CollisionCurve, AlongLevelAndPitch) {
  const Curve c{"v", 10.0f, 20.0f, -40.0f, 0.0f, 0.5f, 1.5f};
  EXPECT_EQ(along(c, 5.0f), 0.0f);
  // (15 - 10) / (20 - 10) = 0.5, and at 0.5 the level is halfway from -40 to 0, which is -20.
  // Strengths outside the range stop at 0 and 1.
  EXPECT_EQ(along(c, 15.0f), 0.5f);
  EXPECT_EQ(along(c, 25.0f), 1.0f);
  EXPECT_EQ(level_at(c, 0.5f), -20.0f);
  EXPECT_EQ(pitch_at(c, 1.0f), 1.5f);
  // A range of no width leaves nothing to divide by: a strength equal to the limit gives 0 and one
  // above it gives 1. The levels -60 and 10 and the pitches 0 and 3 lie outside the permitted
  // ranges, so the checks below meet all four clamps.
  const Curve flat{"v", 10.0f, 10.0f, -60.0f, 10.0f, 0.0f, 3.0f};
  EXPECT_EQ(along(flat, 10.0f), 0.0f);
  EXPECT_EQ(along(flat, 10.5f), 1.0f);
  EXPECT_EQ(level_at(flat, 0.0f), -48.0f);
  EXPECT_EQ(level_at(flat, 1.0f), 0.0f);
  EXPECT_EQ(pitch_at(flat, 0.0f), 0.5f);
  EXPECT_EQ(pitch_at(flat, 1.0f), 2.0f);
}

}  // namespace
}  // namespace quor_tools::collision_audio
