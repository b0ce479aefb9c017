#include "quor_tools/vehicle/source_vehicle/assists.hpp"

#include <gtest/gtest.h>

namespace quor_tools::source_vehicle::assists {
namespace {

TEST(Assists, DefaultsAndTextForm) {
  const auto defaults = Assists::parse("");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, Assists{});
  EXPECT_EQ(defaults->text(), "tcs=on,stability=on,braking=on,gearbox=automatic,input=keyboard,damage=realistic");
  const auto wheel = Assists::parse("TCS=25% abs=+50;esp=off\r\ngearbox=Manual # mine\ninput=wheel,response=-0.5,damage=1");
  ASSERT_TRUE(wheel) << wheel.error();
  EXPECT_EQ(wheel->text(), "tcs=25,stability=off,braking=50,gearbox=manual,input=wheel,response=-0.5,damage=normal");
  EXPECT_EQ(Assists::parse(wheel->text()), wheel);
}

TEST(Assists, ItemsAndTheirMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tcs", "assist setting `tcs` needs key=value"},
      {"tcs=30", "assist `tcs` needs on, off, 0, 25, 50 or 100"},
      {"abs=+", "assist `abs` needs on, off, 0, 25, 50 or 100"},
      {"abs=0100", "assist `abs` needs on, off, 0, 25, 50 or 100"},
      {"esp=2", "assist `esp` needs on or off"},
      {"all=maybe", "assist `all` needs on or off"},
      {"gearbox=sequential", "gearbox needs automatic or manual"},
      {"input=joystick", "input needs keyboard, pad or wheel"},
      {"response=1.5", "response needs a number -1..1"},
      {"response=nan", "response needs a number -1..1"},
      {"linearity=-0.1", "linearity needs a number 0..1"},
      {"damage=full", "damage needs realistic, normal or off"},
      {"preset=easy", "preset needs default or none"},
      {"turbo=on", "unknown assist setting `turbo`"},
      {"tcs=off turbo=on tcs=bad", "unknown assist setting `turbo`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Assists::parse(text).error(), message) << text;
  const auto all_off = Assists::parse("all=off linearity=1");
  EXPECT_EQ(all_off->traction.percent, 0);
  EXPECT_FALSE(all_off->stability);
  EXPECT_FLOAT_EQ(all_off->response, 1.0f);
  const auto pro = Assists::parse("preset=pro");
  EXPECT_TRUE(pro->manual_gearbox);
  EXPECT_EQ(pro->braking.percent, 0);
}

}  // namespace
}  // namespace quor_tools::source_vehicle::assists
