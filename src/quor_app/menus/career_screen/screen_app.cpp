/*
 * Runs the career screen as a windowed application. screen_app loads the settings, database,
 * catalogue and saved career, fills the Screen resource and registers the systems; screen runs the
 * result. Each frame the update system gathers input and calls update_frame, which performs at
 * most one action on the Screen, then the present system turns the Screen into panel rows, and the
 * carousel system lays out the panel for the page reached. The systems share the Screen, so their
 * order decides whether a change shows in the same frame. Cues collect in Screen::cues and are
 * sent or dropped by sounds.
 */
#include "quor_app/menus/career_screen/screen_app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/input/load.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/menus/career_screen/livery.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/osd/livery_carousel/live.hpp"
#include "quor_app/osd/livery_carousel/loading.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/overlay.hpp"
#include "quor_base/env.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/interaction.hpp"
#include "quor_tools/career/save.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app::career_screen {
namespace {

namespace ui = quor_engine::ui::node;
using quor_engine::input::KeyboardInput;
using quor_engine::input::KeyCode;
using quor_engine::ui::interaction::Interaction;
using quor_tools::hud_audio::Cue;
using CueKind = quor_tools::hud_audio::Kind;
using K = Page::Kind;
using A = Action::Kind;
using quor_base::text::plain;

// Counted in bytes, which equals characters for typed text because typable admits ASCII only.
constexpr std::size_t max_team_name = 20;
// Seconds of frame time between two choices of the automation.
constexpr float auto_interval = 3.0f;
// The largest event file read, 1,048,576 bytes.
constexpr std::size_t event_limit = 1u << 20;

// The panel of every page but the livery designer's, and the placing node's offset there.
constexpr float wide_width = 1140.0f;
constexpr float wide_padding = 12.0f;
constexpr float wide_gap = 2.0f;
constexpr float livery_offset_percent = 13.8324f;

// A duration of 0 means no fade is running, whatever the elapsed time says.
bool fade_busy(const transition::Fade& fade) { return fade.duration > 0.0f && fade.elapsed < fade.duration; }
// A fade that has run out is not idle while a next step is still queued, so both are tested.
bool fade_idle(const transition::Fade& fade) { return !fade.next && !fade_busy(fade); }

// A character a team name may hold: ASCII letters and digits, "-", ".", "&", "'", and a space
// once the name has begun.
bool typable(char c, bool empty) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '.' || c == '&' || c == '\'') return true;
  return c == ' ' && !empty;
}

// The length and the character are tested for each character, so a pasted or composed text is cut
// at the limit and keeps the characters allowed. A leading space is refused because the name is
// still empty at that moment.
void type(std::string& name, const KeyboardInput& key) {
  if (key.key == KeyCode::Backspace) {
    if (!name.empty()) name.pop_back();
    // Leaves before the text is looked at, so that text delivered with the key is not typed as
    // well.
    return;
  }
  for (const char c : key.text) {
    // Every byte of a character beyond ASCII is dropped with it.
    if (name.size() < max_team_name && typable(c, name.empty())) name.push_back(c);
  }
}

// The first entry of the kind in menu order wins; with several events or cars on offer that is the
// topmost one.
std::optional<Action> entry_of(const std::vector<Entry>& entries, A kind) {
  const auto found = std::ranges::find(entries, kind, [](const Entry& e) { return e.action.kind; });
  if (found == entries.end()) return std::nullopt;
  return found->action;
}

// The automation's choice on the page on show: the way of the sample's walk into its event
// and race, the rewards and the season's end taken as they come, Le Mans skipped.
Action automatic(const Screen& s) {
  const auto entries = s.actions();
  switch (s.page.kind) {
    case K::Home:
      // An event under way goes first, since its page leads to the next race; the planned events
      // matter only without one.
      if (s.event) return Action::open(Page::of(K::Event));
      // Leaves the switch for the entry search below, so the stage's own entries decide and the
      // test for an empty plan does not end the run.
      if (s.lemans_stage()) break;
      // A career without an open event drives for another team first; with nothing to race at
      // all the automation leaves instead of wandering the pages.
      if (s.planned.empty()) return s.offers.empty() ? Action::of(A::Quit) : Action::open(Page::of(K::DriverOffers));
      break;
    // A founded team needs a name before the screen moves on, so an empty field is filled with a
    // fixed one; a name already typed is kept.
    case K::TeamName: return Action::with_text(A::NameTeam, s.page.name.empty() ? "Ace" : s.page.name);
    case K::Livery: return Action::confirm(s.page.livery);
    case K::LeMans: return Action::open(Page::of(K::ConfirmSkipLeMans));
    default: break;
  }
  // The order is the priority: a race that can be started beats entering an event, and buying a
  // car is tried only when neither is offered. The kinds are tried one after another over all
  // entries, so the menu order does not matter between kinds.
  for (const A kind : {A::Race, A::EnterEvent, A::BuyCar, A::AcceptOffer, A::NextReward, A::EndSeason, A::RefuseLeMans}) {
    if (auto found = entry_of(entries, kind)) return *found;
  }
  // Without a preferred entry the first one is taken, then the way back, then the exit, so the
  // function has an answer for a page with no entries too.
  if (!entries.empty()) return entries.front().action;
  if (auto up = s.parent(s.page)) return Action::open(*up);
  return Action::of(A::Quit);
}

// The livery part an entry steps, when it steps one.
std::optional<std::pair<LiveryPart, std::size_t>> livery_part(const Entry& entry) {
  // The action's index names the part and its other value says which one of it, such as the colour
  // slot. An index above 2 is refused before the cast to LiveryPart.
  if (entry.action.kind != A::StepLivery || entry.action.index > 2) return std::nullopt;
  return std::pair{static_cast<LiveryPart>(entry.action.index), entry.action.other};
}

// What the carousel shows for the designer's selected entry: the list of the part it steps, at
// the design's value; none for an entry that steps no part.
std::optional<livery_carousel::View> carousel_view(const Screen& s) {
  const auto entries = s.actions();
  // The selection can lie past the end of a list that is empty or has become shorter, so it is
  // tested before it is used.
  if (s.selection >= entries.size()) return std::nullopt;
  const auto part = livery_part(entries[s.selection]);
  if (!part) return std::nullopt;
  const auto& design = s.page.livery;
  const auto& choices = s.catalogue.liveries;
  switch (part->first) {
    case LiveryPart::pattern: return livery_carousel::View::of(livery_carousel::Kind::Pattern, choices, design.pattern);
    case LiveryPart::number: return livery_carousel::View::of(livery_carousel::Kind::Number, choices, design.number);
    case LiveryPart::colour:
      // The slot comes from the entry and is checked against the design before it indexes the
      // colours.
      if (part->second >= design.colours.size()) return std::nullopt;
      return livery_carousel::View::of(livery_carousel::Kind::Colour, choices, design.colours[part->second]);
  }
  return std::nullopt;
}

const hud_sound::HudSink* sink_of(const quor_engine::ecs::World& world) { return world.resource<hud_sound::HudSink>(); }

}  // namespace

// These values are what the livery designer uses. livery_carousel_system puts the wide constants
// over width, padding and gap on the other pages, so changing those three here shows on the
// designer only.
menus::PanelStyle panel_style() {
  menus::PanelStyle style;
  style.rows = row_count;
  style.z = 0;
  style.width = 900.0f;
  style.max_width_percent = 94.0f;
  style.title_size = 30.0f;
  style.subtitle_size = 17.0f;
  style.row_size = 21.0f;
  style.help_size = 14.0f;
  style.gap = 6.0f;
  style.padding = 24.0f;
  style.dim = 0.0f;
  style.buttons = true;
  return style;
}

std::string title(const Screen& s) {
  using quor_tools::career::data::Region;
  const Page& p = s.page;
  switch (p.kind) {
    case K::Home: return s.text("career_menu_screen_title", "Quor World");
    case K::Regions: return s.text("career_menu_choose_region_button_title", "Race Events");
    case K::Events:
      // Each region, through the default also Le Mans, returns from this inner switch, so control
      // does not run on into the Details case.
      switch (p.region) {
        case Region::Europe: return s.text("cpodium_region_header_eu", "Europe");
        case Region::UnitedStates: return s.text("cpodium_region_header_us", "United States");
        case Region::Japan: return s.text("cpodium_region_header_jp", "Japan");
        case Region::International: return s.text("cpodium_region_header_int", "International");
        default: return "Le Mans";
      }
    case K::Details: {
      // A page can hold an index that the planned list no longer has; the title is then empty.
      if (p.index >= s.planned.size()) return "";
      const auto* event = s.catalogue.event(s.planned[p.index]);
      if (event == nullptr) return "";
      // The label key is the catalogue name with "db_" ahead of it, and the bare name is the
      // fallback, so an event without a translation still has a title.
      return s.text("db_" + event->name, event->name);
    }
    case K::Cars: return s.text("vehicle_select_title", "Select Car");
    case K::DriverOffers:
    case K::OfferDetails: return s.text("driver_offers_screen_title", "Driver Offers");
    case K::Team: return s.text("team_management_screen_title", "My Team");
    case K::TeamMate: return s.text("team_management_team_mates_button_title", "Team Mate");
    case K::Sponsors:
    case K::SponsorSlot:
    case K::SponsorSwap: return s.text("team_management_current_sponsors_button_title", "Sponsors");
    case K::SponsorClear: return s.text("sponsor_empty_slot_confirm_title", "Remove Sponsor");
    case K::Garage:
    case K::Car: return s.text("career_menu_view_vehicles_button_title", "View Cars");
    case K::Ebay: return s.text("buy_on_ebay_button_header", "Buy On eBay");
    case K::Event: {
      if (!s.event) return "Event";
      const auto* event = s.catalogue.event(s.event->event);
      if (event == nullptr) return "Event";
      return s.text("db_" + event->name, event->name);
    }
    case K::Rewards: return p.index < p.rewards.size() ? p.rewards[p.index].title : "";
    case K::SeasonEnd: return s.text("season_end_info_title", "End Of Season");
    case K::SeasonStart: return s.text("season_start_info_title", "Start Of Season");
    case K::LeMans: return s.text("lemans_driver_offers_trackinfo_title", "Le Mans");
    case K::ConfirmSkipLeMans: return s.text("lemans_confirm_exit_title", "Skip Le Mans 24hr");
    case K::TeamName:
      // The key tells naming a team for the first time from renaming it; both share one fallback.
      return s.text(s.career.team_name.empty() ? "keyboard_title_enter_team_name_pc_title"
                                               : "keyboard_title_edit_team_name_pc_title",
                    "Team Name");
    case K::Livery: return s.text("livery_designer_title", "Team Branding");
    case K::Rankings:
      return p.board == Board::Drivers ? s.text("driver_leaderboard_title", "Driver Rankings")
                                       : s.text("team_leaderboard_title", "Team Rankings");
  }
  return "";
}

// Computes the entry shown on the top row from the selection alone, so no scroll position has to
// be stored. If row_count were 10, selection 12 of 15 entries would give min(3, 5) = 3 and the
// selection would sit on the tenth row. The second term also holds the result in range for a
// selection beyond the list.
std::size_t first_row(std::size_t selection, std::size_t entries) noexcept {
  if (entries <= row_count || selection < row_count) return 0;
  // The selection sits on the last row; the page's end never scrolls past its last entry.
  return std::min(selection + 1 - row_count, entries - row_count);
}

menus::PanelView view(const Screen& s) {
  menus::PanelView v;
  v.title = title(s);
  const auto lines = s.info();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) v.subtitle += '\n';
    v.subtitle += lines[i];
  }
  const auto entries = s.actions();
  // update_frame maps a pressed row back to its entry with the same function. The two must agree,
  // or a press would take a different entry than the row shows.
  const std::size_t first = first_row(s.selection, entries.size());
  for (std::size_t i = first; i < entries.size() && i < first + row_count; ++i) {
    // The selected flag compares entry indexes, not row numbers, so it stays right when the list
    // is scrolled.
    v.rows.push_back({entries[i].label, "", true, i == s.selection});
  }
  v.help = std::string(footer_text);
  return v;
}

// These pages ask a question about another page and count as an overlay for the sound: sounds
// compares this value before and after an action.
bool confirmation(const Page& page) noexcept {
  return page.kind == K::SponsorClear || page.kind == K::ConfirmSkipLeMans;
}

// Translates the action states only; update_system adds the typed keys and the pressed rows. The
// four held flags follow the numbering of pause_menu::Direction (up, down, left, right), which
// update_frame casts their index to.
Inputs inputs_of(const input::Actions& actions, float dt) {
  using input::Action;
  Inputs in;
  in.held = {actions.state(Action::menu_up).held, actions.state(Action::menu_down).held,
             actions.state(Action::menu_left).held, actions.state(Action::menu_right).held};
  in.confirm = actions.state(Action::menu_select).just_pressed;
  in.back = {actions.state(Action::menu_back).just_pressed, actions.state(Action::pause).just_pressed};
  in.dt = dt;
  return in;
}

// Adds the cues of the frame to those already waiting and sends them in that order. An action
// outranks a move, so a frame that does both plays the action's cue alone. The overlay cues follow
// the change between the two confirmation flags, so staying on a confirmation page is silent.
void sounds(std::vector<Cue>& cues, bool back, const Action* action, bool moved, bool confirm_before,
            bool confirm_after, const hud_sound::HudSink* sink) {
  const auto cue = [&](CueKind kind) { cues.push_back(Cue{kind, 0}); };
  if (action != nullptr) {
    switch (action->kind) {
      // These actions change a value in place and keep their own cue even when the back key was
      // pressed in the same frame.
      case A::CycleMateFilter:
      case A::NextMate:
      case A::StepLivery: cue(CueKind::item); break;
      case A::RandomiseLivery: cue(CueKind::randomize); break;
      default: cue(back ? CueKind::back : CueKind::select); break;
    }
  } else if (moved) {
    cue(CueKind::move);
  }
  if (confirm_after && !confirm_before) cue(CueKind::overlay_on);
  if (confirm_before && !confirm_after) cue(CueKind::overlay_off);
  if (sink != nullptr) {
    for (const Cue& c : cues) sink->send(c);
  }
  // The queue is emptied without a sink too, otherwise it would grow for as long as the screen
  // runs and play late once a sink appeared.
  cues.clear();
}

void update_frame(Screen& s, UpdateState& state, const Inputs& in, transition::Fade& fade, Automation automation,
                  const hud_sound::HudSink* sink) {
  // Input during a fade is dropped, not kept for later. Once leaving is set no further action
  // runs, so a second press cannot queue another step behind the first.
  if (state.leaving || !fade_idle(fade)) return;

  // At most one direction fires a frame: at once, after 0.35 s, then every 0.15 s.
  std::optional<pause_menu::Direction> held;
  // With several directions held the lowest number wins, so up beats down and both beat left and
  // right.
  for (std::uint8_t d = 0; d < 4; ++d) {
    if (in.held[d]) {
      held = static_cast<pause_menu::Direction>(d);
      break;
    }
  }
  // The timer counts real frame times down in single precision: a remainder below a microsecond
  // counts as reached, so that 35 frames of 0.01 s make the 0.35 s delay.
  if (held && s.held && s.direction == static_cast<std::uint8_t>(*held) && s.timer - in.dt <= 1e-6f) {
    // Setting the timer to the frame time makes the remainder exactly 0 when the frame is counted
    // down. It covers an overshoot as well: 0.005 s left in a frame of 0.01 s becomes 0.01.
    s.timer = in.dt;
  }
  const auto fired = pause_menu::fire(pause_menu::Repeat{s.held, s.direction, s.timer}, held, in.dt);

  // Keys are taken before the entries are built, so the entries already see the changed name.
  // Releases are skipped, or one key stroke would type twice.
  if (s.page.kind == K::TeamName) {
    for (const KeyboardInput& key : in.keys) {
      if (key.pressed) type(s.page.name, key);
    }
  }

  const auto entries = s.actions();
  // At least 1, so that the remainders below do not divide by zero on a page without entries.
  const std::size_t n = std::max<std::size_t>(entries.size(), 1);
  const std::size_t before = s.selection;
  // Adding n - 1 steps back without going below zero in an unsigned type: from entry 0 of 5 the
  // result is 4, and down from 4 gives 0.
  if (fired == pause_menu::Direction::up) s.selection = (s.selection + n - 1) % n;
  if (fired == pause_menu::Direction::down) s.selection = (s.selection + 1) % n;
  // Pulls in a selection left over from a longer list before anything indexes the entries with it.
  s.selection = std::min(s.selection, n - 1);

  // Has three states: no value when nothing was stepped, true when the design changed, false when
  // the part had no further value. The cue at the end of the function depends on it.
  std::optional<bool> stepped;
  const bool sideways = fired == pause_menu::Direction::left || fired == pause_menu::Direction::right;
  if (sideways && s.page.kind == K::Livery && s.selection < entries.size()) {
    if (const auto part = livery_part(entries[s.selection])) {
      stepped = step_livery(s.page.livery, part->first, part->second,
                            fired == pause_menu::Direction::left ? -1 : 1, s.catalogue.liveries);
    }
  }

  // Later input replaces earlier input in the same frame: back overrides confirm, and a press on
  // the selected row overrides both. Only one action is performed.
  std::optional<Action> action;
  if (in.confirm && s.selection < entries.size()) action = entries[s.selection].action;
  const bool back = in.back[0] || in.back[1];
  if (back) {
    // Back goes to the parent page if there is one. A rewards page has none and moves on to the
    // next reward, the event page returns home, and the remaining pages quit the screen.
    if (auto up = s.parent(s.page)) {
      action = Action::open(*up);
    } else if (s.page.kind == K::Rewards) {
      action = Action::of(A::NextReward);
    } else if (s.page.kind == K::Event) {
      action = Action::open(Page::of(K::Home));
    } else {
      action = Action::of(A::Quit);
    }
  }
  // A first press on a row selects it, a second one on the selected row takes its entry.
  const std::size_t first = first_row(s.selection, entries.size());
  for (const std::size_t row : in.pressed_rows) {
    const std::size_t at = first + row;
    // Rows below the end of a short list exist on the panel but carry no entry, so a press there
    // does nothing.
    if (row >= row_count || at >= entries.size()) continue;
    if (at == s.selection) action = entries[at].action;
    s.selection = at;
  }

  // The confirmation flag is read before act, since act can change the page; the pair tells sounds
  // whether an overlay opened or closed.
  const auto perform = [&](const Action& a) {
    const bool confirm_before = confirmation(s.page);
    act(s, a, fade);
    // A step queued on the fade by the action means the screen is going away, and the guard at the
    // top stops the following frames.
    if (fade.next) state.leaving = true;
    // A new page starts at its first entry; an action that keeps the page keeps the selection
    // where the page still has it.
    s.selection = std::min(s.selection, std::max<std::size_t>(s.actions().size(), 1) - 1);
    sounds(s.cues, back, &a, false, confirm_before, confirmation(s.page), sink);
  };
  if (action) {
    // A copy, not a reference, because act replaces s.page. The kinds are compared and not the
    // indexes, so moving from one rewards page to the next keeps the selection.
    const Page shown = s.page;
    perform(*action);
    if (s.page.kind != shown.kind) s.selection = 0;
    // Ends the frame, so the player's action and one of the automation do not run together, and
    // the cue for a livery step is not added to the action's own.
    return;
  }
  if (automation.kind != Automation::Kind::none) {
    // Counts only frames without an action by the player, and such an action does not set it back;
    // the interval runs on from where it stood.
    state.auto_clock += in.dt;
    if (state.auto_clock >= auto_interval) {
      state.auto_clock = 0.0f;
      const Page shown = s.page;
      perform(automatic(s));
      if (s.page.kind != shown.kind) s.selection = 0;
    }
    return;
  }
  // A step that changed nothing plays the dead-end cue, so the end of a list can be heard.
  if (stepped) s.cues.push_back(Cue{*stepped ? CueKind::item : CueKind::dead_end, 0});
  // The page kind has not changed on this path, so both flags are the same and no overlay cue is
  // added.
  sounds(s.cues, back, nullptr, s.selection != before, confirmation(s.page), confirmation(s.page), sink);
}

// Reads the number behind the last underscore: "gt_two_12" gives 12 and "gt_+7" gives 7, while
// "gt_", "gt_1a" and a name without an underscore give nothing.
std::optional<std::uint32_t> livery_index(std::string_view name) noexcept {
  const auto at = name.rfind('_');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tail = name.substr(at + 1);
  if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
  if (tail.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value cannot outgrow 64 bits however long the tail is.
    // 4294967295 is accepted and 4294967296 is not.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

quor_engine::SystemFn spawn_system() {
  // The flag lives in the closure and the function is mutable, so a second run of the system adds
  // no second camera or panel.
  return [done = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    if (done) return {};
    done = true;
    const auto camera = world.spawn_with(
        quor_engine::camera::Camera{}, ViewerCamera{},
        quor_engine::render::view::Projection{quor_engine::render::view::Orthographic{}},
        quor_engine::render::view::ClearColour{ui::Colour::srgb(0.055f, 0.07f, 0.095f).linear});
    // The panel is spawned with the camera just made, so the camera has to exist first.
    menus::spawn_panel<Screen>(world, camera, panel_style());
    return {};
  };
}

quor_engine::SystemFn update_system() {
  // Kept in the closure and so carried from frame to frame; without that the message cursor would
  // start over and a held row would count as a new press each frame.
  struct Locals {
    UpdateState state;
    quor_engine::ecs::MessageCursor keys;
    std::array<Interaction, row_count> last{};  // each row's interaction of the last frame
    Automation automation = career_screen::automation();
  };
  return quor_engine::with_resources([l = Locals{}](quor_engine::ecs::World& world, Screen& s,
                                                     const input::Actions& actions, transition::Fade& fade,
                                                     const Lookup&, const pause_menu::Labels&) mutable {
    // Stays 0 without the time resource; held directions and the automation then do not advance.
    float dt = 0.0f;
    if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
      dt = static_cast<float>(quor_engine::time::seconds(real->delta));
    }
    Inputs in = inputs_of(actions, dt);
    // The cursor remembers how far the messages were read, so each key press reaches update_frame
    // once.
    world.messages<KeyboardInput>().read(l.keys, [&](const KeyboardInput& key) { in.keys.push_back(key); });
    for (const auto e : world.query<const RowText>().entities()) {
      const std::size_t row = world.get<RowText>(e)->index;
      // Guards the fixed array of last interactions, which has one place for each row of the
      // panel.
      if (row >= row_count) continue;
      const auto* now = world.get<Interaction>(e);
      const Interaction current = now != nullptr ? *now : Interaction::none;
      // Only the change to pressed counts. Holding the button over a row would otherwise select it
      // in one frame and take its entry in the next.
      if (current == Interaction::pressed && l.last[row] != Interaction::pressed) in.pressed_rows.push_back(row);
      l.last[row] = current;
    }
    update_frame(s, l.state, in, fade, l.automation, sink_of(world));
  });
}

// The closure keeps the view shown last and hands it to show_panel together with the new one.
quor_engine::SystemFn present_system() {
  return quor_engine::with_resources(
      [last = std::optional<menus::PanelView>{}](quor_engine::ecs::World& world, const Screen& s) mutable {
        menus::show_panel<Screen>(world, last, view(s));
      });
}

quor_engine::SystemFn livery_carousel_system() {
  // The diagnostics switch is read once, when the system is made, so changing it later has no
  // effect on a running screen. With it set the carousel is left alone but the panel is still laid
  // out.
  return quor_engine::with_resources([off = settings::diagnostics().livery_carousel_off](quor_engine::ecs::World& world,
                                                                                      const Screen& s) {
    const bool livery = s.page.kind == K::Livery;
    if (auto* shown = world.resource_mut<livery_carousel::Shown>(); shown != nullptr && !off) {
      std::optional<livery_carousel::View> view;
      // Off the designer the carousel shows nothing: a view left behind would stay over the
      // pages that follow it.
      if (livery) view = carousel_view(s);
      // Assigned only when it differs, so an unchanged view is not rewritten each frame.
      if (shown->view != view) shown->view = std::move(view);
    }
    // The placing node and the panel are laid out on each run in both directions, so leaving the
    // designer restores the centred, wide form without remembering the previous page.
    for (const auto e : world.query<const PanelPlace>().entities()) {
      ui::Node node = *world.get<ui::Node>(e);
      node.justify = livery ? ui::Align::end : ui::Align::centre;
      node.align = livery ? ui::Align::start : ui::Align::centre;
      node.padding = livery ? ui::Edges{ui::Val{}, ui::Val::percent(livery_offset_percent),
                                        ui::Val::percent(livery_offset_percent), ui::Val{}}
                            : ui::Edges{};
      menus::put(world, e, node);
    }
    const auto style = panel_style();
    for (const auto e : world.query<const Panel>().entities()) {
      ui::Node node = *world.get<ui::Node>(e);
      node.width = ui::Val::px(livery ? style.width : wide_width);
      node.padding = ui::Edges::px(livery ? style.padding : wide_padding);
      node.row_gap = ui::Val::px(livery ? style.gap : wide_gap);
      menus::put(world, e, node);
    }
  });
}

// Builds the routes by track model id. Folder and file keep their case and only the route is
// lowered: "alps", "pass" and "Route_A" give "tracks/alps/pass/route_a". A row lacking one of the
// four columns is skipped, and of two rows with the same id the later one stays.
std::map<std::int32_t, std::string> track_model_map(const quor_formats::database::Database& database) {
  std::map<std::int32_t, std::string> out;
  const auto* table = database.table("track_model");
  if (table == nullptr) return out;
  for (const auto values : table->rows) {
    const quor_formats::database::Row row(*table, values);
    const auto id = row.int_("id");
    const auto folder = row.text("folder_string");
    const auto file = row.text("file_string");
    const auto route = row.text("route_string");
    if (!id || !folder || !file || !route) continue;
    out[*id] = "tracks/" + std::string(*folder) + "/" + std::string(*file) + "/" + quor_base::ascii::lower(*route);
  }
  return out;
}

// The steps are ordered by what they need: settings give the root, the root gives labels, database
// and catalogue, and the career is loaded before the event file is read. Failures up to the input
// maps return before the window is configured.
Result<std::unique_ptr<quor_engine::App>> screen_app(const std::vector<std::string>& args) {
  // 1-2: the settings, and the installation: the last "--game-root" handed on, else the settings'.
  QUOR_TRY(const settings::Settings loaded, settings::load(args));
  QUOR_TRY(const auto root, game_root_of(args, loaded.root));
  quor_base::trace::line("game_root path=" + root.string());

  // 3-6: the labels, the database with its track models, the catalogue.
  pause_menu::Labels labels = pause_menu::Labels::load(root);
  QUOR_TRY(const auto database, quor_tools::read_database_named(root));
  auto track_models = track_model_map(database);
  QUOR_TRY(auto catalogue, quor_tools::career::data::Catalogue::load(root));

  // 7-8: the data folder, and the saved career or a new one.
  const std::filesystem::path data = settings::data_dir();
  // The overload with an error code does not throw, so the failure comes back as a result with the
  // folder's name in it. An existing folder is no error.
  std::error_code error;
  std::filesystem::create_directories(data, error);
  if (error) return fail("cannot create the data directory " + data.string() + ": " + error.message());
  const std::filesystem::path save_path = data / "career.save";
  quor_tools::career::state::Career career;
  bool seeded = false;
  if (std::filesystem::is_regular_file(save_path, error)) {
    auto read = quor_tools::career::save::load(save_path);
    // A save that does not load stops the start. Going on with a new career would replace the
    // player's file at the next store.
    if (!read) return fail("career save: " + read.error().text());
    career = std::move(*read);
  } else {
    // Compared as an optional, so an unset variable is simply unequal and needs no test of its
    // own.
    if (quor_base::env::var("QUOR_CAREER_SEED") == std::optional<std::string>("season")) {
      // The catalogue has no table of the first season's events: the season starts empty.
      seed_season(SeasonSeed{}, career, seeded);
    }
    // A new career is stored at once, so a folder that cannot be written to is noticed here and
    // not after the first race.
    if (auto stored = quor_tools::career::save::store(save_path, career); !stored) {
      return fail("career save: " + stored.error().text());
    }
    quor_base::trace::line("drive_career version=1 event=new_career team_founded=" +
                           std::string(career.team_founded ? "true" : "false") + " money=" + plain(career.money));
  }
  // 9-10: the leaderboards, and the event under way.
  career.ensure_leaderboards(catalogue);
  std::optional<InProgress> event;
  // An event file that cannot be read is no event under way; one that reads wrong stops the screen.
  if (auto text = quor_base::file::read_text(data / std::string(event_file), event_limit)) {
    QUOR_TRY(event, InProgress::read(*text));
  }

  // 11-12: the screen, its pages collected and its landing page.
  Screen s;
  s.catalogue = std::move(catalogue);
  s.career = std::move(career);
  s.data_dir = data;
  s.settings = loaded;
  s.event = std::move(event);
  s.season_seeded = seeded;
  s.labels = pause_menu::Labels::load(root);
  // Reads s.catalogue because the local catalogue has been moved from above.
  for (const auto& [id, vehicle] : s.catalogue.vehicles) s.stems[id] = vehicle.file;
  // A copy, since the map itself is moved into the Lookup resource further down.
  s.routes = track_models;
  // The result of the last race has to be taken in first: it can change the event and the season
  // stage that landing decides by, and the career that the offers are drawn from. An error here
  // ends the start.
  QUOR_TRY(s.collect());
  s.page = s.landing(s.page);
  s.refresh_offers();

  // 13: the career as it opens.
  std::string offers;
  for (const std::int32_t id : s.offers) {
    // An offer is named by its team, as the offers page lists it.
    std::string name = plain(id);
    if (const auto found = s.catalogue.driver_offers.find(id); found != s.catalogue.driver_offers.end()) {
      if (const auto team = s.catalogue.team_names.find(found->second.team_id); team != s.catalogue.team_names.end()) {
        name = s.text(team->second, team->second);
      }
    }
    if (!offers.empty()) offers += ",";
    offers += name;
  }
  quor_base::trace::line("drive_career version=1 event=open money=" + plain(s.career.money) +
                         " reputation=" + quor_base::text::list(s.career.reputation) +
                         " licences=" + plain(s.career.licences(s.catalogue)) +
                         " season=" + plain(s.career.season_number) + " offers=" + offers);

  // 14: the input.
  QUOR_TRY(const input::Settings input_settings, input::Settings::parse(loaded.input));
  QUOR_TRY(auto input_maps, input::load(root, input_settings, false));
  // Has to come before the window set-up, where the actions are moved out of input_maps.
  quor_base::trace::line(input::menu_input_line(input_settings, input_maps.pad_preset));

  // 15-16: the window, its plug-ins, the resources and the systems. The front end's interface
  // sounds are not built: the cues are dropped. The livery page shows the part being chosen on
  // the livery carousel.
  auto app = std::make_unique<quor_engine::App>();
  run_configuration::Windowed run;
  run.title = "Quor Verrimond - Career";
  run.width = 1280;
  run.height = 800;
  // Without a setting the window keeps the default present mode of run_configuration.
  if (loaded.present_mode) {
    run.present_mode = static_cast<std::uint64_t>(render_scale::window_mode(*loaded.present_mode));
  }
  run.audio_off = quor_base::env::var("QUOR_AUDIO") == std::optional<std::string>("off");
  run.interactive = true;
  run_configuration::windowed(*app, run);
  run_configuration::renderer(*app, texture_upload::render_creation());
  ui_font::install(*app);
  // Reads the label while labels is still whole; it is moved into the world below.
  transition::install(*app, std::string(labels.get("loading")), true);
  transition::borders(*app);
  frame_pacing::install_window_shots(*app);
  input::install(*app, std::move(input_maps.actions));
  std::vector<std::string> pattern_names;
  // The pattern files are copied in catalogue order, and before s is moved into the world, after
  // which its catalogue can no longer be read here.
  for (const auto& pattern : s.catalogue.liveries.patterns) pattern_names.push_back(pattern.file);
  livery_carousel::install(*app, root, std::move(pattern_names));
  app->world().insert_resource(std::move(s));
  app->world().insert_resource(Lookup{root, std::move(track_models)});
  app->world().insert_resource(std::move(labels));
  app->add_system_fn(quor_engine::Stage::startup, "quor_app::career_screen::spawn", spawn_system());
  // The labels passed to after fix the order within a stage: update changes the page, present
  // shows that page, and the carousel lays it out. Without them a page could appear a frame late
  // or in the previous page's layout.
  app->add_system_fn(quor_engine::Stage::update, std::string(update_label), update_system());
  app->add_system_fn(quor_engine::Stage::update, std::string(present_label), present_system())
      .after(std::string(update_label));
  app->add_system_fn(quor_engine::Stage::update, std::string(livery_carousel_label), livery_carousel_system())
      .after(std::string(present_label));
  return app;
}

Result<> screen(const std::vector<std::string>& args) {
  QUOR_TRY(auto app, screen_app(args));
  const std::uint8_t code = app->run();
  // The application is released by hand because std::exit below does not destroy local objects.
  app.reset();
  if (code != 0) {
    // Flushes the open output streams, so trace lines written through them are not lost when a
    // non-zero code ends the process. A zero code returns to the caller.
    std::fflush(nullptr);
    std::exit(code);
  }
  return {};
}

}  // namespace quor_app::career_screen
