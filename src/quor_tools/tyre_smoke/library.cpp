/*
 * Loads the data behind the tyre smoke: the kickup table, the particle systems it names, the
 * surface map, speed ranges, tuning values and the particle limit. Library::load drives the work
 * through the helpers above it, which mostly turn a missing node into a default and pass a read
 * error up, ending the load. Its order matters: the kickup table must be sorted before the
 * surfaces are looked up in it, and the texture list is gathered from the emitters smoke_only has
 * kept. load_textures is a separate step that reads the images for a given list of names.
 */
#include "quor_tools/tyre_smoke/library.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "quor_base/text/convert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_tools::tyre_smoke {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

// The text is parsed as it comes: read_atlas trims its counts before calling, while the emitter
// and birth ids are passed on untrimmed.
Result<std::uint32_t> unsigned_of(std::string_view text) {
  const auto parsed = quor_base::parse::integer<std::uint32_t>(text);
  if (!parsed) return failure(std::string(parsed.error().message()));
  return *parsed;
}

// The attribute of `node` as a float, `absent` when the node or its attribute is missing.
Result<float> value(const Node* node, std::string_view key, float absent = 0.0f) {
  // A missing node and a missing attribute both give the default, so only an attribute that cannot
  // be read is an error. Callers can therefore pass the result of child() straight in without a
  // null check.
  if (node == nullptr) return absent;
  QUOR_TRY(const auto v, node->number(key));
  return v.value_or(absent);
}

Result<Vec3> triple(const Node* node, std::string_view key, Vec3 absent) {
  if (node == nullptr) return absent;
  QUOR_TRY(const auto v, node->vec3(key));
  return v.value_or(absent);
}

// The attribute is copied into a string, so the result can outlive the XML tree, which load drops
// when it returns.
std::optional<std::string> text(const Node* node, std::string_view key) {
  if (node == nullptr) return std::nullopt;
  const auto v = node->attr(key);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// An absent attribute is an empty optional and never equals `wanted`, so a flag tested this way is
// false when its node or attribute is missing. The match is exact, case included.
bool is(const Node* node, std::string_view key, std::string_view wanted) {
  return node != nullptr && node->attr(key) == std::optional<std::string_view>(wanted);
}

// A name outside this table fails the whole load. A missing scaleType never gets here:
// read_properties then keeps the emitter's default.
Result<ScaleType> scale_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ScaleType>, 5> names{{
      {"linear", ScaleType::linear},
      {"quadraticAccelerate", ScaleType::quadratic_accelerate},
      {"quadraticDecelerate", ScaleType::quadratic_decelerate},
      {"cubicAccelerate", ScaleType::cubic_accelerate},
      {"cubicDecelerate", ScaleType::cubic_decelerate},
  }};
  for (const auto& [n, t] : names) {
    if (n == name) return t;
  }
  return failure(fmt::format("unknown particle scale type {}", name));
}

// Checks the grid before anything is written to `out`. The frames may leave blocks unused but must
// fit: 8 columns by 4 rows accept 30 or 32 frames and refuse 33. The frequencies are optional,
// unlike the three counts and the file name.
Result<void> read_atlas(const Node& texture, Emitter& out) {
  std::array<std::uint32_t, 3> counts{};
  static constexpr std::array<std::string_view, 3> keys{"numFrames", "widthInBlocks", "heightInBlocks"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto v = texture.attr(keys[i]);
    if (!v) return failure("atlas attribute absent");
    QUOR_TRY(counts[i], unsigned_of(quor_base::unicode::trim(*v)));
  }
  const auto [frames, columns, rows] = counts;
  // The product of two 32-bit counts fits in 64 bits.
  if (frames == 0 || columns == 0 || rows == 0 || std::uint64_t{frames} > std::uint64_t{columns} * rows) {
    return failure("invalid particle atlas");
  }
  const auto filename = texture.attr("filename");
  if (!filename) return failure("atlas without filename");
  out.atlas = true;
  out.frames = frames;
  out.columns = columns;
  out.rows = rows;
  out.texture = std::string(*filename);
  if (const Node* properties = texture.child("properties")) {
    QUOR_TRY(const auto weights, properties->float_list("frequencies"));
    if (weights) out.frequencies = *weights;
  }
  return {};
}

Result<void> read_forces(const Node& e, Emitter& out) {
  for (const Node* force : e.all("force")) {
    // Stays null for a force type the smoke does not use, which is then skipped. When a type
    // occurs twice the first one holds, because a filled slot is not written again.
    std::optional<Force>* slot = nullptr;
    if (is(force, "type", "drag")) slot = &out.drag;
    if (is(force, "type", "angulardrag")) slot = &out.angular_drag;
    if (is(force, "type", "gravity")) slot = &out.gravity;
    if (slot == nullptr || slot->has_value()) continue;
    Force f;
    QUOR_TRY(f.influence, value(force, "influence"));
    QUOR_TRY(f.range, value(force, "rangeX"));
    *slot = f;
  }
  return {};
}

// Without a properties node the emitter keeps its defaults. With one, each missing number becomes
// 0, except the three alpha levels and the inherited amount, which become 1, so an emitter that
// says nothing about alpha is not made invisible.
Result<void> read_properties(const Node* p, Emitter& out) {
  if (p == nullptr) return {};
  const Node* life = p->child("life");
  QUOR_TRY(out.life, value(life, "life"));
  QUOR_TRY(out.life_variance, value(life, "variance"));

  const Node* speed = p->child("speed");
  QUOR_TRY(out.speed, value(speed, "speed"));
  QUOR_TRY(out.speed_variation, value(speed, "variation"));
  QUOR_TRY(out.divergence, value(speed, "divergence"));
  // The amount is read only when inheritance is switched on; otherwise the emitter's own default
  // stands, even if the file gives an amount.
  if (is(speed, "inheritemitter", "true")) {
    QUOR_TRY(out.inherit_amount, value(speed, "inheritamount", 1.0f));
  }

  const Node* spin = p->child("spin");
  QUOR_TRY(out.spin_rate, value(spin, "rate"));
  QUOR_TRY(out.spin_variance, value(spin, "variance"));
  out.world_space_spin = is(spin, "axisType", "WorldSpace");
  QUOR_TRY(out.initial_rotation_variance, value(spin, "initialRotationVariance"));

  const Node* scale = p->child("agescale");
  QUOR_TRY(out.initial_width, value(scale, "initialWidth"));
  QUOR_TRY(out.initial_height, value(scale, "initialHeight"));
  QUOR_TRY(out.final_width, value(scale, "finalWidth"));
  QUOR_TRY(out.final_height, value(scale, "finalHeight"));
  QUOR_TRY(out.scale_variance, value(scale, "scaleVariance"));
  if (const auto type = text(scale, "scaleType")) {
    QUOR_TRY(out.scale_type, scale_type(*type));
  }
  QUOR_TRY(out.growth, value(p->child("scale"), "growthPercentage"));

  const Node* alpha = p->child("alpha");
  QUOR_TRY(out.alpha_start, value(alpha, "start", 1.0f));
  QUOR_TRY(out.alpha_middle, value(alpha, "middle", 1.0f));
  QUOR_TRY(out.alpha_end, value(alpha, "end", 1.0f));
  QUOR_TRY(out.alpha_in_time, value(alpha, "inTime"));
  QUOR_TRY(out.alpha_out_time, value(alpha, "outTime"));

  const Node* colour = p->child("colour");
  // The current colour is passed as the default, so a missing attribute leaves the emitter's
  // preset colour rather than black.
  QUOR_TRY(out.colour_start, triple(colour, "start", out.colour_start));
  QUOR_TRY(out.colour_end, triple(colour, "end", out.colour_end));
  return {};
}

// The id is required because births refer to emitters by it. An atlas from materialtexture takes
// precedence; the material's plain textureName is used only when that node is missing.
Result<Emitter> read_emitter(const Node& e) {
  Emitter out;
  const auto id = e.attr("id");
  if (!id) return failure("emitter without id");
  QUOR_TRY(out.id, unsigned_of(*id));
  out.name = text(&e, "name").value_or("");
  if (const Node* material = e.child("material")) {
    if (const Node* texture = material->child("materialtexture")) {
      QUOR_TRY(read_atlas(*texture, out));
    } else {
      out.texture = text(material, "textureName").value_or("");
    }
  }
  out.horizon_aligned = is(e.child("mode"), "billboardingType", "HorizonAligned");
  QUOR_TRY(read_forces(e, out));
  const Node* shape = e.child("emitterShape");
  QUOR_TRY(out.shape[0], value(shape, "length"));
  QUOR_TRY(out.shape[1], value(shape, "width"));
  QUOR_TRY(out.shape[2], value(shape, "height"));
  // Any other location, or none, leaves the emitter's default in place.
  if (is(shape, "location", "pivot")) out.location = Location::pivot;
  if (is(shape, "location", "surface")) out.location = Location::surface;
  const Node* spawn = e.child("spawn");
  QUOR_TRY(out.spawn_rate, value(spawn, "rate"));
  QUOR_TRY(out.spawn_number, value(spawn, "number"));
  out.emitter_relative = is(e.child("parentRelative"), "emitterRelativeParticles", "true");
  QUOR_TRY(read_properties(e.child("particleProperties"), out));
  return out;
}

// One particle system file: its emitter library and its first system with the births.
Result<System> read_system(const Node& root) {
  System out;
  const Node* library = root.child("EmitterLibrary");
  if (library == nullptr) return failure("no emitter library");
  // All emitters are read before the births, since each birth is resolved against the finished
  // list.
  for (const Node* e : library->all("emitter")) {
    QUOR_TRY(auto emitter, read_emitter(*e));
    out.emitters.push_back(std::move(emitter));
  }
  const Node* systems = root.child("SystemLibrary");
  if (systems == nullptr || systems->children.empty()) return failure("no particle system");
  const Node* system = systems->child("System");
  if (system == nullptr) return failure("no particle system");
  const Node* births = system->child("Births");
  if (system->children.empty() || births == nullptr) return failure("system without births");
  for (const Node* b : births->all("birth")) {
    const auto id_text = b->attr("emitterID");
    if (!id_text) return failure("birth without emitter");
    QUOR_TRY(const std::uint32_t id, unsigned_of(*id_text));
    // A birth names its emitter by id but stores its position in the list: with ids 7, 12 and 9, a
    // birth for 9 stores 2. If two emitters share an id the first is taken. Reordering or removing
    // emitters later makes these positions stale, which is why smoke_only renumbers them.
    const auto found = std::find_if(out.emitters.begin(), out.emitters.end(), [&](const Emitter& e) { return e.id == id; });
    if (found == out.emitters.end()) return failure("birth names an unknown emitter");
    Birth birth;
    birth.emitter = static_cast<std::size_t>(found - out.emitters.begin());
    QUOR_TRY(birth.start, value(b, "start"));
    QUOR_TRY(birth.end, value(b, "end"));
    QUOR_TRY(birth.rel_position, triple(b, "relPosition", {}));
    QUOR_TRY(birth.rel_orientation, triple(b, "relOrientation", {}));
    out.births.push_back(birth);
  }
  out.name = text(system, "name").value_or("");
  return out;
}

Result<std::vector<std::pair<std::string, Kickup>>> read_kickups(const Node& root) {
  std::vector<std::pair<std::string, Kickup>> table;
  for (const Node* particle : root.all("PARTICLE")) {
    const Node* kickup = particle->child("kickup");
    const Node* dry = kickup != nullptr ? kickup->child("dry") : nullptr;
    const Node* effect = dry != nullptr ? dry->child("effect") : nullptr;
    // Materials without a dry effect are left out of the table. This comes before the name check,
    // so a nameless material is an error only if it has such an effect.
    if (effect == nullptr) continue;
    const auto name = particle->attr("name");
    if (!name) return failure("particle material without name");
    Kickup k;
    k.effect_name = text(effect, "name").value_or("none");
    k.front_wheel_name = text(effect, "frontWheelName");
    k.open_wheel_name = text(effect, "openWheelName");
    k.ai_name = text(effect, "AIName");
    const Node* m = dry->child("multipliers");
    QUOR_TRY(k.high, value(m, "high"));
    QUOR_TRY(k.medium, value(m, "medium"));
    QUOR_TRY(k.low, value(m, "low"));
    QUOR_TRY(k.static_, value(m, "static"));
    QUOR_TRY(k.rate, value(m, "rate"));
    QUOR_TRY(k.speed, value(m, "speed"));
    const Node* special = dry->child("special");
    QUOR_TRY(k.tyre_slip, value(special, "tyreslip"));
    QUOR_TRY(k.downforce, value(special, "downforce"));
    // A later material of the same name replaces the earlier one, so names are unique in the
    // table. The scan is linear because the table is not sorted until the end.
    const auto same = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == *name; });
    if (same != table.end()) {
      same->second = std::move(k);
    } else {
      table.emplace_back(std::string(*name), std::move(k));
    }
  }
  // kickup_index searches this table by halves and relies on this order. Positions in it are also
  // stored by load, so it must not be sorted again afterwards.
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

// The view points into `k`, so it is valid only while that kickup stays unchanged. Only the
// default variant has a name in every case; the others may be none.
std::optional<std::string_view> variant_name(const Kickup& k, Variant v) {
  switch (v) {
    case Variant::default_: return k.effect_name;
    case Variant::front_wheel: return k.front_wheel_name;
    case Variant::open_wheel: return k.open_wheel_name;
    case Variant::ai: return k.ai_name;
  }
  return std::nullopt;
}

std::optional<std::size_t> kickup_index(const std::vector<std::pair<std::string, Kickup>>& kickups,
                                        const std::optional<std::string>& particle) {
  if (!particle) return std::nullopt;
  const auto found = std::lower_bound(kickups.begin(), kickups.end(), *particle,
                                      [](const auto& entry, const std::string& name) { return entry.first < name; });
  // lower_bound gives the first name not below the one sought, which may be a different one:
  // looking for B among A and C lands on C. Hence the second comparison.
  if (found == kickups.end() || found->first != *particle) return std::nullopt;
  return static_cast<std::size_t>(found - kickups.begin());
}

Result<Tune> read_tune(const Node& tweak) {
  Tune tune;
  const std::array<std::pair<std::string_view, float*>, 7> fields{{
      {"ignoreDist", &tune.ignore_dist},
      {"max", &tune.max},
      {"min", &tune.min},
      {"reductionDist", &tune.reduction_dist},
      {"frontWheel", &tune.front_wheel},
      {"frontWheelAi", &tune.front_wheel_ai},
      {"maxParticlePeak", &tune.max_particle_peak},
  }};
  // Unlike the values read through value(), these have no defaults: the first one missing ends the
  // load with its name in the message.
  for (const auto& [name, field] : fields) {
    QUOR_TRY(const auto v, tweak.number(name));
    if (!v) return failure(fmt::format("tunePfx {} absent", name));
    *field = *v;
  }
  return tune;
}

bool is_smoke_texture(std::string_view name) {
  static constexpr std::array<std::string_view, 5> smoke{"SM33.tga", "SM38.tga", "SM33_dark.tga", "Wisps08_32.tga",
                                                         "Wheel_spin.tga"};
  return std::find(smoke.begin(), smoke.end(), name) != smoke.end();
}

}  // namespace

// The name becomes part of a file path in load, and with no dots or separators allowed it stays
// within the particle_systems folder. The prefix also turns away "none", which read_kickups fills
// in for an effect without a name.
bool system_name_allowed(std::string_view name) {
  if (!name.starts_with("K_")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

System smoke_only(System system) {
  // Maps each old emitter position to its new one, or to none if the emitter is dropped. With
  // three emitters of which the first is dropped the map is none, 0, 1: a birth of emitter 2
  // becomes one of emitter 1, and a birth of emitter 0 goes.
  std::vector<std::optional<std::size_t>> renumbered(system.emitters.size());
  std::vector<Emitter> kept;
  for (std::size_t i = 0; i < system.emitters.size(); ++i) {
    if (!is_smoke_texture(system.emitters[i].texture)) continue;
    renumbered[i] = kept.size();
    kept.push_back(std::move(system.emitters[i]));
  }
  std::vector<Birth> births;
  for (Birth b : system.births) {
    if (b.emitter >= renumbered.size() || !renumbered[b.emitter]) continue;
    b.emitter = *renumbered[b.emitter];
    births.push_back(b);
  }
  system.emitters = std::move(kept);
  system.births = std::move(births);
  return system;
}

Result<Library> Library::load(const fs::path& root) {
  Library lib;
  const fs::path effects = root / "effects";

  QUOR_TRY(const Node materials, read_xml(effects / "particleMaterials.xml"));
  QUOR_TRY(lib.kickups, read_kickups(materials));

  // Each system file once, whichever materials and variants name it.
  std::vector<std::pair<std::string, std::size_t>> loaded;
  for (const auto& [name, kickup] : lib.kickups) {
    VariantSystems slots{};
    for (std::size_t v = 0; v < variant_count; ++v) {
      const auto system_name = variant_name(kickup, static_cast<Variant>(v));
      // A variant with no name or a refused one just leaves its slot empty. Once a name is
      // accepted, though, a system file that cannot be read fails the whole load.
      if (!system_name || !system_name_allowed(*system_name)) continue;
      auto found = std::find_if(loaded.begin(), loaded.end(), [&](const auto& e) { return e.first == *system_name; });
      if (found == loaded.end()) {
        QUOR_TRY(const Node file, read_xml(effects / "particle_systems" / fmt::format("{}.xml", *system_name)));
        QUOR_TRY(System system, read_system(file));
        lib.systems.push_back(smoke_only(std::move(system)));
        // The position is kept rather than a pointer, because lib.systems may move its contents as
        // it grows.
        loaded.emplace_back(std::string(*system_name), lib.systems.size() - 1);
        found = loaded.end() - 1;
      }
      // A system left with no births has nothing to emit, so its slot stays empty. It remains in
      // `loaded`, and another material naming it does not read the file again.
      if (!lib.systems[found->second].births.empty()) slots[v] = found->second;
    }
    // One entry is added per kickup, empty slots included, so a kickup's position finds its
    // systems here too.
    lib.kickup_systems.push_back(slots);
  }

  QUOR_TRY(const Node surfaces, read_xml(root / "surface_materials.xml"));
  // Every material gets an entry, even with both names missing: surface numbers are positions in
  // this list plus 1, and leaving one out would shift all that follow.
  for (const Node* material : surfaces.all("MATERIAL")) {
    SurfaceParticle s;
    s.mechanics = text(material->child("MECHANICS"), "name");
    s.particle = text(material->child("PARTICLE"), "name");
    s.kickup = kickup_index(lib.kickups, s.particle);
    lib.surface_particles.push_back(std::move(s));
  }

  QUOR_TRY(const Node vehicle, read_xml(effects / "vehiclepfxconfig.xml"));
  const Node* kickup = vehicle.child("kickup");
  const Node* ranges = kickup != nullptr ? kickup->child("speedranges") : nullptr;
  if (ranges == nullptr) return failure("vehicle pfx without kickup speed ranges");

  QUOR_TRY(const Node tune, read_xml(effects / "tunePfx.xml"));
  const Node* tweak = tune.child("effect_tweak");
  if (tweak == nullptr) return failure("tunePfx without effect_tweak");

  QUOR_TRY(const Node config, read_xml(effects / "config.xml"));
  const Node* settings = config.child("settings");
  const Node* limits = settings != nullptr ? settings->child("limits") : nullptr;
  if (limits == nullptr) return failure("pfx config without limits");
  QUOR_TRY(const auto total, limits->number("totalParticles"));
  if (!total) return failure("totalParticles absent");
  // Clamping comes before the conversion, so a negative limit becomes 0 and a huge one stops at
  // max_total_particles.
  lib.total_particles = quor_base::saturating_cast<std::uint32_t>(
      std::clamp(*total, 0.0f, static_cast<float>(max_total_particles)));

  // This order fixes the meaning of the positions in speed_ranges: 0 is static, 1 low and 2
  // medium. All three need a maximum.
  static constexpr std::array<std::string_view, 3> range_names{"static", "low", "medium"};
  for (std::size_t i = 0; i < range_names.size(); ++i) {
    const Node* range = ranges->child(range_names[i]);
    if (range == nullptr) return failure("speed range absent");
    QUOR_TRY(const auto max, range->number("max"));
    if (!max) return failure("speed range max absent");
    lib.speed_ranges[i] = *max;
  }
  QUOR_TRY(lib.tune, read_tune(*tweak));

  for (const System& system : lib.systems) {
    for (const Emitter& e : system.emitters) {
      // Each texture is listed once, in order of first use, and its layout is added in the same
      // step so that one index serves both lists. The first emitter to use a texture decides its
      // layout; one without an atlas counts as a single block, 1 by 1.
      if (lib.texture_index(e.texture)) continue;
      lib.textures.push_back(e.texture);
      lib.atlas_layouts.emplace_back(e.atlas ? e.columns : 1u, e.atlas ? e.rows : 1u);
    }
  }
  return lib;
}

// The views point into `textures`, so they last only as long as this library and its list stay
// unchanged.
std::vector<std::string_view> Library::texture_names() const { return {textures.begin(), textures.end()}; }

std::optional<std::size_t> Library::texture_index(std::string_view name) const {
  const auto found = std::find(textures.begin(), textures.end(), name);
  if (found == textures.end()) return std::nullopt;
  return static_cast<std::size_t>(found - textures.begin());
}

// The package is read up to a size bound, parsed as a tree and then searched for the names. A
// failure at any step returns an error and no partial list.
Result<std::vector<TextureEntry>> load_textures(const fs::path& root, std::span<const std::string_view> names) {
  constexpr std::string_view file = "effects/textures/pfx_textures.pssg";
  const auto bytes = quor_base::file::read(root / file, max_texture_package_bytes);
  if (!bytes) return failure(quor_base::file::refusal(file, bytes.error(), "particle texture package exceeds bound"));
  // Puts the package's path relative to the root in front of the parser's message, which does not
  // depend on where the game is installed.
  const auto named = [&](const quor_formats::Error& error) { return failure(std::string(file) + ": " + error.text()); };
  const auto tree = quor_formats::pssg::read_tree(*bytes);
  if (!tree) return named(tree.error());
  const auto textures = quor_formats::texture::read_named(*tree, names);
  if (!textures) return named(textures.error());
  std::vector<TextureEntry> out;
  for (const auto& t : *textures) out.push_back({std::string(t.id), t.validated_dds().bytes, t.width, t.height});
  return out;
}

}  // namespace quor_tools::tyre_smoke
