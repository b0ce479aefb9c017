/*
 * Turns a table of volumes into a level in dB for each sound group, and shapes single sounds with
 * a treble filter, pitch limits and panning. Table::parse reads one row of group levels per mode,
 * one per camera and one for the platform. In ModeMix every change of mode goes through switch_to,
 * whether lasting, timed or tied; advance then moves the levels toward the new mode's row in fixed
 * steps, and group_db adds the platform, camera and master parts. Without calls to advance a fade
 * stands still and a timed mode does not end.
 */
#include "quor_tools/audio/audio_mix.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::audio_mix {
namespace {

namespace binxml = quor_formats::binxml;

// A name's position is its Mode value, and the bare numbers in holds_the_mix and ModeMix count
// along this list: 3 is Paused, 4 StartLine, 6 EndOfRace, 7 PausedReplay, 8 Transition. Reordering
// the names would change those rules too.
constexpr std::array<std::string_view, mode_count> mode_names = {
    "Normal", "Talking", "Crashed", "Paused", "StartLine", "Intro", "EndOfRace", "PausedReplay", "Transition"};
// Positions index Table::cameras; ai_engine_treble_db singles out 3 and 4, the two detached
// cameras.
constexpr std::array<std::string_view, camera_count> camera_names = {"Internal", "Bonnet",           "Chase",
                                                                     "Detached", "DetachedMultiCar", "FrontEndCamera"};
// A position here is the group's column in the mode, platform and camera rows alike.
constexpr std::array<std::string_view, group_count> group_names = {
    "Exhaust", "Engine",     "Turbo",      "Gearbox",  "Panel Coll", "World Coll",      "Wheels",
    "Skids",   "Displacement", "Other Mech", "Race Music", "Crowd",  "Ambience",        "Global Ambience",
    "Codriver", "3DSpeech",  "HUD",        "AI",       "Music",      "Speech Level",    "Sense Of Speed"};

// Names must match exactly, letter case included: among the groups "Race Music" gives 10 and "race
// music" gives none.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) return std::nullopt;
  return static_cast<std::size_t>(at - names.begin());
}

using Row = std::array<float, group_count>;
using Parsed = std::expected<void, std::string>;

// The first child of `parent` called `name`.
std::optional<std::size_t> child(const binxml::Document& document, std::size_t parent, std::string_view name) {
  for (const std::size_t c : document.elements[parent].children) {
    if (document.elements[c].name == name) return c;
  }
  return std::nullopt;
}

// Every "Group" child with a known name sets its group's level.
Parsed groups(const binxml::Document& document, std::size_t parent, Row& row) {
  // Unnamed and unknown groups are passed over before their value is read, so only a known group's
  // bad value fails. A group listed twice keeps the last value; one not listed keeps what the row
  // already held.
  for (const std::size_t c : document.elements[parent].children) {
    const binxml::Element& element = document.elements[c];
    if (element.name != "Group") continue;
    const auto name = element.attribute("name");
    if (!name) continue;
    const auto g = group_named(*name);
    if (!g) continue;
    auto value = number(element, "value");
    if (!value) return std::unexpected(std::move(value.error()));
    row[*g] = *value;
  }
  return {};
}

// Returns the bare error so that it converts to the expected type of whichever function returns
// it.
std::unexpected<std::string> absent(std::string_view what) { return std::unexpected(std::string(what)); }

// A pause, a paused replay or a transition holds the mix: no timed or tied mode enters over it.
bool holds_the_mix(std::uint32_t mode) { return mode == 3 || mode == 7 || mode == 8; }

}  // namespace

std::string_view mode_name(Mode mode) noexcept { return mode_names[static_cast<std::size_t>(mode)]; }
std::optional<Mode> mode_named(std::string_view name) noexcept {
  const auto at = index_of(mode_names, name);
  if (!at) return std::nullopt;
  return static_cast<Mode>(*at);
}
std::optional<std::uint8_t> camera_named(std::string_view name) noexcept {
  const auto at = index_of(camera_names, name);
  if (!at) return std::nullopt;
  return static_cast<std::uint8_t>(*at);
}
std::optional<std::size_t> group_named(std::string_view name) noexcept { return index_of(group_names, name); }

Table::Table() {
  // The platform's row is filled here as well, so a group the document leaves out of any of these
  // rows counts as -48 dB there.
  for (auto& row : modes) row.fill(-48.0f);
}

std::expected<Table, std::string> Table::load(const std::filesystem::path& game_root) {
  const std::filesystem::path path = game_root / table_file;
  auto bytes = quor_base::file::read(path, max_table_bytes);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  return parse(*bytes);
}

std::expected<Table, std::string> Table::parse(std::span<const std::uint8_t> bytes) {
  auto read = binxml::read(bytes);
  if (!read) return std::unexpected("GroupModeVolumes: " + read.error().debug());
  const binxml::Document& document = *read;
  std::optional<std::size_t> root;
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    const binxml::Element& element = document.elements[i];
    if (!element.parent && element.name == "GroupModeVolumes") {
      root = i;
      break;
    }
  }
  if (!root) return absent("GroupModeVolumes: root absent");
  Table table;
  const auto platforms = child(document, *root, "Platforms");
  if (!platforms) return absent("Platforms absent");
  const auto pc = child(document, *platforms, "PC");
  if (!pc) return absent("PC platform absent");
  const auto master = child(document, *pc, "Master");
  if (!master) return absent("Master absent");
  auto volume = number(document.elements[*master], "volume");
  if (!volume) return std::unexpected(std::move(volume.error()));
  table.master = *volume;
  const auto platform = child(document, *pc, "Mode");
  if (!platform) return absent("platform Mode absent");
  // The name of this Mode element is not read: its groups go to a row of their own, which group_db
  // adds whatever mode is playing.
  if (auto filled = groups(document, *platform, table.modes[platform_row]); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  const auto modes = child(document, *root, "Modes");
  if (!modes) return absent("Modes absent");
  for (const std::size_t c : document.elements[*modes].children) {
    const binxml::Element& element = document.elements[c];
    if (element.name != "Mode") continue;
    const auto name = element.attribute("name");
    if (!name) continue;
    const auto mode = mode_named(*name);
    if (!mode) continue;
    const auto m = static_cast<std::size_t>(*mode);
    // A known mode must have a readable attackTime, or the whole table is refused; a mode with an
    // unknown name was skipped above with everything in it.
    auto attack = number(element, "attackTime");
    if (!attack) return std::unexpected(std::move(attack.error()));
    table.attack[m] = *attack;
    if (auto filled = groups(document, c, table.modes[m]); !filled) return std::unexpected(std::move(filled.error()));
  }
  const auto cameras = child(document, *root, "Cameras");
  if (!cameras) return absent("Cameras absent");
  for (const std::size_t c : document.elements[*cameras].children) {
    const binxml::Element& element = document.elements[c];
    if (element.name != "Camera") continue;
    const auto name = element.attribute("name");
    if (!name) continue;
    const auto camera = camera_named(*name);
    if (!camera) continue;
    if (auto filled = groups(document, c, table.cameras[*camera]); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
  }
  return table;
}

std::expected<float, std::string> number(const binxml::Element& element, std::string_view attribute) {
  if (const auto text = element.attribute(attribute)) {
    // A missing attribute, text that is no number and a number that is not finite all end in the
    // same error, so no NaN or infinity from the document reaches the mix.
    const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
    if (value && std::isfinite(*value)) return *value;
  }
  return std::unexpected("GroupModeVolumes: bad `" + std::string(attribute) + "` on " + std::string(element.name));
}

// Callers set hold, latched and tied after this call, because the flags read here must still
// describe the mode being left.
void ModeMix::switch_to(std::uint32_t next) {
  // Extra seconds lengthen the coming fade. The test sees `from` before it is overwritten: the
  // mode the last fade began in, or the current mode once that fade has settled.
  if (from == 8 && next == 3) extra = 2.5f;
  if (from == 6 && next == 4) extra = 1.5f;
  // Only a lasting mode is remembered as the one to return to, and 3, 6, 7 and 8 never are. A
  // timed mode entered over another timed one therefore still leads back to the lasting mode
  // before both.
  if (latched && (mode == 0 || mode == 1 || mode == 2 || mode == 4 || mode == 5)) back = mode;
  from = mode;
  mode = next;
  elapsed = 0.0f;
}

// Unlike the timed and tied forms, this also replaces a pause or a transition.
void ModeMix::set(std::uint32_t next) {
  if (next == mode || next > 8) return;
  switch_to(next);
  hold = 0.0f;
  latched = true;
  tied = false;
}

bool ModeMix::set_for(const Table& table, std::uint32_t next, float seconds) {
  if (holds_the_mix(mode) || next == mode || next > 8) return false;
  switch_to(next);
  // The fade back is counted into the requested time: 3 s with a 1 s attack on the mode to return
  // to holds for 2 s. A time no longer than that attack is held in full, and 0 makes the mode
  // lasting.
  const float attack = table.attack[back];
  hold = seconds > attack ? seconds - attack : seconds;
  latched = seconds == 0.0f;
  tied = false;
  return true;
}

bool ModeMix::set_tied(std::uint32_t next) {
  if (holds_the_mix(mode) || next == mode || next > 8) return false;
  switch_to(next);
  hold = 0.0f;
  latched = false;
  tied = true;
  return true;
}

// True means that a tied mode was in force, even when there is no other mode to go back to and
// nothing changes.
bool ModeMix::release() {
  if (!tied || latched) return false;
  if (back > 8 || back == mode) return true;
  switch_to(back);
  hold = 0.0f;
  latched = true;
  tied = false;
  return true;
}

void ModeMix::advance(const Table& table, float delta) {
  if (!std::isfinite(delta) || !(delta > 0.0f)) return;
  // At most one second is caught up after a long stall; the remainder below one step waits for the
  // next call.
  pending = std::min(pending + delta, 1.0f);
  while (pending >= step) {
    pending -= step;
    elapsed += step;
    // A timed mode has run out. The switch uses up this step, and the fade back begins with the
    // next one.
    if (!latched && !tied && elapsed > hold && back <= 8 && back != mode) {
      switch_to(back);
      hold = 0.0f;
      latched = true;
      tied = false;
      continue;
    }
    const Row& start = levels ? *levels : table.modes[from];
    const Row& target = table.modes[mode];
    const Row& from_row = table.modes[from];
    Row next{};
    std::size_t settled = 0;
    for (std::size_t g = 0; g < group_count; ++g) {
      // Compared with the level of the step before, so a group counts as settled one step after it
      // arrives.
      if (start[g] == target[g]) {
        ++settled;
        next[g] = start[g];
      } else if (from == mode) {
        // Reached once `from` has caught up with `mode`: a group still on its way eases on from
        // its current level and is set to the target when 1.5 s have passed since the switch.
        const float f = elapsed / 1.5f;
        next[g] = f >= 1.0f ? target[g] : start[g] + f * (target[g] - start[g]);
      } else {
        // The fade runs between two table rows and depends on elapsed time alone. From -48 to 0 dB
        // over 2 s, 0.5 s gives v = 0.25 and -36 dB. A fade time of zero divides to infinity and
        // lands on the target at once.
        const float v = elapsed / (extra + table.attack[mode]);
        if (v >= 1.0f || std::isnan(v)) {
          next[g] = target[g];
        } else if (v <= 0.0f) {
          next[g] = from_row[g];
        } else {
          next[g] = from_row[g] + v * (target[g] - from_row[g]);
        }
      }
    }
    // Twenty settled groups end the fade, even if another is still moving; the extra time is
    // dropped only here.
    if (settled >= 20) {
      from = mode;
      extra = 0.0f;
    }
    levels = next;
  }
}

float ModeMix::group_db(const Table& table, std::uint8_t camera, std::size_t group, float offset) const {
  const float level = levels ? (*levels)[group] : table.modes[from][group];
  const float normal = table.modes[0][group];
  const float platform = table.modes[platform_row][group];
  // Normal is added and taken off again, so apart from rounding the result is the moving level
  // plus platform, camera, master and offset: -6 - 3 + 2 - 1 + 0 gives -8 dB.
  return level + ((normal + platform + table.cameras[camera][group] + table.master + offset) - normal);
}

// Sets up a high shelf: low frequencies pass unchanged and the top of the band is scaled by the
// gain, with the bend around 5 kHz. Coefficients are rebuilt only when the clamped gain changes,
// so the rate matters only then. The sample history is kept.
void Lowpass::set(float linear_gain, float rate) noexcept {
  const float g = std::isfinite(linear_gain) ? std::clamp(linear_gain, 0.001f, 1.0f) : 1.0f;
  if (g == gain) return;
  gain = g;
  if (g == 1.0f) {
    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;
    return;
  }
  // The cap keeps the corner below half the sample rate, where the sine would reach zero or turn
  // negative: at 8000 Hz the ratio 0.625 becomes 0.49.
  const float w0 = 2.0f * std::numbers::pi_v<float> * std::min(5000.0f / rate, 0.49f);
  const float alpha = std::sin(w0) / 2.0f * std::numbers::sqrt2_v<float>;
  const float a = std::sqrt(g);
  const float cosw = std::cos(w0);
  const float root = 2.0f * std::sqrt(a) * alpha;
  const float a0 = (a + 1.0f) - (a - 1.0f) * cosw + root;
  b0 = a * ((a + 1.0f) + (a - 1.0f) * cosw + root) / a0;
  b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cosw) / a0;
  b2 = a * ((a + 1.0f) + (a - 1.0f) * cosw - root) / a0;
  a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cosw) / a0;
  a2 = ((a + 1.0f) - (a - 1.0f) * cosw - root) / a0;
}

float Lowpass::process(float x) noexcept {
  const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // The older samples must move first, or both history values would become the newest one.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

float doppler_pitch(float pitch, float factor) noexcept {
  const float p = pitch * factor;
  if (p < 0.5f) return 0.5f;
  if (p > 2.0f) return 2.0f;
  return p;
}

float ai_engine_treble_db(std::uint8_t camera, float distance) noexcept {
  if (camera == 3 || camera == 4 || !std::isfinite(distance)) return 0.0f;
  // The range ends at a distance of 50, but the -48 dB floor is met at about half of it: 10 gives
  // 0.8^8 = 0.168, or -15.5 - 3 = -18.5 dB, and 25 already gives -51.
  const float d = std::clamp(distance * 0.02f, 0.0f, 1.0f);
  const float p = std::pow(1.0f - d, 8.0f);
  if (p == 0.0f) return -51.0f;
  if (p == 1.0f) return -3.0f;
  return std::max(20.0f * std::log10(p), -48.0f) - 3.0f;
}

std::array<float, 2> pan_gains(const std::array<float, 3>& offset) noexcept {
  const float x = offset[0];
  const float z = offset[2];
  const float d = std::sqrt(x * x + z * z);
  // Only the sideways share counts, so ahead and behind sound alike, and a source straight above
  // or below is centred. The squared gains add up to 2: x = 3, z = 4 gives c = 0.6 and gains of
  // about 0.63 and 1.26.
  const float c = d > 0.001f && std::isfinite(d) ? std::clamp(x / d, -1.0f, 1.0f) : 0.0f;
  return {std::sqrt(1.0f - c), std::sqrt(1.0f + c)};
}

}  // namespace quor_tools::audio_mix
