#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/hud_audio.hpp"

namespace quor_engine {
class App;
}
namespace quor_app::engine_sound {
class Listening;
}

// The interface cues as an audio source of the engine: a sender for the game's and the menus'
// cues, the interface level kept in step with the group mix, and the race HUD's own cues (start
// lights, drift, flashback).
namespace quor_app::hud_sound {

// The mix camera's view kind code of a rig: the chase views are code 2; the bumper and in-car
// views are taken as codes 1 and 0. Every car sound's mix reads it.
std::uint8_t view_kind(quor_app::camera::Rig rig);

using quor_tools::hud_audio::Cue;
namespace cells = quor_engine::audio::cells;
namespace channel = quor_engine::audio::channel;

// The level the interface starts at, in dB, until the game side first sets it.
inline constexpr float initial_level_db = -96.3f;
// The interface level without a group mix table.
inline constexpr float unmixed_level_db = -9.0f;
// The cue groups of the race's source.
inline constexpr std::string_view race_label = "lights,drift,flashback,menu,loading";

// The sending end of the cue channel and the shared interface level (dB).
struct HudSink {
  channel::Sender<Cue> sender;
  std::shared_ptr<cells::F32> level;

  void send(Cue cue) const { (void)sender.send(cue); }
};

// The audio side: a player at 48000 Hz that takes the waiting cues and the level every 64
// frames and gives interleaved stereo. It never ends, waits or allocates.
class Decoder {
 public:
  Decoder(std::shared_ptr<const quor_tools::hud_audio::Bank> bank, std::optional<channel::Receiver<Cue>> receiver,
          std::shared_ptr<const cells::F32> level);
  float next();

 private:
  quor_tools::hud_audio::Player player_;
  std::optional<channel::Receiver<Cue>> receiver_;
  std::shared_ptr<const cells::F32> level_;
  std::uint64_t counter_ = 0;
  std::array<float, 2> frame_{};
  std::uint8_t index_ = 0;
};

// The audio source: its label, bank, the channel's receiving end (the first decoder made takes
// it; later ones play no cues) and the shared level.
struct HudSource {
  std::string label;
  std::shared_ptr<const quor_tools::hud_audio::Bank> bank;
  std::shared_ptr<std::optional<channel::Receiver<Cue>>> receiver;
  std::shared_ptr<const cells::F32> level;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

// The source waiting for the start-up system.
struct PendingSource {
  std::optional<HudSource> source;
};

// The race's edge detectors of the HUD cues, and the group mix table.
struct HudSound {
  bool counting = false;
  double last_count = 0.0;
  bool green_played = false;
  bool flashback_on = false;
  std::uint32_t flashback_shot = 0;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
};

// What the race cues are made from in one frame.
struct RaceFrame {
  std::optional<std::uint32_t> countdown;  // ticks of the start countdown still to run, while it runs
  bool running = false;                    // the timed run has started
  std::uint32_t lights = 4;                // the start lights, and the sequence's length in seconds
  double sequence = 4.0;
  std::span<const Cue> drift;                    // the drift scorer's waiting cues
  std::optional<std::uint32_t> flashback_shot;   // the shot while a flashback rewinds
};
// Appends the frame's cues in order: start lights, drift, flashback.
void race_cues(HudSound& state, const RaceFrame& frame, std::vector<Cue>& out);

// The HUD volume's offset in dB: -48 below 10 %, 0 at 100 % and above, else (1 - v) x -24.
float volume_offset(std::uint8_t percent) noexcept;
// The mix camera of the current view's kind code: 2 (chase) without a rig, 1 for codes up to 1,
// else 4 - code (codes past 4 are taken as a chase view).
std::uint8_t mix_camera(std::optional<std::uint8_t> view_kind) noexcept;
// The mix camera of the current view, as every race sound weighs its group by it.
std::uint8_t listening_camera(const engine_sound::Listening& listening);
// The interface level: the HUD group's level in the mix with the volume offset, or -9 dB
// without a table.
float race_level(const quor_tools::audio_mix::Table* table, const quor_tools::audio_mix::ModeMix& modes,
                 std::uint8_t camera, float offset);

// A front-end screen's cues: ScreenWhooshIn on its first frame, then ScreenWhooshOut once, in
// the first frame with a screen-transition fade whose phase code is not 2.
struct ScreenCues {
  bool arrived = false;
  bool left = false;
  void step(std::optional<std::uint8_t> fade_phase, std::vector<Cue>& out);
};

// The loading text's cues: LoadingTextIn then Spinner when it appears, LoadingTextOut when it
// goes; the first value seen is only remembered.
struct LoadingCues {
  std::optional<bool> last;
  void step(bool loading_text, std::vector<Cue>& out);
};

// The channel, `HudSink` and `PendingSource`, and the start-up system that plays the source.
void sink(quor_engine::App& app, std::shared_ptr<const quor_tools::hud_audio::Bank> bank, std::string label);
// The race's interface sounds with the race bank and the optional group mix.
void install(quor_engine::App& app, std::shared_ptr<const quor_tools::hud_audio::Bank> bank,
             std::shared_ptr<const quor_tools::audio_mix::Table> table);
// Whether sound installs at all: the application has the engine's audio output and QUOR_AUDIO
// is not "off".
bool has_output(quor_engine::App& app);

}  // namespace quor_app::hud_sound
