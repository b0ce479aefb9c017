#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/menus/front_end/video.hpp"
#include "quor_app/menus/menu_panel.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_app::pause_menu {
struct Labels;
}

// The in-race options screen: an overlay panel of four pages over the race. The options page
// leads to the driver aids (applied to the player's car and saved), the video settings (applied
// at once and saved to "settings.ini") and the performance test's live switches (not saved).
// It opens with Ctrl while the race drives (the pause menu closed, no replay playing), holds the
// race and the driving keys while open, and closes from its options page.
namespace quor_app::front_end {

using Assists = quor_tools::source_vehicle::assists::Assists;

enum class Page : std::uint8_t { options = 0, driver_aids = 1, video = 2, perf_test = 3 };

inline constexpr std::size_t perf_switch_count = 7;
using PerfSwitches = std::array<bool, perf_switch_count>;

struct FrontEnd {
  bool withhold_keys = false;  // the screen has the keyboard: the driving keys do nothing
  std::filesystem::path settings_path;
  bool open = false;
  Page page = Page::options;
  std::array<std::uint32_t, 4> cursor{};  // each page's, by `Page`
  Assists aids;          // as shown
  Assists applied_aids;  // as last applied to the car
  Assists saved_aids;    // as last saved
  Video video;           // as shown
  Video saved_video;     // as last saved
  PerfSwitches perf{true, true, true, true, true, true, true};
  // The menus' auto-repeat of the held direction.
  bool repeat_active = false;
  std::uint8_t repeat_direction = 0;
  float repeat_timer = 0.0f;
  bool race_was_paused = false;  // the drive's pause when the screen opened
};

// The rows of a page: 4 on the options and driver-aid pages, 8 video rows, 7 test switches.
std::size_t rows(Page page) noexcept;

// The value cycles of the video rows, right forward and left backward, both wrapping.
void change(Video& video, std::size_t row, bool forward);
// Toggles the driver aid of `row`: traction control, the gearbox, braking assistance, steering
// assistance (the car's stability aid).
void change(Assists& aids, std::size_t row);

// The shown value of a video row: `auto_height` is the height in use while automatic scaling is
// active ("Auto (720)").
std::string value(const Video& video, std::size_t row, std::optional<std::uint32_t> auto_height = std::nullopt);

// "Video{fps_counter: false, render_height: auto, ...}": the structure form of trace records.
std::string text(const Video& video);

// The current page's texts; the selected row's help text is the subtitle.
menus::PanelView view(const FrontEnd& screen, const pause_menu::Labels* labels,
                      std::optional<std::uint32_t> auto_height = std::nullopt);

// One frame of the screen: opening, navigation with auto-repeat, the value changes and their
// application and saving, the pages' back and reset presses.
void update(quor_engine::ecs::World& world);
// Applies the shown video settings when they differ from the ones applied last: the frame
// counter, the render height, the window's present mode and the cameras' fields of view.
void apply_video(quor_engine::ecs::World& world, std::optional<Video>& applied);

// Inserts `FrontEnd` with the drive's aids and video settings (the settings file in the data
// directory), prints "drive_front_end version=1 event=open assists={}" and adds the systems:
// `update` before the pause menu and the driving keys, then the panel, the video's application
// and the test switches.
void install(quor_engine::App& app, const Assists& aids, const Video& video, std::filesystem::path settings_path);

}  // namespace quor_app::front_end
