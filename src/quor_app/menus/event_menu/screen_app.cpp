/*
 * Builds the event menu as an application and runs it. `screen_app` loads the settings, labels and
 * catalogue, works out the opening choice and puts `Menu`, `Labels` and `Store` into the world,
 * where the systems find them. The spawn system creates the panel once; after that the update
 * system turns input into steps of the `Menu`, and the present system copies its view into the
 * texts. Leaving goes through a fade whose end closes the application or gives it exit code 20,
 * which `screen` passes on as the code of the process.
 */
#include "quor_app/menus/event_menu/screen_app.hpp"

#include <cstdlib>
#include <map>
#include <system_error>

#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/load.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/menus/event_menu/catalog.hpp"
#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/event_menu/race_day.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/overlay.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/interaction.hpp"
#include "quor_app/menus/ui_write.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::event_menu {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ui::interaction::Interaction;

// Must agree with the slot range of `RowText`, 0 to 10. The present system fills only rows that
// have a slot, so a view with more than 11 rows would lose its tail.
constexpr std::size_t slots = 11;

// Where the screen's started events go, and what the race profile names for the private blocks.
struct Store {
  Saving saving;
  PrivateLines privates;
};

using menus::put;
using menus::put_text;

// Falls back to the bare stem when no car can be made from it, so a row still has something to
// show.
std::string car_name(const std::string& stem) {
  auto car = quor_tools::car::Car::make(stem);
  return car ? car->label() : stem;
}

// The pointer leads into the `Labels` resource, so it is fetched again for each use rather than
// kept. It is null when the resource or its table is absent.
const quor_formats::language::Language* language_of(const quor_engine::ecs::World& world) {
  const auto* labels = world.resource<pause_menu::Labels>();
  return labels != nullptr && labels->table ? &*labels->table : nullptr;
}

// A zero duration means no fade. With duration 0.5 the fade is busy at elapsed 0.3 and finished at
// exactly 0.5.
bool fade_busy(const transition::Fade& fade) { return fade.duration > 0.0f && fade.elapsed < fade.duration; }
// Stricter than not being busy: a next step that is waiting also counts, so that it is not
// overwritten.
bool fade_idle(const transition::Fade& fade) { return !fade.next && !fade_busy(fade); }

}  // namespace

quor_engine::SystemFn spawn_system() {
  // `done` lives in the closure, so a second run of the system adds no second panel.
  return [done = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    if (done) return {};
    done = true;
    const auto camera = world.spawn_with(
        quor_engine::camera::Camera{},
        quor_engine::render::view::ClearColour{ui::Colour::srgb(0.055f, 0.07f, 0.095f).linear});
    ui::Node full;
    full.width = ui::Val::percent(100.0f);
    full.height = ui::Val::percent(100.0f);
    full.justify = ui::Align::centre;
    full.align = ui::Align::centre;
    const auto root = world.spawn_with(full, ui::TargetCamera{camera});
    ui::Node panel_node;
    panel_node.min_width = ui::Val::px(520.0f);
    panel_node.max_width = ui::Val::px(760.0f);
    panel_node.padding = ui::Edges::all(ui::Val::px(24.0f));
    panel_node.direction = ui::Direction::column;
    panel_node.row_gap = ui::Val::px(8.0f);
    const auto panel = world.spawn_with(panel_node, ui::BackgroundColour{ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.92f)});
    quor_engine::ecs::set_parent(world, panel, root);
    // The marker's type is how the other systems find the entity again, so each text gets its own
    // marker, and the rows share `RowText` and differ by slot.
    const auto add = [&](auto marker, float size, ui::Colour colour) {
      const auto e = world.spawn_with(ui::Node{}, marker, text::Text{}, text::TextFont{text::default_font(), size},
                                      text::TextColour{colour});
      quor_engine::ecs::set_parent(world, e, panel);
      return e;
    };
    add(Title{}, 30.0f, ui::Colour::white());
    add(Subtitle{}, 18.0f, ui::Colour::srgb(0.75f, 0.8f, 0.85f));
    for (std::uint8_t i = 0; i < slots; ++i) {
      const auto row = add(RowText{i}, 22.0f, ui::Colour::white());
      // Button and interaction together make the row clickable; the update system reads the
      // interaction back by slot.
      world.insert(row, quor_engine::ui::interaction::Button{});
      world.insert(row, Interaction::none);
    }
    add(Help{}, 15.0f, ui::Colour::srgb(0.6f, 0.65f, 0.7f));
    return {};
  };
}

quor_engine::SystemFn update_system() {
  struct State {
    // Set once the menu is on its way out, so later frames take no more steps while the fade runs.
    bool leaving = false;
    std::map<std::uint8_t, Interaction> last;  // each row's interaction of the last frame
  };
  return quor_engine::with_resources([state = State{}](quor_engine::ecs::World& world, Menu& m, const Store& store,
                                                     const input::Actions& actions, transition::Fade& fade) mutable
                                     -> quor_engine::SystemResult {
    // The clicks of the frame: rows whose interaction turned to pressed.
    std::vector<std::size_t> clicked;
    // Runs before the early return below on purpose. A button held down through a fade is recorded
    // as pressed, and so does not count as a new click when the fade ends.
    for (const auto e : world.query<const RowText>().entities()) {
      const std::uint8_t slot = world.get<RowText>(e)->slot;
      const auto* now = world.get<Interaction>(e);
      const Interaction current = now != nullptr ? *now : Interaction::none;
      // Only the change to pressed counts: a button held for three frames gives one click, on the
      // first of them.
      if (current == Interaction::pressed && state.last[slot] != Interaction::pressed) clicked.push_back(slot);
      state.last[slot] = current;
    }
    // Clicks made while leaving or fading are dropped here, not saved for later.
    if (state.leaving || fade_busy(fade)) return {};

    // Without a real-time clock both stay zero: a held direction gains no repeat time and the
    // automation sees the start of the run.
    float dt = 0.0f;
    double since_start = 0.0;
    if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
      dt = static_cast<float>(quor_engine::time::seconds(real->delta));
      since_start = quor_engine::time::seconds(real->elapsed);
    }
    Frame frame;
    frame.presses = pause_menu::pressed(actions);
    // Replaces the direction that `pressed` reported with one from the repeat logic, which works
    // from the held direction, the frame time and the repeat fields kept in the `Menu`. The other
    // presses stay as they were.
    frame.presses.direction =
        pause_menu::fire(pause_menu::Repeat{m.repeat, m.held, m.repeat_timer}, pause_menu::held_direction(actions), dt);
    frame.clicked = std::move(clicked);
    frame.automated = automation(since_start);
    const Leave leave = step(m, frame);
    // No interface sound sink in this build: the cues are dropped.
    m.cues.clear();

    if (leave == Leave::quit) {
      state.leaving = true;
      quor_base::trace::line("drive_event_menu version=1 event=quit");
      // A running fade has already returned above, so what this still tests is a next step that is
      // waiting; that one keeps its place.
      if (fade_idle(fade)) {
        fade.next = transition::Next::close();
        fade.play(false, "fade_to_black", "menu_quit", transition::leave_level);
      }
    } else if (leave == Leave::go) {
      // Set before `go` is tried and taken back if it fails, so the player stays in a working menu
      // after an error.
      state.leaving = true;
      if (auto started = go(m, store.saving, store.privates); !started) {
        state.leaving = false;
        quor_base::trace::error_line("warning: event not started: " + started.error());
        quor_base::trace::line("drive_event_menu version=1 event=go_failed error=" + started.error());
      } else {
        // Traced only after `go` succeeded; a failure has its own go_failed line.
        quor_base::trace::line(go_line(m.choice));
        if (fade_idle(fade)) {
          // The same number as `go_code` in supervise.hpp, on which the supervisor starts the
          // race. The two must change together.
          fade.next = transition::Next::with_code(20);
          fade.play(false, "fade_to_black", "menu_go", transition::leave_level);
        }
      }
    }
    return {};
  });
}

quor_engine::SystemFn present_system() {
  // Starts empty, so the first view is always written. From then on a frame whose view equals the
  // last one touches no entity.
  return quor_engine::with_resources([last = std::optional<pause_menu::View>{}](quor_engine::ecs::World& world,
                                                                              const Menu& m) mutable
                                     -> quor_engine::SystemResult {
    // The view is rebuilt on each run, with the language looked up afresh, and compared as a
    // whole, so nobody has to flag a change in the `Menu`.
    pause_menu::View v = view(m, language_of(world), car_name);
    if (last == v) return {};
    put_text<Title>(world, v.title);
    put_text<Subtitle>(world, v.subtitle);
    for (const auto e : world.query<const RowText>().entities()) {
      const std::size_t i = world.get<RowText>(e)->slot;
      // A copy of the whole node, so that putting it back changes the display and leaves the other
      // layout values alone.
      ui::Node node = *world.get<ui::Node>(e);
      // With 8 rows in the view, slots 0 to 7 are shown and 8 to 10 are hidden.
      if (i < v.rows.size()) {
        node.display = ui::Display::flex;
        put(world, e, text::Text{event_menu::row_text(v.rows[i])});
        put(world, e, text::TextColour{v.rows[i].selected ? ui::Colour::srgb(1.0f, 0.78f, 0.2f) : ui::Colour::white()});
      } else {
        // Takes the row out of the layout, so unused slots leave no gap in the panel. Its old text
        // stays until the slot is used again.
        node.display = ui::Display::none;
      }
      put(world, e, node);
    }
    put_text<Help>(world, v.help);
    // Moved only after the last read of `v` above.
    last = std::move(v);
    return {};
  });
}

// Settings, game root, catalogue and input are all settled before the application object is made,
// so a failure in any of them returns with no window opened.
Result<std::unique_ptr<quor_engine::App>> screen_app(const std::vector<std::string>& args, bool hosted) {
  QUOR_TRY(const settings::Settings loaded, settings::load(args));
  QUOR_TRY(const auto root, game_root_of(args, loaded.root));
  quor_base::trace::line("game_root path=" + root.string());

  pause_menu::Labels labels = pause_menu::Labels::load(root);
  // Points into the local `labels`, so it must not be used once `labels` has moved into the world
  // further down.
  const auto* language = labels.table ? &*labels.table : nullptr;
  Catalog catalog = Catalog::load(root, language);
  // Also what makes `front()` below valid: from here on there is at least one type.
  if (catalog.types.empty()) {
    return fail("no event can run with the game data in " + root.string() + " (docs/EVENT_MENU)");
  }
  std::string types;
  for (const EventType& t : catalog.types) {
    if (!types.empty()) types += ",";
    // Each type is traced as id, routes and cars: "race:12x8" for 12 layouts and 8 cars, with
    // commas between types.
    types += t.id + ":" + std::to_string(t.layouts.size()) + "x" + std::to_string(t.cars.size());
  }
  quor_base::trace::line("drive_event_menu version=1 event=open types=" + types);

  const std::filesystem::path data = settings::data_dir();
  const Choice wanted = saved(saved_pairs(loaded.event, data));
  // Ignores case, so a saved "Race" still finds the type "race".
  const auto type = std::ranges::find_if(catalog.types, [&](const EventType& t) {
    return quor_base::ascii::iequals(t.id, wanted.type);
  });
  Menu menu;
  // A saved type that the catalogue lacks gives the first type instead; either way the saved
  // choice is handed on to the type to make the opening choice from.
  menu.choice = (type != catalog.types.end() ? *type : catalog.types.front()).choice(wanted);
  // Moved only now, because `type` and the comparison with `end()` above still refer to the local
  // catalogue.
  menu.catalog = std::move(catalog);
  // Opens with the last row selected. The rows come from the menu itself, so its choice and
  // catalogue have to be in place first.
  menu.selected = menu.rows().size() - 1;

  QUOR_TRY(const input::Settings input_settings, input::Settings::parse(loaded.input));
  QUOR_TRY(auto input_maps, input::load(root, input_settings, false));
  quor_base::trace::line(input::menu_input_line(input_settings, input_maps.pad_preset));

  auto app = std::make_unique<quor_engine::App>();
  run_configuration::Windowed run;
  run.title = "Quor Verrimond";
  // The null test comes first because a string view must not be made from a null pointer. Only the
  // exact text "off" counts; "OFF" leaves the audio on.
  run.audio_off = std::getenv("QUOR_AUDIO") != nullptr && std::string_view(std::getenv("QUOR_AUDIO")) == "off";
  run.interactive = true;
  run.hosted = hosted;
  if (hosted) run.adjust = [](quor_engine::PluginGroup& group) { front_end_host::hosted(group, front_end_host::Gpu::Ui); };
  run_configuration::windowed(*app, run);
  auto creation = texture_upload::render_creation();
  // Inside the front end the renderer takes over the kept device instead of being left to create
  // its own.
  if (hosted) creation.device = front_end_host::kept_device(front_end_host::Gpu::Ui);
  run_configuration::renderer(*app, creation);
  ui_font::install(*app);
  // Copies the label text into a string, and has to come before `labels` is moved into the world.
  transition::install(*app, std::string(labels.get("loading")), true);
  transition::borders(*app);
  input::install(*app, std::move(input_maps.actions));
  frame_pacing::install_window_shots_as(*app, "menu");
  app->world().insert_resource(std::move(menu));
  app->world().insert_resource(std::move(labels));
  // Both files live in the data folder; the race child is later started with the same
  // event-menu.ini as its settings.
  app->world().insert_resource(Store{Saving{data / "settings.ini", data / "event-menu.ini"}, private_lines(loaded, root)});
  app->add_system_fn(quor_engine::Stage::startup, "quor_app::event_menu::spawn", spawn_system());
  app->add_system_fn(quor_engine::Stage::update, "quor_app::event_menu::update", update_system());
  // Ordered after the update system so that a key press shows in the frame that handled it, not
  // one later.
  app->add_system_fn(quor_engine::Stage::update, "quor_app::event_menu::present", present_system())
      .after("quor_app::event_menu::update");
  return app;
}

Result<> screen(const std::vector<std::string>& args) {
  QUOR_TRY(auto app, screen_app(args, false));
  const std::uint8_t code = app->run();
  // `std::exit` does not destroy local objects, so the application is torn down by hand before it.
  app.reset();
  if (code != 0) {
    std::fflush(nullptr);
    std::exit(code);
  }
  return {};
}

}  // namespace quor_app::event_menu
