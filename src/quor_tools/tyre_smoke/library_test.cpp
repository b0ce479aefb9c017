/*
 * Checks how effect files on disk become a Library by building small installations in a temporary
 * directory and loading them back. Files holds a default set of element trees, a test changes them
 * through find, set and erase or replaces them outright, and Files::load writes them out and
 * returns the loader's result with its error intact. Expected values therefore depend on the
 * defaults in Files, so a change there moves the indices and numbers in several tests. The last
 * two tests do without Files: one loads the sample installation and its textures, the other writes
 * an oversized texture package.
 */
#include "quor_tools/tyre_smoke/library.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/scene/kickup_writer.hpp"
#include "quor_fixtures/scene/pfx_writer.hpp"

namespace quor_tools::tyre_smoke {
namespace {

namespace bx = quor_fixtures::binxml;
namespace kw = quor_fixtures::kickup;
namespace pw = quor_fixtures::pfx;

// An installation's effect files as element trees that a test adjusts before writing them.
struct Files {
  // K_smoke stands under both name and AIName so that two variants lead to one file. The grass
  // name has no "K_" prefix, so it leads to no system file and that kick-up ends up with empty
  // slots.
  std::vector<bx::Element> particles{
      kw::particle("tarmac", {{"name", "K_smoke"}, {"frontWheelName", "K_front"}, {"AIName", "K_smoke"}},
                   {{"high", "1"}, {"medium", "0.8"}, {"low", "0.5"}, {"static", "0.2"}, {"rate", "1.5"}, {"speed", "1.1"}},
                   {{"tyreslip", "0.3"}, {"downforce", "0.1"}}),
      kw::particle("grass", {{"name", "grass_kickup"}})};
  // Keyed by file stem: write turns "K_front" into effects/particle_systems/K_front.xml. The grit
  // emitter sits between two smoke emitters so that dropping it shifts an index, and the id "+4"
  // must parse as 4 for the birth of K_front to find it.
  std::map<std::string, bx::Element> systems{
      {"K_smoke", pw::system_file("smoke", {pw::emitter("1", "SM33.tga", pw::smoke_properties()),
                                            pw::emitter("2", "grit.tga"), pw::emitter("3", "SM38.tga")},
                                  {{{"emitterID", "1"}, {"start", "0"}, {"end", "-1"}, {"relPosition", "0 0.1 0"}},
                                   {{"emitterID", "2"}},
                                   {{"emitterID", "3"}, {"start", "0.5"}, {"end", "2"}}})},
      {"K_front", pw::system_file("front", {pw::emitter("+4", "Wisps08_32.tga")}, {{{"emitterID", "4"}}})}};
  // SAND names a particle that has no kick-up material, which has to load as a surface without an
  // index and not as an error.
  bx::Element surfaces = kw::surface_materials({{"ROAD", "tarmac"}, {"GRAS", "grass"}, {"SAND", "sand"}});
  bx::Element vehicle = pw::vehicle_config("5", "20", "40");
  bx::Element tune = pw::tune(pw::sample_tweak());
  bx::Element config = pw::config("4000");

  // The trees are written as they stand at the time of the call, so every change has to come
  // first. The vehicle configuration goes through the text XML writer while the surfaces, systems,
  // tune and config go through the binary one, so one load covers both encodings.
  void write(const quor_fixtures::TempDir& dir) const {
    const auto binary = [&](const std::string& path, const bx::Element& e) {
      const auto bytes = bx::write(e);
      // Built from an iterator pair because binary data may hold zero bytes, at which a C string
      // would stop.
      dir.write(path, std::string(bytes.begin(), bytes.end()));
    };
    dir.write("effects/particleMaterials.xml", kw::materials(particles));
    for (const auto& [name, file] : systems) binary("effects/particle_systems/" + name + ".xml", file);
    binary("surface_materials.xml", surfaces);
    dir.write("effects/vehiclepfxconfig.xml", quor_fixtures::xml::write(vehicle));
    binary("effects/tunePfx.xml", tune);
    binary("effects/config.xml", config);
  }

  // Hands back the result without asserting on it, so that the fault cases can read the error. The
  // directory object ends with this call; a test that needs the path in its expected message makes
  // its own.
  Result<Library> load() const {
    quor_fixtures::TempDir dir;
    write(dir);
    return Library::load(dir.path());
  }
};

// Depth-first search that tries the element itself before its children and returns the first exact
// match, so "System" does not stop at "SystemLibrary". Gives null when nothing matches; the fault
// cases dereference the result at once, so the names they pass must exist in the default trees.
// The pointer leads into the tree and lasts only until the children around it change.
bx::Element* find(bx::Element& e, const std::string& name) {
  if (e.name == name) return &e;
  for (bx::Element& c : e.children) {
    if (bx::Element* found = find(c, name)) return found;
  }
  return nullptr;
}

// Overwrites the first attribute with this key, or appends one when there is none, so a case can
// also add an attribute that the default tree leaves out.
void set(bx::Element& e, const std::string& key, const std::string& value) {
  for (auto& [k, v] : e.attributes) {
    if (k == key) {
      v = value;
      return;
    }
  }
  e.attributes.emplace_back(key, value);
}

void erase(bx::Element& e, const std::string& key) {
  std::erase_if(e.attributes, [&](const auto& a) { return a.first == key; });
}

TEST(Library, LoadsTheEffectFiles) {
  const auto lib = Files{}.load();
  ASSERT_TRUE(lib) << lib.error();

  // Sorting by name puts grass at 0 and tarmac at 1 although tarmac is written first. The indices
  // into kickup_systems and the surfaces' kickup values below rest on this order.
  ASSERT_EQ(lib->kickups.size(), 2u);
  EXPECT_EQ(lib->kickups[0].first, "grass");
  EXPECT_EQ(lib->kickups[1].first, "tarmac");
  const Kickup& tarmac = lib->kickups[1].second;
  EXPECT_EQ(tarmac.effect_name, "K_smoke");
  EXPECT_EQ(tarmac.front_wheel_name, "K_front");
  EXPECT_EQ(tarmac.open_wheel_name, std::nullopt);
  EXPECT_EQ(tarmac.rate, 1.5f);
  EXPECT_EQ(tarmac.static_, 0.2f);
  EXPECT_EQ(tarmac.downforce, 0.1f);

  // Systems in first-use order: the default variant, then the front one; the AI variant shares
  // the default's file.
  ASSERT_EQ(lib->systems.size(), 2u);
  EXPECT_EQ(lib->kickup_systems[0], (VariantSystems{}));
  EXPECT_EQ(lib->kickup_systems[1], (VariantSystems{0, 1, std::nullopt, 0}));

  // The grit emitter is pruned; the smoke emitters are renumbered, their births kept in order.
  const System& smoke = lib->systems[0];
  EXPECT_EQ(smoke.name, "smoke");
  ASSERT_EQ(smoke.emitters.size(), 2u);
  // The emitter keeps the id from its file; renumbering concerns the position that births refer
  // to.
  EXPECT_EQ(smoke.emitters[1].id, 3u);
  ASSERT_EQ(smoke.births.size(), 2u);
  EXPECT_EQ(smoke.births[0].emitter, 0u);
  EXPECT_EQ(smoke.births[0].end, -1.0f);
  EXPECT_EQ(smoke.births[0].rel_position, (Vec3{0, 0.1f, 0}));
  // This birth names id 3, which is the third emitter in the file but lies at index 1 once grit is
  // gone.
  EXPECT_EQ(smoke.births[1].emitter, 1u);
  EXPECT_EQ(smoke.births[1].start, 0.5f);

  const Emitter& e = smoke.emitters[0];
  EXPECT_EQ(e.texture, "SM33.tga");
  EXPECT_TRUE(e.atlas);
  EXPECT_EQ(e.frames, 4u);
  EXPECT_EQ(e.frequencies, (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(e.spawn_rate, 40.0f);
  EXPECT_EQ(e.inherit_amount, 0.3f);
  EXPECT_EQ(e.scale_type, ScaleType::quadratic_decelerate);
  EXPECT_EQ(e.drag, (std::optional<Force>(Force{0.8f, 0.1f})));
  EXPECT_EQ(e.angular_drag, (std::optional<Force>(Force{0.5f, 0.0f})));
  EXPECT_EQ(e.colour_end, (Vec3{0.7f, 0.7f, 0.7f}));
  EXPECT_EQ(e.alpha_out_time, 0.6f);

  ASSERT_EQ(lib->surface_particles.size(), 3u);
  // The 1 is tarmac's place in the sorted kick-ups, not its place in the materials file.
  EXPECT_EQ(lib->surface_particles[0], (SurfaceParticle{std::nullopt, "tarmac", 1}));
  EXPECT_EQ(lib->surface_particles[1].kickup, std::optional<std::size_t>(0));
  EXPECT_EQ(lib->surface_particles[2].kickup, std::nullopt);

  // grit.tga is missing because textures are gathered from the emitters that remain after pruning.
  EXPECT_EQ(lib->texture_names(), (std::vector<std::string_view>{"SM33.tga", "SM38.tga", "Wisps08_32.tga"}));
  EXPECT_EQ(lib->atlas_layouts[0], (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(lib->total_particles, 4000u);
  EXPECT_EQ(lib->speed_ranges, (std::array<float, 3>{5, 20, 40}));
  EXPECT_EQ(lib->tune, (Tune{150, 1, 0.3f, 80, 0.5f, 0.25f, 3000}));
}

TEST(Library, VariantNamesThatNameNoSystemFile) {
  Files files;
  // A bare "K_" is accepted, while "K" and "smoke" lack the prefix and the path and the dotted
  // name hold characters outside the permitted set. A refused name leaves its slot empty and does
  // not end the load.
  files.particles = {kw::particle("a", {{"name", "K_"}, {"frontWheelName", "K"}, {"openWheelName", "smoke"},
                                        {"AIName", "K_/../../x"}}),
                     kw::particle("b", {{"name", "K_x.y"}, {"AIName", "K_"}})};
  // Replaces the whole map, so K_.xml is the sole system file. Had the loader looked for a refused
  // name, the missing file would have ended the load.
  files.systems = {{"K_", pw::system_file("bare", {pw::emitter("1", "SM33.tga")}, {{{"emitterID", "1"}}})}};
  const auto lib = files.load();
  ASSERT_TRUE(lib) << lib.error();
  ASSERT_EQ(lib->systems.size(), 1u);
  // The system's name comes from inside the file, not from the file name "K_".
  EXPECT_EQ(lib->systems[0].name, "bare");
  EXPECT_EQ(lib->kickup_systems[0], (VariantSystems{0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(lib->kickup_systems[1], (VariantSystems{std::nullopt, std::nullopt, std::nullopt, 0}));
  EXPECT_FALSE(system_name_allowed("K_a-b"));
  EXPECT_TRUE(system_name_allowed("K_Tarmac_01"));
}

TEST(Library, SharedAndSmokelessSystems) {
  Files files;
  // The names are chosen so that sorting moves "three" to index 1, between the two kick-ups that
  // share K_smoke.
  files.particles = {kw::particle("one", {{"name", "K_smoke"}}), kw::particle("two", {{"name", "K_smoke"}}),
                     kw::particle("three", {{"name", "K_grit"}})};
  files.systems.emplace("K_grit", pw::system_file("grit", {pw::emitter("1", "stone.tga")}, {{{"emitterID", "1"}}}));
  const auto lib = files.load();
  ASSERT_TRUE(lib) << lib.error();
  // Sorted: one, three, two. The grit system is loaded but refers to nothing and no slot names it.
  ASSERT_EQ(lib->systems.size(), 2u);
  EXPECT_EQ(lib->kickup_systems[0][0], std::optional<std::size_t>(0));
  EXPECT_EQ(lib->kickup_systems[2][0], std::optional<std::size_t>(0));
  EXPECT_EQ(lib->kickup_systems[1][0], std::nullopt);
  EXPECT_TRUE(lib->systems[1].emitters.empty());
  EXPECT_TRUE(lib->systems[1].births.empty());
}

TEST(Library, TotalParticlesClampAndTruncate) {
  // The text is read as a number, cut to a whole one and held within 0 and max_total_particles:
  // 12.9 gives 12, -5 gives 0 and 250000 gives 100000. Blanks around the number are accepted.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"-5", 0}, {"250000", 100000}, {"12.9", 12}, {" 7 ", 7}}) {
    Files files;
    files.config = pw::config(text);
    const auto lib = files.load();
    ASSERT_TRUE(lib) << text << ": " << lib.error();
    EXPECT_EQ(lib->total_particles, expected) << text;
  }
}

TEST(Library, LaterParticleReplacesAndFirstEmitterIdWins) {
  Files files;
  // A second "tarmac" replaces the first as a whole and is not merged with it, so the front wheel
  // name is gone afterwards.
  files.particles.push_back(kw::particle("tarmac", {{"name", "K_smoke"}}, {{"rate", "9"}}));
  files.systems["K_smoke"] = pw::system_file(
      "dup", {pw::emitter("7", "SM33.tga"), pw::emitter("7", "SM38.tga")}, {{{"emitterID", "7"}}});
  const auto lib = files.load();
  ASSERT_TRUE(lib) << lib.error();
  ASSERT_EQ(lib->kickups.size(), 2u);
  EXPECT_EQ(lib->kickups[1].second.rate, 9.0f);
  EXPECT_EQ(lib->kickups[1].second.front_wheel_name, std::nullopt);
  ASSERT_EQ(lib->systems[0].births.size(), 1u);
  // Goes through the birth's index, since what matters is which of the two emitters with id 7 the
  // birth was bound to.
  EXPECT_EQ(lib->systems[0].emitters[lib->systems[0].births[0].emitter].texture, "SM33.tga");
}

TEST(Library, EveryFaultEndsTheLoad) {
  using Change = void (*)(Files&);
  // Each case makes one change to an otherwise valid set, so the message can be tied to that
  // change. Renaming an element hides it from the loader but leaves its contents in place. For the
  // atlas, the default 2 by 2 layout holds 4 frames, so numFrames 5 is refused.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](Files& f) { erase(f.particles[0], "name"); }, "particle material without name"},
      {[](Files& f) { find(f.systems["K_smoke"], "EmitterLibrary")->name = "Other"; }, "no emitter library"},
      {[](Files& f) { find(f.systems["K_smoke"], "SystemLibrary")->name = "Other"; }, "no particle system"},
      {[](Files& f) { find(f.systems["K_smoke"], "System")->name = "Other"; }, "no particle system"},
      {[](Files& f) { find(f.systems["K_smoke"], "Births")->name = "Other"; }, "system without births"},
      {[](Files& f) { erase(*find(f.systems["K_smoke"], "birth"), "emitterID"); }, "birth without emitter"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "birth"), "emitterID", "9"); }, "birth names an unknown emitter"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "birth"), "emitterID", "x"); }, "invalid digit found in string"},
      {[](Files& f) { erase(*find(f.systems["K_smoke"], "emitter"), "id"); }, "emitter without id"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "emitter"), "id", "-1"); }, "invalid digit found in string"},
      {[](Files& f) { erase(*find(f.systems["K_smoke"], "materialtexture"), "numFrames"); }, "atlas attribute absent"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "materialtexture"), "numFrames", "5"); }, "invalid particle atlas"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "materialtexture"), "widthInBlocks", "0"); }, "invalid particle atlas"},
      {[](Files& f) { erase(*find(f.systems["K_smoke"], "materialtexture"), "filename"); }, "atlas without filename"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "properties"), "frequencies", ""); },
       "frequencies needs 1..64 finite values"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "agescale"), "scaleType", "wobbly"); }, "unknown particle scale type wobbly"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "life"), "life", "inf"); }, "non-finite particle value"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "colour"), "start", "1 1"); }, "start needs 3 finite values"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "birth"), "relOrientation", "0 0"); }, "relOrientation needs 3 finite values"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "birth"), "relPosition", "0 0 0 0"); }, "relPosition needs 3 finite values"},
      {[](Files& f) { set(*find(f.systems["K_smoke"], "colour"), "end", "1 inf 1"); }, "end needs 3 finite values"},
      {[](Files& f) { find(f.systems["K_smoke"], "SystemLibrary")->children.clear(); }, "no particle system"},
      {[](Files& f) { find(f.systems["K_smoke"], "System")->children.clear(); }, "system without births"},
      {[](Files& f) { set(*find(f.config, "limits"), "totalParticles", "nan"); }, "non-finite particle value"},
      {[](Files& f) { find(f.vehicle, "speedranges")->name = "other"; }, "vehicle pfx without kickup speed ranges"},
      {[](Files& f) { find(f.tune, "effect_tweak")->name = "other"; }, "tunePfx without effect_tweak"},
      {[](Files& f) { find(f.config, "limits")->name = "other"; }, "pfx config without limits"},
      {[](Files& f) { erase(*find(f.config, "limits"), "totalParticles"); }, "totalParticles absent"},
      {[](Files& f) { find(f.vehicle, "low")->name = "slow"; }, "speed range absent"},
      {[](Files& f) { erase(*find(f.vehicle, "medium"), "max"); }, "speed range max absent"},
      {[](Files& f) { erase(*find(f.tune, "effect_tweak"), "ignoreDist"); }, "tunePfx ignoreDist absent"},
      {[](Files& f) { erase(*find(f.tune, "effect_tweak"), "maxParticlePeak"); }, "tunePfx maxParticlePeak absent"},
  };
  for (const auto& [change, message] : cases) {
    // A fresh set for each case keeps one change from leaking into the next.
    Files files;
    change(files);
    const auto lib = files.load();
    ASSERT_FALSE(lib) << message;
    EXPECT_EQ(lib.error(), message);
  }
  // A missing system file is named with the system's reason.
  Files files;
  // The tarmac material still names K_front, so the loader looks for the file and fails to open
  // it.
  files.systems.erase("K_front");
  quor_fixtures::TempDir dir;
  files.write(dir);
  const auto lib = Library::load(dir.path());
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(), (dir.path() / "effects/particle_systems/K_front.xml").string() + ": No such file or directory");
}

TEST(Library, LoadsFromTheSampleInstallation) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto lib = Library::load(root);
  ASSERT_TRUE(lib) << lib.error();
  ASSERT_EQ(lib->systems.size(), 1u);
  EXPECT_EQ(lib->systems[0].emitters.size(), 1u);  // the debris emitter is not smoke
  EXPECT_EQ(lib->texture_names(), (std::vector<std::string_view>{"SM33.tga"}));
  // Searches for the first surface with a kick-up because its position in the sample is not fixed
  // here; the check against end() must come before the iterator is used.
  const auto road = std::find_if(lib->surface_particles.begin(), lib->surface_particles.end(),
                                 [](const SurfaceParticle& s) { return s.kickup.has_value(); });
  ASSERT_NE(road, lib->surface_particles.end());
  // The surface's index into kickups also serves for kickup_systems, as the two run in parallel;
  // slot 0 is the default variant.
  EXPECT_EQ(lib->kickup_systems[*road->kickup][0], std::optional<std::size_t>(0));
  // These are views and not copies, so lib has to outlive both names and the call that uses them.
  const auto names = lib->texture_names();
  const auto textures = load_textures(root, names);
  ASSERT_TRUE(textures) << textures.error();
  ASSERT_EQ(textures->size(), 1u);
  EXPECT_EQ((*textures)[0].name, "SM33.tga");
}

TEST(Library, TexturePackageBound) {
  quor_fixtures::TempDir dir;
  // One byte over the bound: 64 << 20 is 67108864, so the file has 67108865 bytes. The expected
  // error speaks of the size, so the limit has to be applied before the zero-filled content is
  // parsed.
  dir.write("effects/textures/pfx_textures.pssg", std::string(max_texture_package_bytes + 1, '\0'));
  const std::vector<std::string_view> names{"SM33.tga"};
  const auto textures = load_textures(dir.path(), names);
  ASSERT_FALSE(textures);
  // The path here is relative to the root, unlike the full path in the error for a missing system
  // file.
  EXPECT_EQ(textures.error(), "effects/textures/pfx_textures.pssg: particle texture package exceeds bound (larger than " +
                                  quor_base::file::size_text(max_texture_package_bytes) + ")");
}

}  // namespace
}  // namespace quor_tools::tyre_smoke
