/*
 * Tests the car audio reader mostly by taking one valid document, making a single change to it and
 * comparing the outcome with an expected message. The changed tree is written to binary XML and
 * read back, so these cases pass through the real container parser as well. The inner rules are
 * also called directly, for long lists of texts and for element ranges and attribute lists built
 * by hand.
 */
#include "quor_formats/audio/audio_car_setup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quor_fixtures/audio/audio_car_setup.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::audio_car_setup {
namespace {

namespace fx = quor_fixtures::audio_car_setup;
using quor_fixtures::binxml::Element;

// Serialises the tree and reads it back in one step; "r8" is the car the changes below are aimed
// at.
std::expected<CarSetup, Error> read_root(const Element& root, std::string_view car = "r8") {
  return read(quor_fixtures::binxml::write(root), car);
}

// Turns success into the word "accepted", so a table can hold good and bad outcomes in the same
// string column. It takes any result type, which lets the same check serve read(), path(),
// frames() and the lookups.
std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

// The car and the preset under test both come second, so a reader that simply took the first entry
// would fail. The two presets differ in length, 2 and 3 gears, which shows which one was used.
Element standard() { return fx::document({fx::car("other", "plain"), fx::car("r8")}, {fx::gears("plain", 2), fx::gears("sports", 3)}); }

TEST(AudioCarSetup, ReadsTheSelectedCar) {
  const auto setup = read_root(standard());
  ASSERT_TRUE(setup) << setup.error().text();
  EXPECT_EQ(setup->gear_presets,
            (std::vector<Gear>{{"gear_1", 1.1f, 2.1f}, {"gear_2", 1.2f, 2.2f}, {"gear_3", 1.3f, 2.3f}}));
  EXPECT_EQ(setup->engine_ini, "audio/cars/r8/engine.ini");
  EXPECT_EQ(setup->gear_ini, "audio/cars/r8/gear.ini");
  EXPECT_EQ(setup->engine_bank, "eng_r8");
  EXPECT_EQ(setup->mech_bank, "mech_r8");
  // The four offsets all differ, so sources stored in the wrong order would be noticed.
  EXPECT_EQ(setup->offsets[0], (Offset{0, 0.5f, 1.5f}));
  EXPECT_EQ(setup->offsets[1], (Offset{0.3f, 0.2f, -2}));
  EXPECT_EQ(setup->offsets[2], (Offset{0, 0.3f, 0.5f}));
  EXPECT_EQ(setup->offsets[3], (Offset{-0.4f, 1, 0}));
  EXPECT_EQ(setup->throttle_length, 44100u);
  EXPECT_EQ(setup->idle_length, 22050u);
  EXPECT_EQ(setup->gear_trim, 0.5f);
  EXPECT_EQ(setup->engine_trim, 1.0f);
  EXPECT_EQ(setup->exhaust_trim, -3.0f);
  EXPECT_FALSE(setup->open_cockpit);
  // The other car names the "plain" preset, so its 2 gears show that the preset follows the
  // selected car.
  EXPECT_EQ(read_root(standard(), "other").value().gear_presets.size(), 2u);
}

// One change to the standard document and the outcome it must have.
struct Change {
  std::string what;
  std::function<void(Element&)> apply;
  std::string expected;
};

Element& cars(Element& root) { return fx::find(root, "Cars"); }
// Relies on the order in standard(), where "r8" is the second car. The reference points into the
// tree and must not be used after its parent's children have been changed.
Element& r8(Element& root) { return cars(root).children[1]; }
Element& presets(Element& root) { return fx::find(root, "GearPresets"); }
// "sports" is the second preset in standard() and the one that "r8" names.
Element& sports(Element& root) { return presets(root).children[1]; }

void run(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    // Each change starts from a fresh document, so changes never add up.
    Element root = standard();
    c.apply(root);
    EXPECT_EQ(message(read_root(root)), c.expected) << c.what;
  }
}

TEST(AudioCarSetup, SelectionAndStructure) {
  // An emptied "Cars" gives the message for an absent car, while an emptied "Offsets" gives the
  // one for a missing element, because the first is searched by select() and the second by
  // child(). Names, types and flags differing only in case are refused. Some changes drop the
  // first or last child or attribute, so they depend on the order in which the fixture writes
  // them.
  run({
      {"root", [](Element& r) { r.name = "Setup"; }, "expected CarSetup document"},
      {"no cars", [](Element& r) { r.children.erase(r.children.begin()); }, "missing audio setup element"},
      {"two cars elements", [](Element& r) { r.children.push_back(cars(r)); }, "duplicate audio setup element"},
      {"empty cars", [](Element& r) { cars(r).children.clear(); }, "selected audio car absent"},
      {"other name", [](Element& r) { fx::set(r8(r), "name", "R8"); }, "selected audio car absent"},
      {"not a Car", [](Element& r) { r8(r).name = "Truck"; }, "selected audio car absent"},
      {"twice", [](Element& r) { cars(r).children.push_back(fx::car("r8")); }, "duplicate selected audio car"},
      {"type", [](Element& r) { fx::set(r8(r), "type", "Normal"); }, "unsupported audio car type"},
      {"open cockpit", [](Element& r) { fx::set(r8(r), "openCockpit", "true"); }, "accepted"},
      {"cockpit word", [](Element& r) { fx::set(r8(r), "openCockpit", "True"); }, "invalid audio cockpit flag"},
      {"no cockpit", [](Element& r) { r8(r).attributes.pop_back(); }, "missing audio setup attribute"},
      {"no offsets", [](Element& r) { fx::find(r8(r), "Offsets").name = "Offset"; }, "missing audio setup element"},
      {"two trims", [](Element& r) { r8(r).children.push_back(fx::find(r8(r), "VolumeTrims")); }, "duplicate audio setup element"},
      {"empty offsets", [](Element& r) { fx::find(r8(r), "Offsets").children.clear(); }, "missing audio setup element"},
      {"no gear presets", [](Element& r) { r.children.pop_back(); }, "missing audio setup element"},
      {"preset absent", [](Element& r) { fx::set(fx::find(r8(r), "GearPreset"), "value", "race"); }, "selected gear preset absent"},
      {"preset twice", [](Element& r) { presets(r).children.push_back(fx::gears("sports", 1)); }, "duplicate gear preset"},
  });
}

TEST(AudioCarSetup, Scalars) {
  // Both ends of the bound are accepted, and "1e3" shows that exponents are read. "inf" and "NaN"
  // get the bound message because they parse as numbers, while a leading blank already fails in
  // the parser. The last case reaches the third gear's pitch, which goes through the same check as
  // trims and offsets.
  run({
      {"trim 1000", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "gear", "1000"); }, "accepted"},
      {"trim 1e3", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "gear", "1e3"); }, "accepted"},
      {"trim -1000", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "engine", "-1000"); }, "accepted"},
      {"trim 1000.5", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "gear", "1000.5"); }, "audio setup scalar bound"},
      {"trim inf", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "gear", "inf"); }, "audio setup scalar bound"},
      {"trim nan", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "exhaust", "NaN"); }, "audio setup scalar bound"},
      {"trim blank", [](Element& r) { fx::set(fx::find(r8(r), "VolumeTrims"), "gear", " 1"); }, "invalid audio setup scalar"},
      {"offset word", [](Element& r) { fx::set(fx::find(fx::find(r8(r), "Offsets"), "Cockpit"), "z", "up"); },
       "invalid audio setup scalar"},
      {"pitch", [](Element& r) { fx::set(sports(r).children[2], "maxPitch", "2000"); }, "audio setup scalar bound"},
  });
}

TEST(AudioCarSetup, ResourcePathsAndBankNames) {
  // The two long paths lie on either side of the limit: 11 + 113 + 4 = 128 bytes pass, and one
  // more letter makes 129. The others each break one rule, such as the upper-case ending, the
  // trailing blank, the backslash or the leading slash.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"audio/cars/.ini", "accepted"},
      {"audio/cars/r8/sub-dir_2/e.v1.ini", "accepted"},
      {"audio/cars/" + std::string(113, 'a') + ".ini", "accepted"},
      {"audio/cars/" + std::string(114, 'a') + ".ini", "unsupported audio setup resource path"},
      {"audio/cars/../x.ini", "unsupported audio setup resource path"},
      {"audio/cars/r8/..ini", "unsupported audio setup resource path"},
      {"audio/cars/r8/engine.INI", "unsupported audio setup resource path"},
      {"audio/cars/r8/engine.ini ", "unsupported audio setup resource path"},
      {"audio/cars/r8\\engine.ini", "unsupported audio setup resource path"},
      {"audio/cars/r8/engine.txt", "unsupported audio setup resource path"},
      {"/audio/cars/r8/engine.ini", "unsupported audio setup resource path"},
      {"audio/car/r8/engine.ini", "unsupported audio setup resource path"},
      {"audio/cars/\xc3\xa9.ini", "unsupported audio setup resource path"},
      {".ini", "unsupported audio setup resource path"},
      {"", "unsupported audio setup resource path"},
  };
  for (const auto& [text, expected] : paths) EXPECT_EQ(message(path(text)), expected) << text;
  // Shows that read() applies the path rule to a car's ini file, not only that the rule works when
  // called alone.
  run({{"gear ini", [](Element& r) { fx::set(fx::find(r8(r), "GearIniFile"), "value", "audio/cars/../../etc.ini"); },
        "unsupported audio setup resource path"}});

  // 32 bytes is the longest accepted name; the list below starts with 33.
  EXPECT_TRUE(is_bank_name(std::string(32, 'a')));
  EXPECT_TRUE(is_bank_name("eng_R8_2"));
  for (const std::string& bad : {std::string(33, 'a'), std::string(), std::string("eng-r8"), std::string("a.b"),
                                std::string("a/b"), std::string("a b"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(is_bank_name(bad)) << bad;
  }
  // Covers the three places a bank name is read from. The empty sample is reported as an
  // unsupported name and not as a missing attribute, because the attribute is there.
  run({
      {"engine bank", [](Element& r) { fx::set(fx::find(r8(r), "EngineBank"), "value", "eng-r8"); }, "unsupported audio setup bank name"},
      {"mech bank", [](Element& r) { fx::set(fx::find(r8(r), "MechBank"), "value", std::string(33, 'm')); },
       "unsupported audio setup bank name"},
      {"sample", [](Element& r) { fx::set(sports(r).children[0], "sample", ""); }, "unsupported audio setup bank name"},
  });
}

TEST(AudioCarSetup, FrameCounts) {
  // The two messages for large numbers meet between 4294967295, which fits 32 bits and fails only
  // the bound, and 4294967296, which overflows. Leading zeros are allowed, signs and blanks are
  // not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "accepted"},
      {"10000000", "accepted"},
      {"0010", "accepted"},
      {"0", "audio setup frame count bound"},
      {"10000001", "audio setup frame count bound"},
      {"4294967295", "audio setup frame count bound"},
      {"4294967296", "audio setup frame count overflow"},
      {"99999999999999999999999", "audio setup frame count overflow"},
      {"+5", "invalid audio setup frame count"},
      {"-5", "invalid audio setup frame count"},
      {"", "invalid audio setup frame count"},
      {"5 ", "invalid audio setup frame count"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(message(frames(text)), expected) << text;
  EXPECT_EQ(frames("10000000").value(), 10'000'000u);
  // Zero in the document itself is refused, so read() uses the same count rule.
  run({{"idle", [](Element& r) { fx::set(fx::find(r8(r), "EngineBank"), "idleLength", "0"); }, "audio setup frame count bound"}});
}

TEST(AudioCarSetup, GearPresetOrderAndCount) {
  // The count is checked before the names, so ten entries in perfect order still fail on the
  // count. In "gap" the names run Gear1, Gear3, Gear3, and the second entry fails because Gear2 is
  // due there. "Gear01" fails because names are compared as text, not as numbers.
  run({
      {"nine", [](Element& r) { sports(r) = fx::gears("sports", 9); }, "accepted"},
      {"ten", [](Element& r) { sports(r) = fx::gears("sports", 10); }, "gear preset count bound"},
      {"none", [](Element& r) { sports(r).children.clear(); }, "gear preset count bound"},
      {"gap", [](Element& r) { sports(r).children[1].name = "Gear3"; }, "gear preset entries out of order"},
      {"swapped", [](Element& r) { std::swap(sports(r).children[0], sports(r).children[1]); }, "gear preset entries out of order"},
      {"zero padded", [](Element& r) { sports(r).children[0].name = "Gear01"; }, "gear preset entries out of order"},
      {"no sample", [](Element& r) { sports(r).children[0].attributes.pop_back(); }, "missing audio setup attribute"},
  });
  const auto nine = [] {
    Element root = standard();
    sports(root) = fx::gears("sports", 9);
    return read_root(root);
  }();
  ASSERT_TRUE(nine);
  // Checks that the ninth entry is really kept as the last one, with its own values.
  EXPECT_EQ(nine->gear_presets.back(), (Gear{"gear_9", 1.9f, 2.9f}));
}

TEST(AudioCarSetup, SizeBoundAndBrokenRanges) {
  // The content is all zeros, yet the size message is expected: the bound must be tested before
  // the bytes are parsed.
  const std::vector<std::uint8_t> over(max_bytes + 1, 0);
  EXPECT_EQ(message(read(over, "r8")), "audio car setup exceeds bound");
  // A valid file of exactly the bound: the root's text fills it up.
  std::vector<std::uint8_t> exact;
  Element root = standard();
  // Searches for a text length and padding that give exactly the bound. It starts 4096 bytes below
  // and tries paddings 0 to 15 for each length.
  for (std::size_t length = max_bytes - 4096; exact.size() != max_bytes && length < max_bytes;) {
    root.text = std::string(length, 't');
    for (std::size_t padding = 0; padding <= 15 && exact.size() != max_bytes; ++padding) {
      exact = quor_fixtures::binxml::write(root, padding);
    }
    if (exact.size() == max_bytes) break;
    // Growing by half of what is left, but at least 1, approaches the bound from below: with 1000
    // bytes to go the text gets 500 longer. Once the size has passed the bound, the search gives
    // up.
    length += exact.size() < max_bytes ? std::max<std::size_t>(1, (max_bytes - exact.size()) / 2) : 0;
    if (exact.size() > max_bytes) break;
  }
  // A failed search must stop the test here, since the checks below mean nothing at another size.
  ASSERT_EQ(exact.size(), max_bytes);
  EXPECT_EQ(message(read(exact, "r8")), "accepted");
  // One byte more than the accepted file crosses the bound.
  exact.push_back(0);
  EXPECT_EQ(message(read(exact, "r8")), "audio car setup exceeds bound");

  std::vector<binxml::Element> elements(2);
  elements[0].name = "CarSetup";
  // Built by hand to get a range that leaves the array: it starts at 1 and counts 2, but there are
  // only 2 elements, so just one is left from there.
  elements[0].children = {1, 2};
  elements[1].name = "Cars";
  EXPECT_EQ(message(child(elements, elements[0].children, "Cars")), "audio setup children outside document");
  // Start plus count would wrap to 1 here and look valid, so this catches a check that adds the
  // two.
  EXPECT_EQ(message(child(elements, binxml::Children{std::size_t(-1), 2}, "Cars")), "audio setup children outside document");
  // An empty range inside the array is valid as a range, so the failure is the missing element.
  EXPECT_EQ(message(child(elements, binxml::Children{1, 0}, "Cars")), "missing audio setup element");
  EXPECT_EQ(message(gears(elements, binxml::Children{1, 1}, "x")), "missing audio setup element");
  // Compares addresses: the lookup must return the caller's own element, not a copy.
  EXPECT_EQ(child(elements, binxml::Children{1, 1}, "Cars").value(), &elements[1]);

  // The file reader never hands out two attributes of one name on an element.
  const std::vector<binxml::Attribute> twice = {{"type", "normal"}, {"x", "1"}, {"type", "normal"}};
  // The repeat is refused even though both values are equal.
  EXPECT_EQ(message(attribute(twice, "type")), "duplicate audio setup attribute");
  EXPECT_EQ(attribute(twice, "x").value(), "1");
  EXPECT_EQ(message(attribute(twice, "y")), "missing audio setup attribute");
}

}  // namespace
}  // namespace quor_formats::audio_car_setup
