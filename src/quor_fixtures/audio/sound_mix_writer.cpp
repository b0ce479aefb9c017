/*
 * Turns plain descriptions of mixes, varieties and effects into binary XML trees, and 16-bit
 * values into WIP bank payloads. The trees are only built here; writing them to bytes is left to
 * the caller. wip_bank_entry() and wip_bank_file() describe and produce the same bank, so they
 * need the same samples in the same order.
 */
#include "quor_fixtures/audio/sound_mix_writer.hpp"

#include <cmath>
#include <numbers>

namespace quor_fixtures::sound_mix {
namespace {

// Keeps the given order and does not merge repeated names.
std::vector<binxml::Element> group_list(const Groups& groups) {
  std::vector<binxml::Element> out;
  for (const auto& [name, value] : groups) out.push_back({"Group", {{"name", name}, {"value", value}}, {}, {}});
  return out;
}

}  // namespace

binxml::Element group_mode_volumes(const Mix& mix) {
  binxml::Element pc{"PC", {}, {}, {}};
  pc.children.push_back({"Master", {{"volume", mix.master}}, {}, {}});
  pc.children.push_back({"Mode", {{"name", "PC"}}, {}, group_list(mix.platform)});
  binxml::Element modes{"Modes", {}, {}, {}};
  for (const auto& mode : mix.modes) {
    modes.children.push_back({"Mode", {{"name", mode.name}, {"attackTime", mode.attack}}, {}, group_list(mode.groups)});
  }
  binxml::Element cameras{"Cameras", {}, {}, {}};
  for (const auto& camera : mix.cameras) {
    cameras.children.push_back({"Camera", {{"name", camera.name}}, {}, group_list(camera.groups)});
  }
  binxml::Element platforms{"Platforms", {}, {}, {std::move(pc)}};
  return {"GroupModeVolumes", {}, {}, {std::move(platforms), std::move(modes), std::move(cameras)}};
}

Mix plain_mix() {
  Mix mix;
  mix.master = "-1";
  mix.platform = {{"HUD", "-2"}, {"Engine", "0"}};
  const char* names[] = {"Normal", "Talking", "Crashed",      "Paused",    "StartLine",
                         "Intro",  "EndOfRace", "PausedReplay", "Transition"};
  // Counts the modes so that each level tells which mode it came from: Normal has HUD -3 and
  // Engine -10, Transition HUD -11 and Engine -18. Levels are unique within a group, not across
  // groups.
  int n = 0;
  for (const char* name : names) {
    mix.modes.push_back({name, "0.5", {{"HUD", std::to_string(-3 - n)}, {"Engine", std::to_string(-10 - n)}}});
    ++n;
  }
  const char* cameras[] = {"Internal", "Bonnet", "Chase", "Detached", "DetachedMultiCar", "FrontEndCamera"};
  // Restarts for the cameras, whose HUD levels run from 0 for Internal to -5 for FrontEndCamera.
  n = 0;
  for (const char* name : cameras) {
    mix.cameras.push_back({name, {{"HUD", std::to_string(-n)}}});
    ++n;
  }
  return mix;
}

binxml::Element varieties(const std::vector<Variety>& list) {
  binxml::Element root{"AudioVarieties", {}, {}, {}};
  for (const auto& variety : list) {
    // A variety without samples still gets its "Samples" child, left empty.
    binxml::Element samples{"Samples", {}, {}, {}};
    for (const auto& index : variety.samples) samples.children.push_back({"Sample", {{"index", index}}, {}, {}});
    root.children.push_back(
        {"AudioVariety", {{"name", variety.name}, {"bank", variety.bank}}, {}, {std::move(samples)}});
  }
  return root;
}

binxml::Element effect(const Attributes& attributes) { return {"Effect", attributes, {}, {}}; }

binxml::Element mappings(std::vector<binxml::Element> effects) {
  return {"FEMappings", {}, {}, {binxml::Element{"Effects", {}, {}, std::move(effects)}}};
}

std::vector<std::uint8_t> wip_sample(const std::vector<std::int16_t>& values) {
  std::vector<std::uint8_t> out(4, 0);
  for (const std::int16_t value : values) {
    // Taking the unsigned bit pattern first keeps the sign out of the shift: -2 becomes 0xfffe and
    // is written as fe, ff.
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xff));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

audio_dictionary::Bank wip_bank_entry(const std::string& bank, const std::vector<BankSample>& samples) {
  audio_dictionary::Bank out{bank, {}, "WIP", std::nullopt};
  for (const auto& sample : samples) {
    // The length has to equal the size wip_sample() returns, prefix included: 2205 values give 4 +
    // 4410 = 4414 bytes. The sample's rate goes into the record's low field.
    out.samples.push_back(
        {sample.name, static_cast<std::uint32_t>(4 + 2 * sample.values.size()), sample.flags, sample.rate});
  }
  return out;
}

std::vector<std::uint8_t> wip_bank_file(const std::vector<BankSample>& samples) {
  std::vector<std::uint8_t> out;
  for (const auto& sample : samples) {
    const auto bytes = wip_sample(sample.values);
    // Samples are joined without padding, so each starts at the sum of the lengths before it, as
    // the dictionary records assume.
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<std::int16_t> tone(std::size_t count, float hertz, std::uint32_t rate, std::int16_t peak) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The frequency is constant, so the phase comes straight from the index and no rounding error
    // builds up. The first value is 0, and rate must not be zero.
    const double phase = 2.0 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
    out[i] = static_cast<std::int16_t>(std::lround(peak * std::sin(phase)));
  }
  return out;
}

}  // namespace quor_fixtures::sound_mix
