/*
 * Tests the panel from its files to its running cycle, on a sample front end written to a
 * temporary folder. `Install` prepares the game root and the save folder, and `recording` supplies
 * a double of the art that logs its calls in a shared `Calls`. The install tests check what
 * `assemble` and `spawn` build, which error each broken file gives, and how the program's real art
 * draws the lines. The update tests use `Panel`, which calls `update` by hand with chosen time
 * steps and collects the trace output, so the timing does not depend on a real clock.
 */
#include "quor_app/loading/overlay.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

#include "quor_app/loading/front_end_art.hpp"
#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/display/language_writer.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"
#include "quor_tools/career/save.hpp"
#include "quor_tools/career/state.hpp"

namespace quor_app::loading_stats {
namespace {

namespace fs = std::filesystem;
namespace fe = quor_fixtures::sample_front_end;
using quor_engine::ecs::Entity;
using quor_engine::render::view::Visibility;

// A temporary directory that lives as long as the object and is removed with all its content by
// the destructor.
class Folder {
 public:
  Folder() {
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for several folders within one process.
    path_ = fs::temp_directory_path() / ("quor-loading-overlay-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Replaces a file that already exists, which the tests use to swap a sample file for a broken
  // one. The stream is a temporary, so it is closed and the bytes are written out before the
  // function returns.
  void put(const fs::path& relative, const std::vector<std::uint8_t>& bytes) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A game root with the sample's front end and a language table.
struct Install {
  // The save folder is separate from the game root and stays empty until `career` is called, so by
  // default the panel is installed without a save.
  Folder root;
  Folder data;
  explicit Install(std::vector<quor_fixtures::language::Entry> texts = {{"fact_career_results_header", "Career"},
                                                                        {"fact_career_results_body", "Races won: [VALUE]"}}) {
    for (const auto& [path, bytes] : fe::files()) root.put(path, bytes);
    quor_fixtures::language::Table table;
    table.entries = std::move(texts);
    root.put("language/language_eng.lng", quor_fixtures::language::write(table));
  }
  // With 2 cars and 1 offer the panel has three facts instead of the single career one. The offers
  // get the ids 0, 1, 2 and so on, all different, so the set ends up with exactly `offers`
  // entries.
  void career(std::size_t cars, std::size_t offers) const {
    quor_tools::career::state::Career c;
    c.cars.resize(cars);
    for (std::size_t i = 0; i < offers; ++i) c.completed_offers.insert(static_cast<std::int32_t>(i));
    ASSERT_TRUE(quor_tools::career::save::store(data.path() / "career.save", c));
  }
};

// What the art double was asked to do.
struct Calls {
  int plugins = 0;
  std::vector<MaterialParts> materials;
  // Plays the part of the engine's material storage: `constants_of` reads it and `write_constants`
  // changes it, so the panel's comparison of old and new constants works as it would with real
  // materials.
  std::vector<Constants> held;  // per material
  std::vector<std::pair<MaterialId, Constants>> writes;
  std::vector<std::tuple<std::string, std::string, std::string>> light_reads;
};

// A stand-in for the front-end art that records what the panel asks of it: every "fe3d" shader
// is family 0, the light set is the pulse alone, and the constants carry the pulse and whether a
// camera was given.
Art recording(const std::shared_ptr<Calls>& calls, std::optional<Lights> lights = Lights{{}, 0.25f, 0.0f}) {
  // The lambdas share ownership of `calls`, because the art is copied into `Sources` and ends up
  // in `Live` while the test goes on reading the log. The default light set has a rate of 0, so
  // the glow stays still unless a test sets a rate.
  Art art;
  art.effect = [](const quor_formats::osd::Material& m) -> Result<std::optional<Effect>> {
    if (!m.shader_group.starts_with("fe3d")) return std::optional<Effect>{};
    return std::optional(Effect{});
  };
  art.lights = [calls, lights](std::string_view text, std::string_view group, std::string_view zone) -> Result<std::optional<Lights>> {
    // The first five characters are enough to show that the text of an XML file was handed over.
    calls->light_reads.emplace_back(std::string(text.substr(0, 5)), std::string(group), std::string(zone));
    return lights;
  };
  // The peak of 0.5 differs from the 0.25 above, so a test can tell which of the two light sets
  // was used.
  art.default_lights = []() -> Result<Lights> { return Lights{{}, 0.5f, 0.0f}; };
  art.constants = [](const Lights&, const std::optional<quor_engine::math::Affine>& camera, float pulse) -> Result<Constants> {
    Constants c{};
    c[0] = pulse;
    // A value of -1 marks the missing camera; a camera at the origin would give 0.
    c[1] = camera ? camera->translation.x : -1.0f;
    return c;
  };
  art.plugin = [calls](quor_engine::App&) -> Result<> {
    ++calls->plugins;
    return {};
  };
  art.material = [calls](quor_engine::ecs::World&, const MaterialParts& parts) -> Result<MaterialId> {
    calls->materials.push_back(parts);
    calls->held.push_back(parts.constants);
    // The id is the index of the new entry, so `materials` and `held` must grow together.
    return calls->materials.size() - 1;
  };
  art.constants_of = [calls](const quor_engine::ecs::World&, MaterialId id) -> std::optional<Constants> {
    // An id that was never handed out has no constants, as opposed to constants of zero.
    if (id >= calls->held.size()) return std::nullopt;
    return calls->held[id];
  };
  art.write_constants = [calls](quor_engine::ecs::World&, MaterialId id, const Constants& c) {
    calls->held[id] = c;
    calls->writes.emplace_back(id, c);
  };
  art.mesh = [](const osd_scene::text::Geometry& g, const quor_formats::osd::Bounds&, std::uint32_t) -> Result<quor_engine::render::mesh::Mesh> {
    return osd_scene::text::engine_mesh(g);
  };
  art.draw_with = [](quor_engine::ecs::World&, Entity, MaterialId) {};
  return art;
}

TEST(LoadingStatsInstall, TheSamplePanel) {
  const Install install;
  auto calls = std::make_shared<Calls>();
  quor_engine::App app;
  testing::internal::CaptureStdout();
  const auto installed = install_with(app, install.root.path(), std::nullopt, Sources{recording(calls), install.data.path(), 9});
  // The output is fetched before the first ASSERT, so a failed check cannot return with the
  // capture still switched on.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error();
  // The save folder is empty, so only the career fact is there. Three lines need just two textures
  // because they share the same dirt and pattern, while the font is listed once for each line.
  EXPECT_EQ(out,
            "loading_stats lines=3 animated=3 facts=1 mask=1 on=3 off=2 animations=3 fonts=[\"fe_stats\", \"fe_stats\", "
            "\"fe_stats\"] textures=2\n");
  ASSERT_EQ(calls->light_reads.size(), 1u);
  EXPECT_EQ(calls->light_reads[0], std::make_tuple(std::string("<?xml"), std::string("loading"), std::string("zone_09")));
  EXPECT_EQ(calls->plugins, 1);
  ASSERT_EQ(calls->materials.size(), 3u);
  EXPECT_TRUE(calls->materials[0].dirt);
  EXPECT_TRUE(calls->materials[0].pattern);
  // Equal handles show that the shared texture was added to the image assets once.
  EXPECT_EQ(calls->materials[0].dirt, calls->materials[2].dirt);
  EXPECT_EQ(calls->materials[0].constants[0], 0.0f);  // pulse 0
  EXPECT_EQ(calls->materials[0].constants[1], -1.0f);  // no camera

  const Live* live = app.world().resource<Live>();
  ASSERT_NE(live, nullptr);
  // Without a save the count is 0 but the fact is still made. The third text, the detail, is
  // empty.
  EXPECT_EQ(live->facts, (std::vector<Fact>{{"Career", "Races won: 0", ""}}));
  // One past the only fact: nothing has been shown yet, and the first `update` wraps to 0.
  EXPECT_EQ(live->fact_index, 1u);
  EXPECT_EQ(live->seed, 9u);
  EXPECT_EQ(live->lights.peak, 0.25f);
  ASSERT_EQ(live->entities.size(), 3u);
  // Placed as the lines stand at animation time 0: before the slide's first key, 4 to the left.
  const auto* t = app.world().get<quor_engine::transform::Transform>(live->entities[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(t->translation.x, 1.0f - 4.0f, 1e-5f);
  EXPECT_NEAR(t->translation.y, 2.5f, 1e-5f);
}

TEST(LoadingStatsInstall, DefaultLightsWhenTheFileHasNone) {
  const Install install;
  auto calls = std::make_shared<Calls>();
  quor_engine::App app;
  testing::internal::CaptureStdout();
  const auto installed =
      install_with(app, install.root.path(), std::nullopt, Sources{recording(calls, std::nullopt), install.data.path(), 9});
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error();
  // A peak of 0.5 can only have come from `default_lights`, since the double's `lights` returned
  // nothing.
  EXPECT_EQ(app.world().resource<Live>()->lights, (Lights{{}, 0.5f, 0.0f}));
}

// Each case spoils one file of an otherwise complete install and names the start of the error it
// must give. Only the start is compared, so that the rest of a message, such as a position in the
// file, may vary.
TEST(LoadingStatsInstall, Refusals) {
  struct Case {
    std::function<void(const Install&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](const Install& i) { fs::remove(i.root.path() / "frontend/fonts/fe_stats.pssg"); }, "font fe_stats missing"},
      {[](const Install& i) { i.root.put("frontend/b_persistent.pssg", fe::persistent(false)); },
       "frontend/b_persistent.pssg: no reflection_load.dds"},
      {[](const Install& i) { fs::remove(i.root.path() / "frontend/persistentdatacommon.xml"); },
       "frontend/persistentdatacommon.xml: No such file or directory"},
      {[](const Install& i) { i.root.put("frontend/persistentdatacommon.xml", {'<', 'x', '>'}); },
       "persistentdatacommon.xml: no <loading_stats> times"},
      {[](const Install& i) { fs::remove(i.root.path() / "frontend/fe_paramcontrol.xml"); },
       "frontend/fe_paramcontrol.xml: No such file or directory"},
      {[](const Install& i) {
         // Only two of the three lines are present, and the error must list those that were found.
         fe::Panel panel;
         panel.lines = {"text=1", "text=3"};
         i.root.put("frontend/fePersistentDatabase.pssg", fe::database(panel));
       },
       "screen/loading_stats=loading_stats: lines [\"text=1\", \"text=3\"]"},
      {[](const Install& i) {
         auto bytes = fe::database();
         // Half the file is still there, so the read itself succeeds and it is the parsing that
         // has to fail.
         bytes.resize(bytes.size() / 2);
         i.root.put("frontend/fePersistentDatabase.pssg", bytes);
       },
       "frontend/fePersistentDatabase.pssg: at "},
  };
  for (const Case& c : cases) {
    // Built anew for every case, so that one case's damage does not carry over to the next.
    const Install install;
    c.change(install);
    auto calls = std::make_shared<Calls>();
    quor_engine::App app;
    testing::internal::CaptureStdout();
    const auto installed = install_with(app, install.root.path(), std::nullopt, Sources{recording(calls), install.data.path(), 9});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(installed) << c.message;
    EXPECT_TRUE(installed.error().starts_with(c.message)) << installed.error();
    // The trace record is the last step of `assemble`, so a refusal must print nothing.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(app.world().contains_resource<Live>());
  }
  // The program's own art needs the engine's material kinds to add its material to.
  const Install sample;
  quor_engine::App app;
  // This goes through the program's own save folder and clock, but neither affects the result: the
  // files are complete, and the refusal comes from the plug-in step at the start of `spawn`.
  const auto installed = loading_stats::install(app, sample.root.path(), std::nullopt);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the application has no material kinds to add the front-end material to");
  EXPECT_FALSE(app.world().contains_resource<Live>());
}

// The program's own art: the sample's lines drawn with the front-end material under the
// lighting file's light block, which the glow pulse rewrites.
TEST(LoadingStatsInstall, TheProgramsArtDrawsTheLinesWithTheFrontEndMaterial) {
  namespace material = quor_engine::render::material;
  const Install sample;
  quor_engine::App app;
  // The front-end plug-in adds its material to these kinds and refuses an application that lacks
  // them, so they must be in place before the install.
  app.world().insert_resource(material::Kinds{});
  testing::internal::CaptureStdout();
  const auto installed = install_with(app, sample.root.path(), std::nullopt, Sources{front_end_art(), sample.data.path(), 9});
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(app.world().resource<material::Kinds>()->contains(std::string(fe3d::kind_name)));

  quor_engine::ecs::World& world = app.world();
  Live& live = *world.resource_mut<Live>();
  ASSERT_EQ(live.entities.size(), 3u);
  const auto* materials = world.resource<quor_engine::assets::Assets<material::StandardMaterial>>();
  ASSERT_NE(materials, nullptr);
  // The same arguments that `spawn` uses, no camera and a blend of 0, so the result must match
  // what the materials hold before the first frame.
  const auto expected = front_end_art().constants(live.lights, std::nullopt, 0.0f);
  ASSERT_TRUE(expected);
  for (std::size_t i = 0; i < live.entities.size(); ++i) {
    const auto* on = world.get<material::MeshMaterial3d>(live.entities[i]);
    ASSERT_NE(on, nullptr);
    const auto* m = materials->get(on->material);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->extension);
    EXPECT_EQ(m->extension->kind, fe3d::kind_name);
    // The line's colour and glow from its shader instance, the family's number beside them.
    const auto values = m->extension->uniforms.at(fe3d::binding::values);
    fe3d::Values v;
    // The uniforms are raw bytes; the size has to be checked before they are copied into the
    // struct.
    ASSERT_EQ(values.size(), sizeof v);
    std::memcpy(&v, values.data(), sizeof v);
    EXPECT_EQ(v.colour, (fe3d::Row{0.9f, 0.95f, 1.0f, 1.0f}));
    EXPECT_EQ(v.a[0], 0.5f);
    EXPECT_EQ(v.a[1], static_cast<float>(fe3d::family_number::generic));
    // Every binding holds an image: the dirt and pattern textures, a white one for the diffuse.
    for (const std::uint32_t b : {fe3d::binding::reflection, fe3d::binding::dirt, fe3d::binding::pattern, fe3d::binding::diffuse}) {
      EXPECT_TRUE(m->extension->textures.contains(b)) << b;
    }
    // Read back through the art kept in `Live`, the same way `update` compares constants.
    EXPECT_EQ(live.art.constants_of(world, live.materials[i]), *expected);
  }

  // Time moves the glow pulse: the light block of every line is written anew.
  const float rate = live.lights.rate;
  ASSERT_GT(rate, 0.0f);
  testing::internal::CaptureStdout();
  // Moves the phase by about a tenth of a cycle, whatever the rate is. The same frame also shows
  // the first fact, which gives the lines the meshes checked further down.
  update(world, 0.1f / rate);
  (void)testing::internal::GetCapturedStdout();
  const Live& after = *world.resource<Live>();
  const auto pulsed = front_end_art().constants(after.lights, std::nullopt, pulse(after.phase, after.lights.peak));
  ASSERT_TRUE(pulsed);
  // Without this the next check would prove nothing, since constants that had not moved would also
  // match if no material had been rewritten.
  EXPECT_NE(*pulsed, *expected);
  for (const MaterialId id : after.materials) EXPECT_EQ(after.art.constants_of(world, id), *pulsed);

  // The fact's texts are meshes with the material's extra vector, one per vertex.
  const auto* meshes = world.resource<quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>>();
  std::size_t drawn = 0;
  for (const Entity e : after.entities) {
    // A blank line has no mesh, and stays hidden.
    const auto* drawn_with = world.get<quor_engine::render::mesh::Mesh3d>(e);
    if (drawn_with == nullptr) {
      EXPECT_EQ(*world.get<quor_engine::render::view::Visibility>(e), quor_engine::render::view::Visibility::hidden);
      continue;
    }
    const auto* mesh = meshes->get(drawn_with->mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_GT(mesh->vertex_count(), 0u) << "an empty mesh is no mesh the renderer can prepare";
    ++drawn;
    EXPECT_NE(mesh->get(fe3d::bounds_attribute), nullptr);
  }
  // Guards the loop above, which would also pass if every line were blank.
  EXPECT_GT(drawn, 0u);
}

// A panel on a test clock: installed on the sample with three facts.
struct Panel {
  // Declared before the application, so the files exist before it is used and are removed only
  // after it is destroyed.
  Install install;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  quor_engine::App app;
  std::string out;

  // `facts` does not set a number: 3 writes a save with enough in it for three facts, and other
  // values leave the save out, so only the career fact remains.
  explicit Panel(float animations = 1, float on = 3, float off = 2, std::vector<quor_fixtures::language::Entry> texts = {
                                                                        {"fact_career_results_header", "Career"},
                                                                        {"fact_career_results_body", "Races won: [VALUE]"}},
                 std::size_t facts = 3)
      : install(std::move(texts)) {
    // Takes the place of the sample's own timing file, so it has to be written before the install
    // reads it.
    install.root.put("frontend/persistentdatacommon.xml", fe::common(animations, on, off));
    if (facts == 3) install.career(2, 1);
    testing::internal::CaptureStdout();
    const auto installed = install_with(app, install.root.path(), std::nullopt, Sources{recording(calls), install.data.path(), 12345});
    (void)testing::internal::GetCapturedStdout();
    // An EXPECT, because googletest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(installed) << installed.error();
  }
  Live& live() { return *app.world().resource_mut<Live>(); }
  // The output of all frames is joined into `out`, so a test can search the whole run for the
  // facts and variants shown.
  void frame(float dt) {
    testing::internal::CaptureStdout();
    update(app.world(), dt);
    out += testing::internal::GetCapturedStdout();
  }
};

TEST(LoadingStatsUpdate, TheCycleOnATestClock) {
  Panel p;
  ASSERT_EQ(p.live().facts.size(), 3u);
  p.frame(0.1f);
  EXPECT_TRUE(p.out.starts_with("loading_stats fact=0 n=1 lines=[")) << p.out;
  // The first `fact=` begins at position 14, so a search from 20 finds only a second record, and
  // there must be none yet.
  EXPECT_EQ(p.out.find("fact=", 20), std::string::npos);
  EXPECT_FALSE(p.live().running);

  // Hidden for 2 s, then the show tween of variant 1.
  int frames = 1;
  // The limit of 100 frames is 10 s, well over the 2 s needed, so a panel that never starts fails
  // the test instead of hanging it.
  while (!p.live().running && frames < 100) {
    p.frame(0.1f);
    ++frames;
  }
  ASSERT_TRUE(p.live().running);
  EXPECT_GE(p.live().hidden, 2.0f);
  // Together with the line above, this shows that the slide began on the very frame in which the
  // timer reached 2 s, and not a frame later.
  EXPECT_LT(p.live().hidden - 0.1f, 2.0f);
  EXPECT_EQ(p.live().from, 6.0f);
  // Exact comparison is right here, because `start` copies the span's values without computing
  // anything.
  EXPECT_EQ(p.live().to, 7.333333f);
  EXPECT_EQ(p.live().duration, 1.3f);
  EXPECT_TRUE(p.live().showing);
  // The tween runs 1.3 s; the timers stand still meanwhile.
  float tween = 0.0f;
  while (p.live().running) {
    const float hidden = p.live().hidden;
    const float shown = p.live().shown;
    p.frame(0.1f);
    tween += 0.1f;
    EXPECT_EQ(p.live().hidden, hidden);
    EXPECT_EQ(p.live().shown, shown);
    // Ends the loop if the slide never finishes.
    ASSERT_LT(tween, 2.0f);
  }
  // The slide can end only on a frame boundary, so it may overrun by up to one step of 0.1 s; the
  // tolerance is slightly more than that.
  EXPECT_NEAR(tween, 1.3f, 0.11f);
  EXPECT_GE(p.live().elapsed, 1.3f);
  EXPECT_EQ(p.live().time, 7.333333f);

  // Shown for 3 s, then the hide tween, then the next fact on the frame after it ends.
  for (int i = 0; i < 200; ++i) p.frame(0.1f);
  std::vector<std::string> order;
  for (std::size_t at = p.out.find("fact="); at != std::string::npos; at = p.out.find("fact=", at + 1)) {
    // One character is enough for the index, as there are only three facts.
    order.push_back(p.out.substr(at + 5, 1));
  }
  // The 200 frames cover 20 s. The first change comes after about 3 + 0.8 = 3.8 s and the others
  // follow 7.1 s apart, so the changes at roughly 3.8, 10.9 and 18 s all fit in.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4), (std::vector<std::string>{"0", "1", "2", "0"}));
}

// The three counts cover the edges of the choice: 0 is treated as one variant, 1 allows only the
// first, and 9 is more than the five spans, so the surplus must fall on variant 5.
TEST(LoadingStatsUpdate, VariantsFollowTheAnimationCount) {
  for (const float animations : {0.0f, 1.0f, 9.0f}) {
    // Both times are shorter than a frame, so each timer runs out on its first frame. A cycle is
    // then little more than its two slides, about 24 frames, and 2000 frames give some eighty
    // choices.
    Panel p(animations, 0.05f, 0.05f);
    std::set<std::uint32_t> choices;
    for (int i = 0; i < 2000; ++i) {
      p.frame(0.1f);
      choices.insert(p.live().choice);
    }
    if (animations <= 1.0f) {
      EXPECT_EQ(choices, (std::set<std::uint32_t>{1})) << animations;
    } else {
      EXPECT_EQ(choices, (std::set<std::uint32_t>{1, 2, 3, 4, 5})) << animations;
    }
    // Searches the trace as well, for the first variant number that must not occur: 2 when only
    // one is allowed, 6 when all five are.
    EXPECT_EQ(p.out.find(animations <= 1.0f ? " n=2" : " n=6"), std::string::npos);
  }
}

TEST(LoadingStatsUpdate, AnEmptyBodyHidesItsLineOnly) {
  for (const bool blank : {true, false}) {
    // The blank body is made of spaces rather than left empty, so the test also covers the
    // trimming. The other body turns into a number and must stay visible.
    Panel p(1, 3, 2, {{"fact_career_results_header", "Career"}, {"fact_career_results_body", blank ? "  " : "[VALUE]"}}, 1);
    p.frame(0.1f);
    const Live& live = p.live();
    const auto& world = p.app.world();
    EXPECT_EQ(*world.get<Visibility>(live.entities[0]), Visibility::inherited);
    EXPECT_EQ(*world.get<Visibility>(live.entities[1]), blank ? Visibility::hidden : Visibility::inherited);
    EXPECT_EQ(*world.get<Visibility>(live.entities[2]), Visibility::hidden);  // the detail is always empty
    // With one fact the same fact comes back.
    for (int i = 0; i < 200; ++i) p.frame(0.1f);
    // The index has to wrap from 0 straight back to 0, since there is no second fact.
    EXPECT_EQ(p.out.find("fact=1"), std::string::npos);
    EXPECT_NE(p.out.find("fact=0", 10), std::string::npos);
  }
}

TEST(LoadingStatsUpdate, Pulse) {
  // These fractions are exact in binary floating point, so the results can be compared without a
  // tolerance.
  EXPECT_EQ(pulse(0.125f, 0.25f), 0.5f);
  EXPECT_EQ(pulse(0.625f, 0.25f), 0.5f);
  EXPECT_EQ(pulse(0.25f, 0.25f), 1.0f);
  EXPECT_EQ(pulse(1.0f, 0.25f), 0.0f);
  Panel p;
  // Replaces the double's rate of 0, so half a second is exactly one cycle.
  p.live().lights.rate = 2.0f;
  p.frame(0.5f);
  EXPECT_EQ(p.live().phase, 1.0f);  // exactly 1 stays 1
  p.frame(0.25f);
  // The phase went on from 1 to 1.5, and only then was the whole cycle taken off.
  EXPECT_EQ(p.live().phase, 0.5f);
}

TEST(LoadingStatsUpdate, WritesOnlyWhatChanged) {
  Panel p;
  auto& world = p.app.world();
  p.frame(0.1f);  // the first fact; at animation time 0 nothing moves and the pulse is still
  // The pulse is 0 and there is no camera, exactly as when the materials were made, so there is
  // nothing to write even on the first frame.
  EXPECT_TRUE(p.calls->writes.empty());
  const Entity line = p.live().entities[0];
  (void)world.begin_system(world.change_tick());
  p.frame(0.1f);
  // Counted from the `begin_system` call above, so this looks only at the frame just run, in which
  // the lines stand still.
  EXPECT_FALSE(world.is_changed<quor_engine::transform::Transform>(line));
  EXPECT_TRUE(p.calls->writes.empty());

  // A camera changes the constants once; a pulse changes them every frame it moves.
  const Entity camera = world.spawn_with(quor_engine::transform::GlobalTransform{{{}, {7.0f, 0.0f, 0.0f}}});
  p.live().camera = camera;
  p.frame(0.1f);
  // One write for each of the three materials, and the camera's x of 7 must show up in the
  // constants.
  EXPECT_EQ(p.calls->writes.size(), 3u);
  EXPECT_EQ(p.calls->writes[0].second[1], 7.0f);
  p.frame(0.1f);
  // The camera has not moved since, so the second frame with it adds no writes.
  EXPECT_EQ(p.calls->writes.size(), 3u);
  // A tween moves the lines.
  while (!p.live().running) p.frame(0.1f);
  (void)world.begin_system(world.change_tick());
  // The slide has already begun, so this frame moves the animation time on from the start of the
  // span.
  p.frame(0.1f);
  EXPECT_TRUE(world.is_changed<quor_engine::transform::Transform>(line));
  // A despawned line is skipped.
  world.despawn(p.live().entities[1]);
  // Nothing is checked afterwards: the frame only has to run to its end with one of the three
  // entities gone, while the index-matched lists keep their full length.
  p.frame(0.1f);
}

}  // namespace
}  // namespace quor_app::loading_stats
