#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_tools::source_vehicle {
namespace {

class RuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(root()).has_value());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path root() { return dir_->path() / "game"; }

  static std::expected<Runtime, std::string> load(std::string_view slot = "slot_00") {
    return Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), slot, single_car_identity);
  }

  static quor_fixtures::TempDir* dir_;
};
quor_fixtures::TempDir* RuntimeTest::dir_ = nullptr;

TEST_F(RuntimeTest, LoadsAndDrives) {
  auto rt = load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const Pose start = rt->pose();
  for (int t = 0; t < 600; ++t) {
    auto r = rt->tick({1.0f, 0.0f, 0.0f, false});
    ASSERT_TRUE(r.has_value()) << "tick " << t << ": " << r.error();
    if (t % 50 == 0) {
      const Pose p = rt->pose();
      const Vec4 v = rt->velocity();
      std::printf("t=%d pos=(%g %g %g) v=(%g %g %g)\n", t, p[3][0], p[3][1], p[3][2], v[0], v[1], v[2]);
    }
  }
  (void)start;
}

}  // namespace
}  // namespace quor_tools::source_vehicle
