#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

namespace quor_tools::drift {
struct Entry;
struct Settings;
}  // namespace quor_tools::drift

// The drift event's display scene: the drift meter with its needle and maxima, the combo box
// with its multiplier digits, drift type, points and eight-cell timer, the bonus flag and the
// running total, driven from the player's drift entry.
namespace quor_app::drift_osd {

// The display operations the drift display uses; the display-scene player serves them.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void play(std::string_view node, std::string_view range) = 0;
  virtual void set_text(std::string_view node, std::string_view text) = 0;
  virtual void show(std::string_view node, bool shown) = 0;
  virtual void offset(std::string_view node, float x, float y) = 0;
  virtual float duration(std::string_view node) const = 0;
  virtual void seek(std::string_view node, float seconds) = 0;
  virtual void scroll_y(std::string_view node, float fraction) = 0;
  virtual std::optional<float> scroll_of(std::string_view node) const = 0;
};

// What a frame reads of the player's drift entry.
struct Reading {
  float meter = 0.0f;  // signed, -1 .. 1 shown
  bool failed = false;
  std::int32_t combo = 0;
  std::uint32_t rating = 0;  // 1-based drift type, 0 none
  float drift_score = 0.0f;
  float total = 0.0f;
  std::uint32_t bonus_counter = 0;  // rises with each bonus
  float bonus_amount = 0.0f;
  bool perfect = false;
  float combo_timer = 0.0f;
  float combo_window = 0.0f;
};
Reading read(const quor_tools::drift::Entry& entry, const quor_tools::drift::Settings& settings);

// A label by its key: the language table's text, else the key.
using Label = std::function<std::string(std::string_view key)>;

// The shaking cells' generator: 1510414672 from 0, else s x 1103515245 + 1079528463 (mod 2^32).
std::uint32_t next_state(std::uint32_t state) noexcept;

struct DriftOsd {
  float fill_left = -1.0f;
  float fill_right = -1.0f;
  float max_left = -1.0f;
  float max_right = -1.0f;
  float smoothed = 0.0f;
  float previous = 0.0f;
  std::uint32_t cells = 0;
  float last_fraction = 1.0f;
  float target = 0.0f;  // the total counted to
  double shown_total = 0.0;
  double from = 0.0;
  double to = 0.0;
  double t = 0.0;
  std::uint32_t bonus_seen = 0;
  std::uint8_t multiplier = 0;  // the current of the two multiplier nodes
  std::uint8_t type_node = 0;   // the current of the two drift-type nodes
  std::int32_t last_combo = 0;
  std::uint32_t last_type = 0;
  bool combo_shown = false;
  float hide_delay = 0.0f;
  float bonus_time = 0.0f;
  bool shaking = false;
  std::uint32_t shake = 0;
  float last_total = 0.0f;
  bool initialised = false;
  std::int32_t seen_combo = 0;  // the entry's combo count of the last frame

  // One frame; returns the records it wrote. `types` is the number of drift types, `type_name`
  // the label of drift type r (1-based).
  std::vector<std::string> frame(Sink& sink, const Reading& reading, float dt, const Label& label,
                                 std::uint32_t types, const std::function<std::string(std::uint32_t)>& type_name);
  // Closes the combo box: banked, or failed.
  void end(bool banked, Sink& sink, float total);

 private:
  void stop_shaking(Sink& sink);
};

// The system: with the display player, a drift event and its entries.
void drive(quor_engine::ecs::World& world, DriftOsd& state);

// Adds `drive` to the per-frame update stage after the system named `after`; returns its name.
std::string install(quor_engine::App& app, const std::string& after);

}  // namespace quor_app::drift_osd
