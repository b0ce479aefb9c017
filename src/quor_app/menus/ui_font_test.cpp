/*
 * Runs the installer against an application with no font store, one whose store already holds
 * another font, and one given a path that does not exist. DejaVu Sans plays the engine's default,
 * and fonts are told apart by their byte size, so the tests need both font files on the machine.
 */
#include "quor_app/menus/ui_font.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ui/text.hpp"

namespace {

using quor_engine::ui::text::Font;
using Fonts = quor_engine::assets::Assets<Font>;

TEST(UiFont, AnAppWithoutTextSupportIsLeftAloneSilently) {
  quor_engine::App app;
  testing::internal::CaptureStderr();
  quor_app::ui_font::install(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Installing must not create the store as a side effect.
  EXPECT_FALSE(app.world().contains_resource<Fonts>());
}

TEST(UiFont, TheFontTakesTheDefaultFontsPlace) {
  quor_engine::App app;
  auto& fonts = app.world().insert_resource(Fonts{});
  fonts.insert(quor_engine::ui::text::default_font_id,
               quor_base::must(quor_engine::ui::text::load_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
  quor_app::ui_font::install(app);
  const Font* font = app.world().resource<Fonts>()->get(quor_engine::ui::text::default_font());
  ASSERT_NE(font, nullptr);
  // The file this system uses (Fira Code Medium from fonts-firacode), not a copy of it.
  EXPECT_EQ(font->byte_size(), std::filesystem::file_size(quor_app::ui_font::font_path));
}

TEST(UiFont, AFontThatCannotBeReadIsAWarningAndTheEngineFontStays) {
  quor_engine::App app;
  auto& fonts = app.world().insert_resource(Fonts{});
  fonts.insert(quor_engine::ui::text::default_font_id,
               quor_base::must(quor_engine::ui::text::load_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
  const auto before = app.world().resource<Fonts>()->get(quor_engine::ui::text::default_font())->byte_size();
  testing::internal::CaptureStderr();
  // The variant with a path is called because `install` is bound to the fixed font file.
  quor_app::ui_font::install_from(app, "/nonexistent/FiraCode-Medium.ttf");
  const std::string said = testing::internal::GetCapturedStderr();
  // Only the prefix is compared; what follows is the loader's own reason for the failure.
  EXPECT_TRUE(said.starts_with("warning: ui font: /nonexistent/FiraCode-Medium.ttf: ")) << said;
  EXPECT_EQ(app.world().resource<Fonts>()->get(quor_engine::ui::text::default_font())->byte_size(), before);
}

}  // namespace
