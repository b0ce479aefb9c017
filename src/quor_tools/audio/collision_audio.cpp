/*
 * Builds the collision sound bank from the game's documents and sample files, and turns an
 * impact's speed into level and pitch. `Bank::load` reads the files and hands their bytes to
 * `Bank::parse`, which decodes the first sample bank whole and samples of later ones only when a
 * variety names them. Varieties keep indices into `Bank::sounds`, so sounds may be appended but
 * not reordered or removed. The lookups then lead from an info name to its curve and from a
 * variety name to its samples. `along` gives the 0 to 1 position that `level_at` and `pitch_at`
 * expect.
 */
#include "quor_tools/audio/collision_audio.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/collision/car_collision.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::collision_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;

// A trimmed, finite 32-bit decimal number, or nothing.
std::optional<float> number(const binxml::Element& e, std::string_view name) {
  // A missing, malformed or infinite number all end as nothing, so callers fall back to a preset
  // or default instead of failing the document.
  const auto text = attr(e, name);
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return *value;
}

Result<binxml::Document> document(std::span<const std::uint8_t> bytes, std::string_view what) {
  auto doc = binxml::read(bytes);
  // `what` goes in front because several documents are read by the same reader, whose own text
  // does not tell them apart.
  if (!doc) return fail(std::string(what) + ": " + doc.error().debug());
  return std::move(*doc);
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t bound) {
  auto bytes = quor_base::file::read(path, bound);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

// In the same order as `fields` below: entry k here names the attribute stored through pointer k
// there. Change both together.
constexpr std::array<std::string_view, 6> curve_numbers = {"minVel", "maxVel", "minVol", "maxVol", "minPitch",
                                                           "maxPitch"};

// The pointers lead into `c`, so they must not be used once it has been moved from.
std::array<float*, 6> fields(Curve& c) {
  return {&c.min_vel, &c.max_vel, &c.min_vol, &c.max_vol, &c.min_pitch, &c.max_pitch};
}

// The three collision infos of each named impact variety: the "collisionInfo" of its children, in
// order; one with fewer than three is left out.
std::map<std::string, std::array<std::string, 3>, std::less<>> impact_varieties(const binxml::Document& doc) {
  std::map<std::string, std::array<std::string, 3>, std::less<>> out;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    if (e.name != "ImpactVariety" || !name) continue;
    std::vector<std::string> infos;
    // Children are indices into the document's flat element list, not elements.
    for (const std::size_t c : e.children) {
      // A child without the attribute is skipped and takes none of the three places.
      if (const auto info = attr(doc.elements[c], "collisionInfo")) infos.emplace_back(*info);
      if (infos.size() == 3) break;
    }
    if (infos.size() < 3) continue;
    // A later variety of the same name replaces the earlier one, but only if it has its three
    // infos.
    out.insert_or_assign(std::string(*name), std::array<std::string, 3>{infos[0], infos[1], infos[2]});
  }
  return out;
}

// Each audio material's scrape info, through its preset; the first material of a name counts.
std::map<std::string, std::string, std::less<>> audio_materials(const binxml::Document& doc) {
  // Presets are gathered in a pass of their own, so a material may stand before the preset it
  // names.
  std::map<std::string, std::string, std::less<>> presets;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    const auto info = attr(e, "carscrapeColInfo");
    if (e.name == "Preset" && name && info) presets.insert_or_assign(std::string(*name), std::string(*info));
  }
  std::map<std::string, std::string, std::less<>> out;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    const auto preset = attr(e, "preset");
    if (e.name != "AudioMaterial" || !name || !preset) continue;
    const auto found = presets.find(*preset);
    // `emplace` keeps the entry already there. A material whose preset is unknown never gets this
    // far, so it does not use up the name for a later one.
    if (found != presets.end()) out.emplace(std::string(*name), found->second);
  }
  return out;
}

}  // namespace

// Gives a view, not a copy: the document must live as long as the result is used.
std::optional<std::string_view> attr(const binxml::Element& element, std::string_view name) {
  return element.attribute(name);
}

Result<Infos> read_infos(std::span<const std::uint8_t> bytes) {
  QUOR_TRY(const auto doc, document(bytes, "CollisionInfos"));
  using Preset = std::array<std::optional<float>, 6>;
  // The keys are views into `doc`, which therefore has to outlive this map.
  std::map<std::string_view, Preset, std::less<>> presets;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    if (e.name != "Preset" || !name) continue;
    Preset preset;
    for (std::size_t k = 0; k < curve_numbers.size(); ++k) preset[k] = number(e, curve_numbers[k]);
    presets.insert_or_assign(*name, preset);
  }
  Infos out;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    if (e.name != "CollisionInfo" || !name) continue;
    Curve curve;
    const auto values = fields(curve);
    if (const auto preset_name = attr(e, "preset")) {
      if (const auto found = presets.find(*preset_name); found != presets.end()) {
        // A preset that is found sets all six numbers, and those it lacks become 0 instead of the
        // curve's defaults. With `minVel` 2 and `maxVel` 10 in the preset and an own `maxVel` of
        // 20, the curve runs from 2 to 20 and its pitches are 0, which `pitch_at` lifts to 0.5.
        for (std::size_t k = 0; k < values.size(); ++k) *values[k] = found->second[k].value_or(0.0f);
      }
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Runs after the preset so that the info's own numbers win.
      if (const auto own = number(e, curve_numbers[k])) *values[k] = *own;
    }
    curve.variety = std::string(attr(e, "variety").value_or(""));
    out.insert_or_assign(std::string(*name), std::move(curve));
  }
  return out;
}

Result<Varieties> read_varieties(std::span<const std::uint8_t> bytes, std::span<const std::string> banks,
                                 const Resolver& resolve) {
  QUOR_TRY(const auto doc, document(bytes, "audioVarieties"));
  std::map<std::string_view, std::pair<float, float>, std::less<>> presets;
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    const auto min_dist = number(e, "minDist");
    const auto max_dist = number(e, "maxDist");
    // Half a preset is no preset: without both distances it is ignored, and varieties naming it
    // keep their default distances.
    if (e.name == "Preset" && name && min_dist && max_dist) presets.insert_or_assign(*name, std::pair{*min_dist, *max_dist});
  }
  Varieties out;
  for (const binxml::Element& e : doc.elements) {
    const auto bank = attr(e, "bank");
    // Elements are chosen by their bank alone, whatever their element name.
    if (!bank || std::ranges::find(banks, *bank) == banks.end()) continue;
    const auto name = attr(e, "name");
    if (!name) continue;
    Variety variety;
    if (const auto preset = attr(e, "preset")) {
      if (const auto found = presets.find(*preset); found != presets.end()) {
        variety.min_dist = found->second.first;
        variety.max_dist = found->second.second;
      }
    }
    // Only the grandchildren count as samples: a sample list sits under its own element.
    for (const std::size_t c : e.children) {
      for (const std::size_t g : doc.elements[c].children) {
        const binxml::Element& sample = doc.elements[g];
        // Despite its name, the attribute is matched against sample names by the resolver in
        // `Bank::parse`.
        const auto index = attr(sample, "index");
        if (sample.name != "Sample" || !index) continue;
        // An error from the resolver ends the whole read, while an empty result only leaves this
        // sample out.
        QUOR_TRY(const auto found, resolve(*bank, *index));
        if (found) variety.samples.push_back(*found);
      }
    }
    // Stored even when no sample was found, so a lookup can succeed and still give an empty list.
    out.insert_or_assign(std::string(*name), std::move(variety));
  }
  return out;
}

// The order of `files` matters: a sample that cannot be decoded fails the parse in the first bank
// but is merely skipped in the others.
Result<Bank> Bank::parse(std::span<const std::uint8_t> dictionary_bytes, std::span<const BankFile> files,
                         std::span<const std::uint8_t> variety_bytes, std::span<const std::uint8_t> info_bytes,
                         std::span<const std::uint8_t> impact_bytes, std::span<const std::uint8_t> material_bytes) {
  auto dic = dictionary::read(dictionary_bytes);
  if (!dic) return fail(dic.error().debug());

  // Entry b belongs to `files[b]`, and the pointers lead into `dic`, which must stay unchanged
  // until the last sample is decoded.
  std::vector<const dictionary::Bank*> found;
  for (const BankFile& file : files) {
    const auto bank = std::ranges::find(dic->banks, std::string_view(file.name), &dictionary::Bank::name);
    if (bank == dic->banks.end()) return fail(file.name + " bank absent");
    found.push_back(&*bank);
  }

  Bank out;
  // From bank and sample name to the index in `out.sounds`, so a sample shared by several
  // varieties is decoded once.
  std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> decoded;
  // Without this test `found.front()` would be undefined for an empty list.
  if (!files.empty()) {
    const dictionary::Bank& first = *found.front();
    for (std::size_t i = 0; i < first.samples.size(); ++i) {
      QUOR_TRY(auto sound, hud_audio::wip_sound(first, i, files.front().bytes));
      // The size is taken before the push, which makes it the index of the sound about to be
      // added. Every sample of the first bank is pushed, even one with a repeated name, so
      // `sounds[i]` is its sample i.
      decoded.emplace(std::pair{files.front().name, std::string(first.samples[i].name)}, out.sounds.size());
      out.sounds.push_back(std::move(sound));
    }
  }

  std::vector<std::string> names;
  for (const BankFile& file : files) names.push_back(file.name);
  // Samples of the later banks are decoded as a variety first names them; one the decoder
  // refuses is left out of its variety.
  const Resolver resolve = [&](std::string_view bank, std::string_view sample) -> Result<std::optional<std::size_t>> {
    const std::pair key{std::string(bank), std::string(sample)};
    if (const auto known = decoded.find(key); known != decoded.end()) return known->second;
    const auto which = std::ranges::find(names, bank);
    if (which == names.end()) return std::nullopt;
    // `names`, `files` and `found` run in parallel, so one position serves all three.
    const std::size_t b = static_cast<std::size_t>(which - names.begin());
    const auto& samples = found[b]->samples;
    const auto s = std::ranges::find(samples, sample, &dictionary::Sample::name);
    if (s == samples.end()) return std::nullopt;
    auto sound = hud_audio::wip_sound(*found[b], static_cast<std::size_t>(s - samples.begin()), files[b].bytes);
    if (!sound) return std::nullopt;
    decoded.emplace(key, out.sounds.size());
    out.sounds.push_back(std::move(*sound));
    return out.sounds.size() - 1;
  };
  // Also fills `out.sounds` through the resolver, which holds `out`, `decoded` and `found` by
  // reference.
  QUOR_TRY(out.varieties, read_varieties(variety_bytes, names, resolve));
  QUOR_TRY(out.infos, read_infos(info_bytes));
  QUOR_TRY(const auto impacts, document(impact_bytes, "ImpactVarieties"));
  out.impacts = impact_varieties(impacts);
  QUOR_TRY(const auto materials, document(material_bytes, "audioMaterials"));
  out.materials = audio_materials(materials);
  return out;
}

Result<std::shared_ptr<const Bank>> Bank::load(const fs::path& root) {
  const fs::path audio = root / "audio";
  QUOR_TRY(const auto dic, read_file(audio / "CMSamples.dic", max_document_bytes));
  QUOR_TRY(const auto collisions, read_file(audio / "car_collisions.WIP", max_bank_bytes));
  QUOR_TRY(const auto genmec, read_file(audio / "car_genmec.WIP", max_bank_bytes));
  QUOR_TRY(const auto varieties, read_file(audio / "audioVarieties.bin", max_document_bytes));
  QUOR_TRY(const auto infos, read_file(audio / "CollisionInfos.bin", max_document_bytes));
  QUOR_TRY(const auto impacts, read_file(audio / "ImpactVarieties.bin", max_document_bytes));
  QUOR_TRY(const auto materials, read_file(audio / "audioMaterials.bin", max_document_bytes));
  // `car_collisions` stands first and is therefore the bank decoded whole. The names must match
  // those in the dictionary, or `parse` reports the bank absent.
  const std::array<BankFile, 2> banks = {BankFile{"car_collisions", collisions}, BankFile{"car_genmec", genmec}};
  QUOR_TRY(auto bank, parse(dic, banks, varieties, infos, impacts, materials));
  return std::make_shared<const Bank>(std::move(bank));
}

// Null for an unknown info; otherwise a pointer into the bank, to be used only while the bank
// lives.
const Curve* Bank::curve(std::string_view info) const {
  const auto found = infos.find(info);
  return found == infos.end() ? nullptr : &found->second;
}

const Variety* Bank::variety(std::string_view name) const {
  const auto found = varieties.find(name);
  return found == varieties.end() ? nullptr : &found->second;
}

Result<Heights> Heights::of(const fs::path& root, std::string_view stem) {
  const std::string name(stem);
  // The stem names both folder and file: "abc" gives `cars/abc/abc.ned` under the root.
  const fs::path path = root / "cars" / name / (name + ".ned");
  QUOR_TRY(const auto bytes, read_file(path, max_document_bytes));
  auto doc = binxml::read(bytes);
  if (!doc) return fail(doc.error().text());
  auto mesh = quor_formats::car_collision::read(*doc);
  if (!mesh) return fail(mesh.error().text());
  // Component 1 of the mesh bounds is the vertical one, lowest first.
  return Heights{mesh->min[1], mesh->max[1]};
}

float along(const Curve& c, float x) {
  // Equal speeds would divide by zero, so the curve becomes a step: 0 up to and including that
  // speed, 1 above it.
  if (c.max_vel == c.min_vel) return x > c.max_vel ? 1.0f : 0.0f;
  // From 2 to 10, a speed of 4 gives 0.25; speeds outside the range stay at its ends.
  return std::clamp((x - c.min_vel) / (c.max_vel - c.min_vel), 0.0f, 1.0f);
}

// From -30 to -6 dB, t = 0.25 gives -24. The result is held to -48..0 dB, so a curve can never
// amplify.
float level_at(const Curve& c, float t) { return std::clamp(c.min_vol + (c.max_vol - c.min_vol) * t, -48.0f, 0.0f); }
float pitch_at(const Curve& c, float t) {
  // From 0.8 to 1.2, t = 0.25 gives 0.9. The limits are one octave down and one up.
  return std::clamp(c.min_pitch + (c.max_pitch - c.min_pitch) * t, 0.5f, 2.0f);
}

}  // namespace quor_tools::collision_audio
