/*
 * Checks how a tyre bank loads from disk and which message a bad source gives. Most tests take the
 * fixture's standard set, may alter it in memory, and pass it to `load`, which writes it to a
 * temporary folder and calls `Bank::load` on that folder, so the loader works on bytes from disk.
 * The last test calls `read` by itself to pin its size bound.
 */
#include "quor_tools/audio/tyre_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::tyre_audio {
namespace {

namespace fx = quor_fixtures;
namespace cs = quor_fixtures::collision_sound;
namespace fs = std::filesystem;

// The folders are made first, since an ofstream does not create them. The stream is a temporary,
// so it is flushed and closed at the end of its statement, before a loader opens the file.
void put(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Writes the set as an installation's audio folder and loads the tyre bank from it.
Result<std::shared_ptr<const Bank>> load(const cs::Set& set, const fx::audio_dictionary::Dictionary& dictionary) {
  fx::TempDir dir;
  put(dir.path() / "audio" / "CMSamples.dic", fx::audio_dictionary::write(dictionary));
  put(dir.path() / "audio" / "audioVarieties.bin", fx::binxml::write(set.varieties));
  for (const auto& [name, bytes] : cs::files(set)) put(dir.path() / name, bytes);
  return Bank::load(dir.path());
}
Result<std::shared_ptr<const Bank>> load(const cs::Set& set) { return load(set, {cs::banks(set)}); }

TEST(TyreBank, TheStandardSetResolvesEveryModeAndKick) {
  const auto bank = load(cs::standard());
  ASSERT_TRUE(bank) << bank.error();
  const Bank& b = **bank;
  EXPECT_EQ(b.samples.size(), cs::standard().surfaces.size());
  EXPECT_EQ(b.rates.front(), 22050u);
  // A mode set is read by position: entry 0 is the mode the driver plays as rolling, entry 4 as
  // scrubbing. A loader that fills them in another order would give the wheels the wrong sounds.
  const ModeSet& tarmac = b.materials.at("tarmac");
  ASSERT_TRUE(tarmac[0]);
  EXPECT_EQ(b.infos[*tarmac[0]].name, "TyreRoll");
  EXPECT_EQ(b.infos[*tarmac[0]].samples, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(b.infos[*tarmac[4]].name, "TyreScrub");
  EXPECT_EQ(b.kicks.at("tarmac").multiplier, 0.5f);
  EXPECT_EQ(b.infos[*b.kicks.at("tarmac").impacts[1]].name, "KickHeavy");
  // A material whose preset names no tyre info has a set of nothing.
  EXPECT_EQ(b.materials.at("WALL"), ModeSet{});
}

TEST(TyreBank, LoadRules) {
  struct Case {
    const char* what;
    void (*change)(cs::Set&);
    const char* error;  // empty: the load succeeds
    void (*check)(const Bank&) = nullptr;
  };
  // Each case alters its own copy of the standard set. The error texts are compared whole, so a
  // change of wording in the loader has to be made here too.
  const Case cases[] = {
      // The dictionary reader refuses an unrated sample before the bank sees it, used or not.
      {"a rate-0 sample, unused", [](cs::Set& s) { s.surfaces.push_back({"zero", {1, 2}, 0, 0}); },
       "at 0x320: invalid audio sample extent or metadata"},
      {"an unnamed surface variety",
       [](cs::Set& s) { s.varieties.children.push_back(cs::element("AudioVariety", {{"bank", "car_surfaces"}})); },
       "unnamed variety"},
      {"an unnamed variety of another bank is skipped",
       [](cs::Set& s) { s.varieties.children.push_back(cs::element("AudioVariety", {{"bank", "car_collisions"}})); },
       ""},
      {"an unnamed CollisionInfo",
       [](cs::Set& s) { s.infos.children.push_back(cs::element("CollisionInfo", {{"variety", "x"}})); },
       "unnamed CollisionInfo"},
      {"a preset's inf the info does not override",
       [](cs::Set& s) {
         // The preset holds the infinite pitch and W inherits it by giving no maxPitch of its own,
         // and the expected message speaks of the CollisionInfo.
         s.infos.children.push_back(cs::element("Preset", {{"name", "wild"}, {"maxPitch", "inf"}}));
         s.infos.children.push_back(cs::element("CollisionInfo", {{"name", "W"}, {"preset", "wild"}}));
       },
       "nonfinite CollisionInfo"},
      {"a number with a blank",
       [](cs::Set& s) { s.infos.children.push_back(cs::element("CollisionInfo", {{"name", "B"}, {"minVol", " 1.0"}})); },
       "invalid float literal"},
      {"an empty number",
       [](cs::Set& s) { s.infos.children.push_back(cs::element("Preset", {{"name", "E"}, {"minVel", ""}})); },
       "cannot parse float from empty string"},
      {"a trimmed kick-up multiplier; two infos of a name resolve to the first",
       [](cs::Set& s) {
         // Inserted at the front, so this info comes before the standard TyreRoll. The check for
         // min_vel 7 then proves that the first of two equal names wins, and the count of 2 that
         // the later one is still kept.
         s.infos.children.insert(s.infos.children.begin(),
                                 cs::element("CollisionInfo", {{"name", "TyreRoll"}, {"minVel", "7"}}));
         for (auto& m : s.materials.children) {
           // Attributes are reached by position, so this relies on the fixture writing the name
           // first and the multiplier third.
           if (m.name == "AudioMaterial" && m.attributes[0].second == "tarmac") m.attributes[2].second = " 1.5 ";
         }
       },
       "",
       [](const Bank& b) {
         EXPECT_EQ(b.kicks.at("tarmac").multiplier, 1.5f);
         EXPECT_EQ(b.infos[*b.materials.at("tarmac")[0]].min_vel, 7.0f);
         EXPECT_EQ(std::ranges::count(b.infos, std::string("TyreRoll"), &ColInfo::name), 2);
       }},
      {"an impact variety of two infos keeps both and none in the third place",
       [](cs::Set& s) {
         for (auto& i : s.impacts.children) {
           // Dropping the last child of KickGravel leaves the second impact filled and the third
           // empty, which the check below tells apart.
           if (i.attributes[0].second == "KickGravel") i.children.pop_back();
         }
       },
       "",
       [](const Bank& b) {
         EXPECT_TRUE(b.kicks.at("tarmac").impacts[1]);
         EXPECT_FALSE(b.kicks.at("tarmac").impacts[2]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case keeps one case's change out of the next.
    cs::Set set = cs::standard();
    c.change(set);
    const auto bank = load(set);
    if (std::string_view(c.error).empty()) {
      // ASSERT leaves the whole test, so a case that fails here also stops the cases after it. It
      // has to come before the bank is dereferenced.
      ASSERT_TRUE(bank) << bank.error();
      if (c.check != nullptr) c.check(**bank);
    } else {
      ASSERT_FALSE(bank);
      EXPECT_EQ(bank.error(), c.error);
    }
  }
  const cs::Set set = cs::standard();
  auto banks = cs::banks(set);
  // The last bank of the fixture's list is the one the error names, so this line depends on that
  // list's order.
  banks.pop_back();
  EXPECT_EQ(load(set, {banks}).error(), "car_surfaces bank absent");
}

TEST(TyreBank, ReadTakesAFileOfExactlyItsBoundAndNoMore) {
  fx::TempDir dir;
  const auto path = dir.path() / "f";
  put(path, std::vector<std::uint8_t>(1000, 7));
  // The bound is inclusive: 1000 bytes pass with a bound of 1000 and fail with 999.
  EXPECT_EQ(read(path, 1000)->size(), 1000u);
  EXPECT_EQ(read(path, 999).error(), path.string() + ": tyre audio source exceeds bound (larger than 999 bytes)");
  EXPECT_EQ(read(dir.path() / "none", 10).error(), (dir.path() / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quor_tools::tyre_audio
