/*
 * Checks the shader patch at three levels: the text helpers and the patcher on a small made-up
 * library, the update step on the engine's real library inside two worlds, and the CPU version of
 * the light term on hand-worked numbers. The made-up text is passed with its own digest where the
 * anchor steps are to be reached, and without it where the digest must refuse. The real library's
 * digest is pinned, so an engine change to that text fails here.
 */
#include "quor_app/graphics/night_lights/night_shader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quor_app/graphics/night_lights/night_lights.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::night_lights {
namespace {

namespace shader = quor_engine::render::shader;

// Counts without overlap; `what` must not be empty or the loop would not end.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Gives an empty string when the engine has no library of that name, which the caller asserts
// against before using the text.
std::string real_library() {
  for (const auto& [name, text] : quor_engine::render::material::library_texts()) {
    if (name == lighting_library) return std::string(text);
  }
  return {};
}

// A small text holding each anchor once, in the library's order.
std::string synthetic() {
  // The per-light line's constant carries no newline, unlike the other anchors, so one is added
  // here. The text's digest differs from the pinned one, which the refusal test relies on.
  return "// lights\n" + std::string(function_anchor) + "  return vec3(0.0);\n}\n\nvec3 loop() {\n" +
         std::string(loop_anchor) + "  for (;;) {\n" + std::string(light_line) + "\n  }\n" + std::string(loop_end_anchor) +
         "  return sum;\n}\n";
}

TEST(NightShader, TheTermTextCarriesItsMarkerAndItsTokensAreReplaced) {
  EXPECT_TRUE(night_text().starts_with(std::string(marker) + "\n"));
  for (const char* token : {"QUOR_NIGHT_HEADLIGHT", "QUOR_NIGHT_STREET", "QUOR_NIGHT_TAG"}) {
    EXPECT_NE(night_text().find(token), std::string_view::npos) << token;
  }
  const std::string h = helper();
  for (const char* token : {"QUOR_NIGHT_HEADLIGHT", "QUOR_NIGHT_STREET", "QUOR_NIGHT_TAG"}) {
    EXPECT_EQ(h.find(token), std::string::npos) << token;
  }
  EXPECT_TRUE(h.starts_with(std::string(marker) + "\n"));
  // Compared with the count in the raw text instead of a fixed number, so the term may use a token
  // more often without breaking the test.
  EXPECT_EQ(count(h, "-31415.0"), count(night_text(), "QUOR_NIGHT_HEADLIGHT"));
  EXPECT_EQ(count(h, "-31416.0"), count(night_text(), "QUOR_NIGHT_STREET"));
  EXPECT_EQ(count(h, "1313425224u"), 1u);
  // The tag is the bytes "HGIN" read as a little-endian word.
  std::uint32_t tag = 0;
  // The copy takes the host's byte order, so the expected number holds on a little-endian machine.
  std::memcpy(&tag, "HGIN", 4);
  EXPECT_EQ(tag, cookie_tag);
  EXPECT_EQ(cookie_tag, 1313425224u);
}

TEST(NightShader, UniqueReplaceTakesExactlyOneOccurrence) {
  EXPECT_EQ(unique_replace("a fn b", "fn", "gn").value(), "a gn b");
  // Zero and two occurrences give the same message, which quotes the anchor and not the text
  // searched.
  EXPECT_EQ(unique_replace("a b", "fn", "gn").error(), "the engine's shader anchor changed: \"fn\"");
  EXPECT_EQ(unique_replace("fn fn\n", "fn", "gn").error(), "the engine's shader anchor changed: \"fn\"");
  // The anchor's newline must appear escaped, which keeps the message on one line.
  EXPECT_EQ(unique_replace("x\nx\n", "x\n", "y").error(), "the engine's shader anchor changed: \"x\\n\"");
}

TEST(NightShader, PatchesASyntheticTextWithItsDigest) {
  const std::string text = synthetic();
  // Passing the text's own digest gets past the digest check, so the anchor steps do the work.
  const std::string patched = patch(text, digest(text)).value();
  EXPECT_EQ(count(patched, marker), 2u);  // the term's text and the loop's accumulators
  // The term's functions just ahead of the per-light function.
  EXPECT_NE(patched.find(helper() + "\n" + std::string(function_anchor)), std::string::npos);
  // The accumulators ahead of the loop, the branch ahead of the per-light line, the clamped sum
  // ahead of the loop's end.
  const std::size_t accumulate = patched.find("vec3 quor_night_sum = vec3(0.0);");
  // The anchors are still present after the patch because each replacement puts its anchor back;
  // their positions give the order checked below.
  const std::size_t loop = patched.find(loop_anchor);
  const std::size_t branch = patched.find("    if (quor_night_light(light_id)) {");
  const std::size_t line = patched.find(light_line);
  const std::size_t sum = patched.find("  sum += clamp(quor_night_sum, vec3(0.0), vec3(1.0)) * quor_night_colour");
  const std::size_t end = patched.find(loop_end_anchor);
  EXPECT_LT(accumulate, loop);
  EXPECT_LT(loop, branch);
  EXPECT_LT(branch, line);
  EXPECT_NE(patched.find("      continue;\n    }\n" + std::string(light_line)), std::string::npos);
  EXPECT_LT(line, sum);
  EXPECT_LT(sum, end);
  // A patched text is never patched again.
  EXPECT_EQ(patch(patched, digest(patched)).error(), "the engine's lighting shaders are unsupported or already patched");
}

TEST(NightShader, RefusesAnUnexpectedText) {
  const std::string text = synthetic();
  // Passes a matching digest, so a refusal comes from the marker or the anchors. It reads the
  // error directly and therefore needs a text that is refused.
  const auto refusal = [](const std::string& t) { return patch(t, digest(t)).error(); };
  EXPECT_EQ(patch(text, digest(text + " ")).error(), "the engine's lighting shaders are unsupported or already patched");
  EXPECT_EQ(refusal(std::string(marker) + "\n" + text), "the engine's lighting shaders are unsupported or already patched");
  // The anchor's last character is a newline, which the message shows as a backslash and an n; it
  // is cut off and added back in that form.
  EXPECT_EQ(refusal(text + std::string(function_anchor)),
            "the engine's shader anchor changed: \"" + std::string(function_anchor.substr(0, function_anchor.size() - 1)) +
                "\\n\"");
  EXPECT_EQ(refusal(text + std::string(loop_anchor)), "the engine's shader anchor changed: \"  // Point and spot lights (direct)\\n\"");
  // The per-light line counts only inside the loop: twice there is refused.
  std::string twice = text;
  // The copy goes in front of the first one and so lands between the loop's two comments.
  twice.insert(twice.find(light_line), std::string(light_line) + "\n");
  EXPECT_EQ(refusal(twice), "the engine's shader anchor changed: \"" + std::string(light_line) + "\"");
  // The same line behind the loop's end is outside the counted span, so this text is accepted.
  EXPECT_TRUE(patch(text + std::string(light_line), digest(text + std::string(light_line))));
  std::string no_end = text;
  no_end.erase(no_end.find(loop_end_anchor), loop_end_anchor.size());
  // The missing end is found before the loop's text is cut out, so the message names the boundary
  // and not an anchor.
  EXPECT_EQ(refusal(no_end), "directional boundary absent");
  std::string no_line = text;
  no_line.erase(no_line.find(light_line), light_line.size());
  EXPECT_EQ(refusal(no_line), "the engine's shader anchor changed: \"" + std::string(light_line) + "\"");
}

TEST(NightShader, TheLibraryIsTheTextThePatchIsWrittenForAndPatchesOnceInTheRenderWorld) {
  const std::string library = real_library();
  ASSERT_FALSE(library.empty());
  // Fails when the engine's library text changes; the patch then has to be checked against the new
  // text before the digest is updated.
  EXPECT_EQ(digest(library), lighting_digest);

  quor_engine::ecs::World main;
  quor_engine::ecs::World render;
  main.insert_resource(Admission{});
  auto& shaders = render.insert_resource(shader::Shaders{});
  // Not loaded yet: waits.
  patch_loaded_shader(main, &render);
  // Waiting must set neither flag, or the library would be skipped once it arrives.
  EXPECT_FALSE(main.resource<Admission>()->patched);
  EXPECT_FALSE(main.resource<Admission>()->refused);

  for (const auto& [name, text] : quor_engine::render::material::library_texts()) shaders.add_library(name, std::string(text));
  testing::internal::CaptureStdout();
  patch_loaded_shader(main, &render);
  // The second call must do nothing: one line is printed, and the revision is 2, from one load and
  // one patch.
  patch_loaded_shader(main, &render);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "night_lights shader=patched\n");
  EXPECT_TRUE(main.resource<Admission>()->patched);
  EXPECT_EQ(shaders.library_revision(lighting_library), 2u);
  EXPECT_EQ(*shaders.library(lighting_library), patch(library).value());

  // The patched library still compiles with the standard fragment stage.
  const shader::Source fragment{"standard.frag", shader::Stage::fragment,
                                std::string(quor_engine::render::material::standard_fragment_text())};
  const auto compiled = shader::compile(fragment, {}, shaders.libraries());
  EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error());
}

TEST(NightShader, ARefusedLibraryIsLeftAsItIsAndNotTriedAgain) {
  quor_engine::ecs::World main;
  quor_engine::ecs::World render;
  main.insert_resource(Admission{});
  auto& shaders = render.insert_resource(shader::Shaders{});
  // This text has the anchors in place, so the refusal comes from the digest: the update step uses
  // the pinned one.
  shaders.add_library(std::string(lighting_library), synthetic());
  testing::internal::CaptureStderr();
  patch_loaded_shader(main, &render);
  patch_loaded_shader(main, &render);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "night_lights refused: the engine's lighting shaders are unsupported or already patched\n");
  EXPECT_TRUE(main.resource<Admission>()->refused);
  EXPECT_FALSE(main.resource<Admission>()->patched);
  EXPECT_EQ(*shaders.library(lighting_library), synthetic());
  // Revision 1 is the load itself, so nothing was written back.
  EXPECT_EQ(shaders.library_revision(lighting_library), 1u);
}

TEST(NightShader, TheTermsCpuReference) {
  const TermLight axis{.position = {0, 0, 0}, .direction = {0, 0, 1}, .range = 10.0f, .facing = 0.3f, .weight = 3.0f};
  // 1 m ahead on the axis, facing the light squarely: 0.9 x 1 x 3.
  EXPECT_FLOAT_EQ(night_term(axis, {0, 0, 1}, {0, 0, -1}), 2.7f);
  // q = (2, 0, 1) is outside the frustum (0.5 x 2 >= 1); behind the light too.
  EXPECT_EQ(light_space(axis, {2, 0, 1}), (std::array<float, 3>{2, 0, 1}));
  EXPECT_EQ(night_term(axis, {2, 0, 1}, {0, 0, -1}), 0.0f);
  // The normal faces the light here, so the zero comes from the depth of -1 and not from the
  // facing factor.
  EXPECT_EQ(night_term(axis, {0, 0, -1}, {0, 0, 1}), 0.0f);
  // 1 - 11 / 10 = -0.1, which the attenuation clamps to 0.
  EXPECT_EQ(night_term(axis, {0, 0, 11}, {0, 0, -1}), 0.0f);  // past the range
  // Facing away, only the directional factor d is left.
  EXPECT_FLOAT_EQ(night_term(axis, {0, 0, 1}, {1, 0, 0}), 0.9f * 0.3f * 3.0f);
  // A downward street light: q.z is the depth below it.
  const TermLight down{.position = {0, 6, 0}, .direction = {0, -1, 0}};
  // The direction is parallel to the y axis, so this also runs the branch that keeps the x axis as
  // up.
  EXPECT_NEAR(light_space(down, {0, 0, 0})[2], 6.0f, 1e-6f);
  // The cookie's halves: headlights left, street lights right.
  for (const std::array<float, 3> q : {std::array<float, 3>{1.9f, 0, 1}, {-1.9f, 1.9f, 1}, {0, 0, 1}}) {
    // For x = 1.9 the pair is 0.4875 and 0.9875, for -1.9 it is 0.0125 and 0.5125.
    const auto h = cookie_uv(q, false);
    const auto s = cookie_uv(q, true);
    EXPECT_GE(h[0], 0.0f);
    EXPECT_LE(h[0], 0.5f);
    EXPECT_GE(s[0], 0.5f);
    EXPECT_LE(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[0] - h[0], 0.5f);
  }
}

}  // namespace
}  // namespace quor_app::night_lights
