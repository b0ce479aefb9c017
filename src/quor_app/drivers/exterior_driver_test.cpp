/*
 * Checks `prepare` and `read_caps` from outside, against small installations that fixtures write
 * into a temporary directory. `Install` lays out the files and `prepared` runs `prepare` with
 * QUOR_EXTERIOR_DRIVERS under control, handing back both the result and the captured standard
 * output. The first test follows the successful and the switched-off paths, the second the ways
 * the settings can fail. The environment variable and the stdout capture belong to the whole
 * process, so `prepared` puts both back before it returns.
 */
#include "quor_app/drivers/exterior_driver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/character_lod.hpp"
#include "quor_fixtures/render/driver_package.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::exterior_driver {
namespace {

namespace lod = quor_fixtures::character_lod;

// Built from the iterator range, so zero bytes inside a binary file do not cut the string short.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An installation with the driver model, the seated poses of interior "lac" and a raceload.jpk
// holding `settings` (or no settings file), stored with `declared` as its unpacked size.
struct Install {
  quor_fixtures::TempDir dir;
  explicit Install(const std::optional<std::vector<std::uint8_t>>& settings,
                   std::optional<std::uint32_t> declared = std::nullopt) {
    dir.write("characters/models/driver_model.pssg", text(quor_fixtures::driver::sample_model()));
    dir.write("interiors/lac/int_lac_driver_anims.pssg", text(quor_fixtures::driver::sample_poses()));
    quor_fixtures::jpk::Archive archive;
    // An unrelated entry comes first, so the settings have to be found by name, and the archive
    // still has an entry when they are left out.
    archive.entries.push_back({"physparams.xml", {'<', 'x', '/', '>'}, {}, {}});
    // Only the settings entry carries `declared`; the 4096 given in the second test makes
    // `prepare` refuse it as compressed.
    if (settings) archive.entries.push_back({"characterlodsettings.xml", *settings, {}, declared});
    dir.write("raceload.jpk", text(quor_fixtures::jpk::write(archive)));
  }
};

// Runs `prepare` with the switch at `value` (unset when none); restores it after.
Result<std::optional<Pending>> prepared(const Install& install, std::vector<std::string> stems,
                                        std::vector<Matrix4> seats, std::optional<std::string> value, std::string& out) {
  const char* saved = std::getenv("QUOR_EXTERIOR_DRIVERS");
  // Copied at once, because the setenv or unsetenv that follows may invalidate the pointer getenv
  // returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  if (value) {
    setenv("QUOR_EXTERIOR_DRIVERS", value->c_str(), 1);
  } else {
    unsetenv("QUOR_EXTERIOR_DRIVERS");
  }
  testing::internal::CaptureStdout();
  auto result = prepare(install.dir.path(), stems, seats, {});
  out = testing::internal::GetCapturedStdout();
  // A variable that was unset before is unset again rather than left set to an empty value.
  if (before) {
    setenv("QUOR_EXTERIOR_DRIVERS", before->c_str(), 1);
  } else {
    unsetenv("QUOR_EXTERIOR_DRIVERS");
  }
  return result;
}

TEST(ExteriorDriverPrepare, ReadsTheCapsAndAnItemPerSeat) {
  const Install install(lod::write(lod::sample_sets()));
  std::string out;
  const Matrix4 seat = quor_formats::scene::identity;
  // Three stems but two seats: the shorter list decides, so "zz" gets no item and the record
  // counts two opponents.
  auto pending = prepared(install, {"lac", "lac", "zz"}, {seat, seat}, std::nullopt, out);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_TRUE(*pending);
  EXPECT_EQ(out, "exterior_drivers version=1 set=medium caps=[1, 2, 2, 4, 8] opponents=2 posed=2\n");
  EXPECT_EQ((*pending)->caps, (Caps{1, 2, 2, 4, 8}));
  ASSERT_EQ((*pending)->items.size(), 2u);
  // Cars count from 1 here because index 0 is the player's.
  EXPECT_EQ((*pending)->items[0].car, 1u);
  EXPECT_EQ((*pending)->items[1].car, 2u);
  // One pose for the two cars of the same interior.
  EXPECT_EQ((*pending)->items[0].neutral, (*pending)->items[1].neutral);
  // The comparison above is of shared pointers, by address, and two null ones would pass it too;
  // this rules that out.
  ASSERT_TRUE((*pending)->items[0].neutral);

  // A car whose interior has no seated poses keeps none.
  pending = prepared(install, {"zz"}, {seat}, std::nullopt, out);
  // The missing poses are not an error: the opponent is still counted, only `posed` drops to 0.
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ(out, "exterior_drivers version=1 set=medium caps=[1, 2, 2, 4, 8] opponents=1 posed=0\n");

  // Switched off: nothing read, nothing said.
  const Install broken(std::nullopt);
  // This installation has no settings file, so a success here shows that the switch was looked at
  // before the archive was needed.
  pending = prepared(broken, {"lac"}, {seat}, "0", out);
  ASSERT_TRUE(pending);
  // Two layers: the outer result succeeded, while the optional inside it is empty because there
  // are no drivers.
  EXPECT_FALSE(*pending);
  EXPECT_EQ(out, "");
  // Only exactly "0" switches off; "00" leaves the drivers on, so the missing settings now make
  // the call fail.
  pending = prepared(broken, {"lac"}, {seat}, "00", out);
  EXPECT_FALSE(pending);
}

TEST(ExteriorDriverPrepare, TheSettingsFileAndItsSet) {
  struct Case {
    std::optional<std::vector<std::uint8_t>> settings;
    std::optional<std::uint32_t> declared;
    std::string error;
  };
  const auto medium = [](std::vector<std::pair<std::string, std::string>> caps) {
    return lod::write({{"medium", std::move(caps)}});
  };
  // The whole message is compared, so a change of wording in the reader breaks these rows. The cap
  // of a single space is trimmed to nothing before it is parsed, which is why its error differs
  // from that of "two".
  for (const Case& c : {Case{std::nullopt, std::nullopt, "raceload.jpk lacks characterlodsettings.xml"},
                        Case{lod::write(lod::sample_sets()), 4096u, "compressed characterlodsettings.xml unsupported"},
                        Case{lod::write({{"low", {{"lod_cap_0", "1"}}}}), std::nullopt, "characterlodsettings.xml lacks the set medium"},
                        Case{medium({{"lod_cap_2", "two"}}), std::nullopt, "invalid digit found in string"},
                        Case{medium({{"lod_cap_2", " "}}), std::nullopt, "cannot parse integer from empty string"}}) {
    const Install install(c.settings, c.declared);
    std::string out;
    const auto pending = prepared(install, {"lac"}, {quor_formats::scene::identity}, std::nullopt, out);
    ASSERT_FALSE(pending) << c.error;
    EXPECT_EQ(pending.error(), c.error);
    EXPECT_EQ(out, "");
  }
  // Caps trimmed and signed; a missing one is 0.
  const Install install(medium({{"lod_cap_0", " +3 "}, {"lod_cap_1", "-1"}, {"lod_cap_4", "7"}}));
  // Calls `read_caps` directly, so the switch plays no part. Caps 2 and 3 are the ones left out,
  // and -1 is kept as it is, not raised to 0.
  const auto caps = read_caps(install.dir.path());
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ(*caps, (Caps{3, -1, 0, 0, 7}));
}

}  // namespace
}  // namespace quor_app::exterior_driver
