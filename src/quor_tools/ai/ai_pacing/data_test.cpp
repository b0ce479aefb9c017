/*
 * Runs the loader against a sample installation in a temporary directory, first intact and then
 * with its AI files deleted one by one, so the later checks depend on the earlier removals.
 */
#include "quor_tools/ai/ai_pacing/data.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_tools::ai_pacing {
namespace {

TEST(AiPacingData, TheNamedCatchUpAndTheDisciplinesChoreographer) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const Settings defaults;
  const auto data = Data::load_for(dir.path(), defaults, "circuit");
  ASSERT_TRUE(data) << data.error();
  ASSERT_TRUE(data->catch_up);
  EXPECT_TRUE(data->catch_up->enabled);
  EXPECT_EQ(data->catch_up->maxDistance, 200.0f);
  EXPECT_EQ(data->settings, defaults);
  EXPECT_EQ(data->choreographer.events.size(), 2u);
  EXPECT_EQ(data->choreographer.triggers.front().name, "ahead_of_player");
  EXPECT_TRUE(Data::load_for(dir.path(), defaults, "drift_battle"));

  // This difficulty selects a configuration name the sample file does not hold, so the file is
  // read but the lookup fails.
  const Settings hardest = *Settings::parse("difficulty=1");
  EXPECT_EQ(Data::load_for(dir.path(), hardest, "circuit").error(), "catchup.xml has no config rd_6_star");

  // Without catch-up the file is not needed; the choreographer always is.
  std::filesystem::remove(dir.path() / "ai/catchup.xml");
  EXPECT_TRUE(Data::load_for(dir.path(), *Settings::parse("catchup=off"), "circuit"));
  // The defaults still name a configuration, so the deleted file is now an error.
  const auto missing = Data::load_for(dir.path(), defaults, "circuit");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("ai/catchup.xml: ")) << missing.error();
  // Catch-up stays off below because its file is already gone and is read first; its error would
  // hide the choreographer's.
  std::filesystem::remove(dir.path() / "ai/ai_choreographer.xml");
  EXPECT_TRUE(Data::load_for(dir.path(), *Settings::parse("catchup=off"), "circuit")
                  .error()
                  .starts_with("ai/ai_choreographer.xml: "));
}

}  // namespace
}  // namespace quor_tools::ai_pacing
