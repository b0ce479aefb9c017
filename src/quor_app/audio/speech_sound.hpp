#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/speech/collector.hpp"
#include "quor_tools/speech/identities.hpp"
#include "quor_tools/speech/manager.hpp"
#include "quor_tools/speech/rules.hpp"

namespace quor_engine {
class App;
}
namespace quor_app::settings {
struct Settings;
}
namespace quor_app {
struct Driving;
}

// The race speech in a race: once per simulation tick the race is turned into the speech's
// race-state values, the speech manager chooses what is said, the chosen line's file is read and
// sent to an audio source that plays it at 48000 Hz, and the rest of the mix is ducked while it
// plays. The listing mode prints the speech files an installation holds.
namespace quor_app::speech_sound {

namespace cells = quor_engine::audio::cells;
namespace channel = quor_engine::audio::channel;

// The rate of the speech's raw lines (mono, 16-bit little-endian) and of the output.
inline constexpr std::uint32_t line_rate = 32000;
inline constexpr std::uint32_t output_rate = 48000;
// The voice folder every line is read from.
inline constexpr std::string_view language = "en";
// The levels before the game side first sets them, and without a group mix table (dB).
inline constexpr float initial_level_db = -96.3f;
inline constexpr float unmixed_level_db = -9.0f;
// The mix groups of ordinary and public-address lines.
inline constexpr std::size_t codriver_group = 14;
inline constexpr std::size_t speech_3d_group = 15;
// The seed of the speech manager's generator.
inline constexpr std::uint32_t manager_seed = 5489;
// The largest line file read: some 130 s of speech, far above any real line.
inline constexpr std::size_t max_line_bytes = 8u << 20;
// The player's name voice when the settings give none.
inline constexpr std::string_view default_audio_name = "M_46";

// A line's samples, shared between the game side (which keeps a reference until the decoder
// has let go, so they are never freed on the audio thread) and the decoder.
using Samples = std::shared_ptr<const std::vector<std::int16_t>>;

// Game thread to audio thread.
struct Play {
  Samples samples;
  std::uint8_t level = 0;  // 0 an ordinary line, 1 a public-address line
};
struct Stop {};
using Command = std::variant<Play, Stop>;

// The two line levels in dB, written by the game side, read by the decoder without a lock.
struct Levels {
  std::array<cells::F32, 2> db{cells::F32(initial_level_db), cells::F32(initial_level_db)};
};

// The audio side: one call per output value, two channels interleaved, at 48000 Hz. Commands
// and levels are taken before every 64th frame; it never ends, waits, allocates or frees.
class Decoder {
 public:
  Decoder(std::optional<channel::Receiver<Command>> receiver, std::shared_ptr<const Levels> levels);
  float next();

 private:
  void take_commands();

  std::optional<channel::Receiver<Command>> receiver_;
  Samples line_;
  std::uint8_t level_ = 0;
  double position_ = 0.0;  // in line samples
  float gain_ = 0.0f;
  std::shared_ptr<const Levels> levels_;
  std::uint64_t counter_ = 0;
  float value_ = 0.0f;
  bool second_due_ = false;
};

// The audio source: the first decoder made takes the channel's receiving end.
struct SpeechSource {
  std::shared_ptr<std::optional<channel::Receiver<Command>>> receiver;
  std::shared_ptr<const Levels> levels;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

// The source waiting for the start-up system.
struct PendingSource {
  std::optional<SpeechSource> source;
};

// What the race's speech keeps between ticks.
struct SpeechSound {
  quor_tools::speech::Manager manager;
  quor_tools::speech::Collector collector;
  std::shared_ptr<const quor_tools::speech::Rules> rules;
  quor_tools::speech::Identities identities;
  std::optional<quor_tools::speech::CareerFacts> career;
  std::filesystem::path game_root;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
  channel::Sender<Command> sender;
  std::shared_ptr<Levels> levels;
  double busy_until = 0.0;  // race seconds until which the current line plays
  std::optional<std::uint64_t> segment;  // the restart count last seen, after the first tick
  std::uint64_t flashbacks_seen = 0;
  std::vector<std::pair<float, float>> crowd_requests;  // (level, seconds) for the crowd
  bool talking = false;  // speech put the mix into Talking
  std::vector<Samples> sent;  // every line the decoder may still hold
};

// The name of the player's voice for the name lines: none for "off", "M_46" when the settings
// give none, else the settings' name.
std::optional<std::string> audio_name(const settings::Settings& settings);

// The speech volume's offset in dB: -48 below 10 %, 0 at 100 % and above, else -24 (1 - v).
float volume_offset(std::uint8_t percent) noexcept;
// The level of a line group: the group's level in the mix with the offset, -9 dB without a table.
float line_level(const quor_tools::audio_mix::Table* table, const quor_tools::audio_mix::ModeMix& modes,
                 std::uint8_t camera, std::size_t group, float offset);

// A line's samples: the file's bytes as little-endian 16-bit values, a trailing odd byte dropped.
std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> bytes);
// Reads a line's file (bounded, regular files only); "speech line {path}: {error}" when it
// cannot be read.
[[nodiscard]] Result<std::vector<std::int16_t>> read_line(const std::filesystem::path& path);
// Whether a line's file exists under the root in the speech's language.
bool line_exists(const std::filesystem::path& root, const quor_tools::speech::Line& line);

// Every speech file the rules and the player's name can use, as relative paths under the root
// with "/" separators: the name lines first (none without a name), then the rules' playable
// lines; lines whose files are absent are left out.
using Print = std::function<void(std::string_view)>;
[[nodiscard]] Result<> list_files(const std::filesystem::path& root, const std::optional<std::string>& name,
                                  const Print& print);
// The listing mode: the settings (the last "--game-root" first) and the rules, printed on
// standard output.
[[nodiscard]] Result<> list_files(const std::vector<std::string>& args);

// The speech's resources and systems; the rules' error is returned unchanged and nothing is
// installed.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               std::shared_ptr<const quor_tools::audio_mix::Table> table,
                               quor_tools::speech::Identities identities, std::optional<std::string> name,
                               std::optional<quor_tools::speech::CareerFacts> career);

// The race as the collector sees it this tick, from the running drive.
quor_tools::speech::RaceView race_view(const Driving& driving);

}  // namespace quor_app::speech_sound
