/*
 * Checks a shader patch that swaps one anchor text for a replacement in a library the engine
 * supplies. The first test asks for the decision on a plain text; the next two run the patch
 * against a shader registry in a render world. They keep the worlds and the patch state in one
 * rig, so a second run on the same rig behaves as a later call with what the first one left
 * behind. The last test covers which cameras get the normal prepass and how the success line
 * counts them.
 */
#include "quor_app/cars/paint/clearcoat_prepass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::clearcoat_prepass {
namespace {

using quor_engine::render::shader::Shaders;
using testing::ElementsAre;

// An empty result means that the engine lists no library under library_name, which the first test
// rules out before it uses the text.
std::string stock() {
  for (const auto& [name, text] : quor_engine::render::material::library_texts()) {
    if (name == library_name) return std::string(text);
  }
  return {};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ClearcoatPrepass, OurLibraryHoldsTheAnchorOnceAndTheReplacementSetsTheCoatNormal) {
  const std::string text = stock();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(count(text, anchor), 1u);
  // The 0 is the number of normal prepass views, which comes back in the line as
  // normal_prepass_views=0.
  const Outcome outcome = decide({{std::string(library_name), text}}, 0);
  // Asserted, not just expected, because the lines below dereference the optional.
  ASSERT_TRUE(outcome.patched);
  EXPECT_EQ(count(outcome.patched->text, replacement), 1u);
  EXPECT_EQ(count(outcome.patched->text, anchor), 0u);
  // The size may differ only by one swap, so an edit elsewhere that changed the length would show
  // here.
  EXPECT_EQ(outcome.patched->text.size(), text.size() + replacement.size() - anchor.size());
  EXPECT_EQ(outcome.patched->line,
            "clearcoat_prepass repaired=true quor_engine=1 normal_prepass_views=0 normal=geometric "
            "shader_validation=unchanged");
}

// The render world's shader registry, run by the system as the app would.
struct Rig {
  quor_engine::ecs::World main;
  quor_engine::ecs::World render;
  // Kept between runs, so what one run records in `done` decides what the next one does.
  Patch state;
  std::vector<std::string> run(std::string* errors = nullptr) {
    // A refusal is written to stderr and success to the returned lines, so the two are captured
    // apart. The text is appended to `errors`, which lets a test check several runs at once.
    testing::internal::CaptureStderr();
    auto out = test::printed([&] { patch_loaded_library(main, &render, state); });
    const std::string err = testing::internal::GetCapturedStderr();
    if (errors != nullptr) *errors += err;
    return out;
  }
  // The registry must have been inserted first, as the pointer is dereferenced unchecked.
  Shaders& shaders() { return *render.resource_mut<Shaders>(); }
};

TEST(ClearcoatPrepass, WaitsSilentlyUntilTheLibraryIsLoadedThenPatchesOnce) {
  Rig r;
  std::string errors;
  EXPECT_TRUE(r.run(&errors).empty());  // no registry yet
  r.render.insert_resource(Shaders{});
  // Some other library: the registry now exists, but the one to patch is not in it, and that must
  // count as waiting, not as a refusal.
  r.shaders().add_library("quor_view.glsl", "// view");
  EXPECT_TRUE(r.run(&errors).empty());
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(r.state.done);

  r.shaders().add_library(std::string(library_name), stock());
  // Read after the library is added, so the step of one below comes from the run alone.
  const auto revision = r.shaders().library_revision(library_name);
  EXPECT_THAT(r.run(&errors), ElementsAre(testing::StartsWith("clearcoat_prepass repaired=true ")));
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(r.state.done);
  EXPECT_EQ(r.shaders().library_revision(library_name), revision + 1);  // dependent pipelines compile again
  EXPECT_EQ(count(*r.shaders().library(library_name), replacement), 1u);
  // A reloaded library is left alone.
  r.shaders().add_library(std::string(library_name), stock());
  // `done` is still set from the first patch, so the stock text put back above stays.
  EXPECT_TRUE(r.run(&errors).empty());
  EXPECT_EQ(*r.shaders().library(library_name), stock());
}

TEST(ClearcoatPrepass, AnAmbiguousOrMissingAnchorIsRefusedOnceAndChangesNothing) {
  // The first text holds the anchor twice, once from the stock and once appended; the second does
  // not hold it at all. Each gets a new rig, so neither starts with `done` set.
  for (const std::string& text : {stock() + std::string(anchor), std::string("void main() {}\n")}) {
    Rig r;
    r.render.insert_resource(Shaders{});
    r.shaders().add_library(std::string(library_name), text);
    std::string errors;
    EXPECT_TRUE(r.run(&errors).empty());
    EXPECT_EQ(errors, "clearcoat_prepass repaired=false reason=pinned-engine-prepass-signature-absent-or-ambiguous\n");
    EXPECT_EQ(*r.shaders().library(library_name), text);
    errors.clear();
    EXPECT_TRUE(r.run(&errors).empty());
    EXPECT_EQ(errors, "");  // no second attempt
  }
}

// Only the viewer's cameras take the normal prepass; the success line counts them.
TEST(ClearcoatPrepass, TheViewersCamerasTakeTheNormalPrepassAndTheLineCountsThem) {
  Rig r;
  const auto viewer = r.main.spawn_with(quor_engine::camera::Camera{}, ViewerCamera{});
  const auto capture = r.main.spawn_with(quor_engine::camera::Camera{});
  const auto marker = r.main.spawn_with(ViewerCamera{});  // no camera: not a view
  give_normal_prepass(r.main);
  EXPECT_TRUE(r.main.has<quor_engine::camera::NormalPrepass>(viewer));
  EXPECT_FALSE(r.main.has<quor_engine::camera::NormalPrepass>(capture));
  EXPECT_EQ(normal_prepass_views(r.main), 1u);
  give_normal_prepass(r.main);  // given once, whatever the runs
  EXPECT_EQ(normal_prepass_views(r.main), 1u);
  (void)marker;
  r.render.insert_resource(Shaders{});
  r.shaders().add_library(std::string(library_name), stock());
  // Of the three entities only the viewer counts, and the count made in the main world reaches the
  // line about the render world's library.
  EXPECT_THAT(r.run(), ElementsAre(testing::HasSubstr(" normal_prepass_views=1 normal=geometric ")));
}

}  // namespace
}  // namespace quor_app::clearcoat_prepass
