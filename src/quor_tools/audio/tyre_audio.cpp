/*
 * Builds the tyre sound bank from files in the audio folder by turning names into indexes, one
 * layer at a time. Samples are decoded first, varieties then list sample indexes, collision infos
 * take a variety's list, and materials point at infos through their presets. Each step needs the
 * name table of the one before, so the order in Bank::load is fixed. A source that cannot be read,
 * or a required name or curve number that is bad, ends the load, while a reference to an unknown
 * name mostly just leaves its slot or list empty.
 */
#include "quor_tools/audio/tyre_audio.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::tyre_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;

// Matched against both the dictionary's bank names and the bank attribute of each variety.
constexpr std::string_view surface_bank = "car_surfaces";
// The order is shared with the preset arrays and with the field pointers in collision_infos;
// changing it in one place would put numbers in the wrong fields.
constexpr std::array<std::string_view, 6> curve_numbers = {"minVel", "maxVel", "minVol", "maxVol", "minPitch",
                                                           "maxPitch"};
// In the order of Mode, since the position here becomes the slot in a ModeSet.
constexpr std::array<std::string_view, mode_count> mode_attributes = {
    "rollingColInfo", "peelingColInfo", "slidingColInfo", "skiddingColInfo", "scrubbingColInfo"};

Result<binxml::Document> document(std::span<const std::uint8_t> bytes) {
  auto doc = binxml::read(bytes);
  if (!doc) return fail(doc.error().text());
  return std::move(*doc);
}

// A number of the infos' document as it stands: no trimming, and text that does not read fails.
Result<std::optional<float>> strict_number(const binxml::Element& e, std::string_view name) {
  // A missing attribute is an empty optional and not a failure, which lets an info fall back to
  // its preset.
  const auto text = attr(e, name);
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::f32(*text);
  if (!value) return fail(std::string(value.error().message()));
  return *value;
}

using Names = std::map<std::string, std::size_t, std::less<>>;

// The surface bank's samples as mono values with their rates, and their names.
Result<Names> surface_samples(const dictionary::Bank& bank, std::span<const std::uint8_t> file, Bank& out) {
  Names names;
  for (std::size_t i = 0; i < bank.samples.size(); ++i) {
    auto pcm = bank.wip_pcm16(i, file);
    if (!pcm) return fail(pcm.error());
    const std::span<const std::uint8_t> bytes = pcm->first;
    // The rate is the low 16 bits of the meta word: 0x0002AC44 gives 0xAC44, which is 44100.
    const std::uint32_t rate = bank.samples[i].meta & 0xffffu;
    // Two bytes make one value, so an odd last byte is dropped: 5 bytes give 2 values. The loop
    // below therefore never reads past the end.
    const std::size_t count = bytes.size() / 2;
    if (count == 0 || rate == 0) return fail("empty or unrated surface sample");
    auto values = std::make_shared<std::vector<float>>(count);
    for (std::size_t k = 0; k < count; ++k) {
      (*values)[k] = static_cast<float>(*quor_formats::load_i16_le(bytes, 2 * k)) / 32768.0f;
    }
    // The index is taken before the push, so it is the place the sample is about to fill. A
    // repeated name points to its last sample; the earlier one keeps its place, so indexes already
    // handed out stay valid.
    names.insert_or_assign(std::string(bank.samples[i].name), out.samples.size());
    out.samples.push_back(std::move(values));
    out.rates.push_back(rate);
  }
  return names;
}

// The surface bank's varieties: their samples, resolved to indexes.
Result<std::map<std::string, std::vector<std::size_t>, std::less<>>> surface_varieties(const binxml::Document& doc,
                                                                                       const Names& samples) {
  std::map<std::string, std::vector<std::size_t>, std::less<>> out;
  for (const binxml::Element& e : doc.elements) {
    // This test comes before the name check, so an unnamed variety of another bank, or of none,
    // does not fail the load.
    if (e.name != "AudioVariety" || attr(e, "bank") != surface_bank) continue;
    const auto name = attr(e, "name");
    if (!name) return fail("unnamed variety");
    std::vector<std::size_t> list;
    // Children are indexes into the document's flat element list. Samples are looked for exactly
    // two levels down, below the variety's direct children.
    for (const std::size_t c : e.children) {
      for (const std::size_t g : doc.elements[c].children) {
        const binxml::Element& sample = doc.elements[g];
        if (sample.name != "Sample") continue;
        const auto index = attr(sample, "index");
        if (!index) continue;
        // The index attribute holds a sample's name, not a number. Names the surface bank lacks
        // are skipped, so a variety can end up with a short or empty list.
        if (const auto found = samples.find(*index); found != samples.end()) list.push_back(found->second);
      }
    }
    out.insert_or_assign(std::string(*name), std::move(list));
  }
  return out;
}

// The infos in document order and the index each name resolves to (its first info).
Result<Names> collision_infos(const binxml::Document& doc,
                              const std::map<std::string, std::vector<std::size_t>, std::less<>>& varieties,
                              Bank& out) {
  using Preset = std::array<std::optional<float>, 6>;
  std::map<std::string, Preset, std::less<>> presets;
  // Presets are gathered in a pass of their own, so an info may name one that stands later in the
  // document. The last preset of a name wins.
  for (const binxml::Element& e : doc.elements) {
    const auto name = attr(e, "name");
    if (e.name != "Preset" || !name) continue;
    Preset preset;
    for (std::size_t k = 0; k < curve_numbers.size(); ++k) {
      QUOR_TRY(preset[k], strict_number(e, curve_numbers[k]));
    }
    presets.insert_or_assign(std::string(*name), preset);
  }
  Names names;
  for (const binxml::Element& e : doc.elements) {
    if (e.name != "CollisionInfo") continue;
    const auto name = attr(e, "name");
    if (!name) return fail("unnamed CollisionInfo");
    // Stays null when the info names no preset or an unknown one. The map is not changed again
    // after the first pass, so the pointer holds.
    const Preset* preset = nullptr;
    if (const auto p = attr(e, "preset")) {
      if (const auto found = presets.find(*p); found != presets.end()) preset = &found->second;
    }
    ColInfo info;
    info.name = std::string(*name);
    const std::array<float*, 6> values = {&info.min_vel, &info.max_vel, &info.min_vol, &info.max_vol,
                                          &info.min_pitch, &info.max_pitch};
    for (std::size_t k = 0; k < values.size(); ++k) {
      // The info's own number wins, then the preset's, then 0. With no minVol of its own and a
      // preset at -6 the info gets -6; without that preset it gets 0.
      QUOR_TRY(const auto own, strict_number(e, curve_numbers[k]));
      *values[k] = own ? *own : (preset != nullptr ? (*preset)[k].value_or(0.0f) : 0.0f);
      // Checked after the fallback, so an infinity or NaN taken from a preset fails the load too.
      if (!std::isfinite(*values[k])) return fail("nonfinite CollisionInfo");
    }
    if (const auto v = attr(e, "variety")) {
      if (const auto found = varieties.find(*v); found != varieties.end()) info.samples = found->second;
    }
    // emplace keeps the first index of a repeated name, though every info is still appended. It
    // must run before the push, which moves the name away and changes the size.
    names.emplace(info.name, out.infos.size());
    out.infos.push_back(std::move(info));
  }
  return names;
}

// An absent attribute and an unknown info name both give nothing, so callers see a plain empty
// slot.
std::optional<std::size_t> info_of(const Names& infos, std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  const auto found = infos.find(*name);
  return found == infos.end() ? std::nullopt : std::optional(found->second);
}

// Each audio material's mode set and kick-up knocks, through its preset; the first material of a
// name counts.
void material_tables(const binxml::Document& materials, const binxml::Document& impacts, const Names& infos,
                     Bank& out) {
  std::map<std::string, ModeSet, std::less<>> mode_sets;
  for (const binxml::Element& e : materials.elements) {
    const auto name = attr(e, "name");
    if (e.name != "Preset" || !name) continue;
    ModeSet set;
    // A mode whose info is missing stays empty and does not reject the preset.
    for (std::size_t m = 0; m < mode_count; ++m) set[m] = info_of(infos, attr(e, mode_attributes[m]));
    mode_sets.insert_or_assign(std::string(*name), set);
  }
  using Three = std::array<std::optional<std::size_t>, 3>;
  std::map<std::string, Three, std::less<>> varieties;
  for (const binxml::Element& e : impacts.elements) {
    const auto name = attr(e, "name");
    if (e.name != "ImpactVariety" || !name) continue;
    Three three;
    std::size_t n = 0;
    for (const std::size_t c : e.children) {
      const auto info = attr(impacts.elements[c], "collisionInfo");
      if (!info) continue;
      // A child that names an info uses up a slot even when the info is unknown, while one without
      // the attribute uses none. Known, no attribute, unknown, known gives {known, empty, known}.
      three[n++] = info_of(infos, info);
      // Stops at the array's size; further children are ignored.
      if (n == 3) break;
    }
    varieties.emplace(std::string(*name), three);
  }
  std::map<std::string, Three, std::less<>> kick_presets;
  // Runs after the varieties are complete, as it copies their slots. A preset whose variety is
  // unknown adds no entry.
  for (const binxml::Element& e : materials.elements) {
    const auto name = attr(e, "name");
    const auto variety = attr(e, "kickupImpactVariety");
    if (e.name != "Preset" || !name || !variety) continue;
    if (const auto found = varieties.find(*variety); found != varieties.end()) {
      kick_presets.insert_or_assign(std::string(*name), found->second);
    }
  }
  for (const binxml::Element& e : materials.elements) {
    const auto name = attr(e, "name");
    const auto preset = attr(e, "preset");
    if (e.name != "AudioMaterial" || !name || !preset) continue;
    const auto set = mode_sets.find(*preset);
    // A material with an unknown preset is skipped before it is stored, so a later one of the same
    // name can still take the place.
    if (set == mode_sets.end()) continue;
    out.materials.emplace(std::string(*name), set->second);
    if (const auto kick = kick_presets.find(*preset); kick != kick_presets.end()) {
      // Unlike the curve numbers this one is lenient: the text is trimmed, and a value that is
      // absent, unreadable or not finite leaves 0.
      float multiplier = 0.0f;
      if (const auto text = attr(e, "kickupMultiplier")) {
        const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
        if (value && std::isfinite(*value)) multiplier = *value;
      }
      out.kicks.emplace(std::string(*name), Kick{kick->second, multiplier});
    }
  }
}

}  // namespace

std::optional<std::string_view> attr(const binxml::Element& element, std::string_view name) {
  return element.attribute(name);
}

Result<std::vector<std::uint8_t>> read(const fs::path& path, std::size_t bound) {
  auto bytes = quor_base::file::read(path, bound);
  if (bytes) return std::move(*bytes);
  return fail(quor_base::file::refusal(path.string(), bytes.error(), "tyre audio source exceeds bound"));
}

Result<std::shared_ptr<const Bank>> Bank::load(const fs::path& root) {
  const fs::path audio = root / "audio";
  QUOR_TRY(const auto dic_bytes, read(audio / "CMSamples.dic", dictionary_bound));
  auto dic = dictionary::read(dic_bytes);
  if (!dic) return fail(dic.error());
  const auto bank = std::ranges::find(dic->banks, surface_bank, &dictionary::Bank::name);
  if (bank == dic->banks.end()) return fail("car_surfaces bank absent");
  QUOR_TRY(const auto file, read(audio / "car_surfaces.WIP", bank_bound));
  // Filled locally and shared as const only at the end, so a failed step returns its error and no
  // half-built bank.
  Bank out;
  QUOR_TRY(const Names samples, surface_samples(*bank, file, out));

  QUOR_TRY(const auto variety_bytes, read(audio / "audioVarieties.bin", document_bound));
  QUOR_TRY(const auto variety_doc, document(variety_bytes));
  QUOR_TRY(const auto varieties, surface_varieties(variety_doc, samples));
  QUOR_TRY(const auto info_bytes, read(audio / "CollisionInfos.bin", document_bound));
  QUOR_TRY(const auto info_doc, document(info_bytes));
  QUOR_TRY(const Names infos, collision_infos(info_doc, varieties, out));
  QUOR_TRY(const auto material_bytes, read(audio / "audioMaterials.bin", document_bound));
  QUOR_TRY(const auto material_doc, document(material_bytes));
  QUOR_TRY(const auto impact_bytes, read(audio / "ImpactVarieties.bin", document_bound));
  QUOR_TRY(const auto impact_doc, document(impact_bytes));
  // Cannot fail, and needs both documents along with the info indexes, hence its place after the
  // last read.
  material_tables(material_doc, impact_doc, infos, out);
  return std::make_shared<const Bank>(std::move(out));
}

}  // namespace quor_tools::tyre_audio
