#pragma once

// Test support for the drive's tests: one sample installation per test suite and the player's
// car loaded from it onto pole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_app::test {

class SampleDrive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    const auto written = quor_fixtures::sample_install::write(root());
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path root() { return dir_->path() / "game"; }

  // The sample car on pole of the sample route, in a world of its own.
  static quor_tools::source_vehicle::Runtime car() {
    namespace sv = quor_tools::source_vehicle;
    auto loaded = sv::Runtime::load(root(), quor_tools::route::Route::default_route(),
                                    quor_tools::car::Car::default_car(), "slot_00", sv::single_car_identity);
    if (!loaded) {
      ADD_FAILURE() << loaded.error();
      std::abort();
    }
    return std::move(*loaded);
  }

 private:
  static inline quor_fixtures::TempDir* dir_ = nullptr;
};

}  // namespace quor_app::test
