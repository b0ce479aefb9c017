/*
 * Exercises the career screen without a window, from a single frame of input up to the systems
 * running over an ECS world. `sample_screen` builds a screen from an in-memory database, and the
 * `CareerScreenUpdate` fixture feeds hand-made `Inputs` to `update_frame`, then checks the page,
 * the selection and the cues caught by `Recorder`. The update state and the fade carry over from
 * frame to frame, and a running fade or a screen that is leaving ignores input, so tests that quit
 * reset both before going on. Standard output is captured around steps that print. The system
 * tests spawn the panel, apply the queued commands and then run `present` before
 * `livery_carousel`.
 */
#include "quor_app/menus/career_screen/screen_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/menus/career_screen/livery.hpp"
#include "quor_app/osd/livery_carousel/live.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_career.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
namespace fx = quor_fixtures::database;
namespace ui = quor_engine::ui::node;
using K = cs::Page::Kind;
using A = cs::Action::Kind;
using CueKind = quor_tools::hud_audio::Kind;
using quor_engine::input::KeyboardInput;
using quor_engine::input::KeyCode;

// The screen over the sample's catalogue and language table, for a career whose team is founded
// and owns the starting car; it opens on `Home`.
cs::Screen sample_screen(const std::filesystem::path& dir) {
  std::vector<fx::Table> tables;
  quor_fixtures::sample_install::add_career_tables(tables);
  // Schema and data are written from the same tables and read back through the real reader, so the
  // catalogue below comes from parsed bytes and not from hand-filled fields.
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  cs::Screen s;
  s.catalogue = quor_base::must(data::Catalogue::from_database(quor_base::must(std::move(database))));
  s.labels.table = quor_formats::language::Language{};
  // Titles and entry labels are looked up in this table by identifier. The tests that find entries
  // by their label or compare titles depend on these texts.
  for (const auto& e : quor_fixtures::sample_install::career_texts()) s.labels.table->texts[e.identifier] = e.text;
  s.career.team_founded = true;
  s.career.team_name = "Ace";
  // One owned car, the catalogue's initial vehicle, goes with the founded team.
  s.career.cars = {{0.0, s.catalogue.initial_vehicle_id, 0, {}}};
  s.stems = {{1, "lac"}};
  s.routes = {{1, "tracks/europe/donington/route_0"}};
  // Only the path is stored, so the caller's directory has to outlive the screen.
  s.data_dir = dir;
  // The offers follow from the catalogue and the career, so this comes after both are filled. A
  // test that changes either afterwards has to call it again.
  s.refresh_offers();
  s.page = cs::Page::of(K::Home);
  return s;
}

// A sink whose cues the test reads back.
struct Recorder {
  // The sending end, handed to `update_frame` or `sounds`; what goes in here comes out of
  // `receiver`.
  quor_app::hud_sound::HudSink sink;
  quor_engine::audio::channel::Receiver<quor_tools::hud_audio::Cue> receiver;

  static Recorder make() {
    // The channel is unbounded, so a frame can send all its cues on this thread before anything
    // reads them.
    auto [sender, receiver] = quor_engine::audio::channel::unbounded<quor_tools::hud_audio::Cue>();
    return Recorder{{sender, nullptr}, std::move(receiver)};
  }
  // Drains the channel: each call returns just the cues sent since the previous call, in order.
  // Calling it and dropping the result therefore clears the record for the next check.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    while (auto cue = receiver.try_receive()) out.push_back(cue->name());
    return out;
  }
};

// One frame with the down direction held (index 1 of `held`) and nothing else pressed.
cs::Inputs held_down(float dt) {
  cs::Inputs in;
  in.held[1] = true;
  in.dt = dt;
  return in;
}

// Keeps one screen with its update state, fade and cue recorder across several frames. The helpers
// each run exactly one frame with a default automation. Their frames have a `dt` of 0, so a press
// moves no clock forward.
class CareerScreenUpdate : public ::testing::Test {
 protected:
  void frame(const cs::Inputs& in) { cs::update_frame(s, state, in, fade, {}, &recorder.sink); }
  void press_confirm() {
    cs::Inputs in;
    in.confirm = true;
    frame(in);
  }
  void press_back() {
    cs::Inputs in;
    in.back[0] = true;
    frame(in);
  }
  void type(std::vector<KeyboardInput> keys) {
    cs::Inputs in;
    in.keys = std::move(keys);
    frame(in);
  }
  // Moves the selection to the entry labelled `label` and takes it.
  void take(std::string_view label) {
    // The entries are read afresh from the current page, so the label has to belong to the page
    // that is open at the time of the call.
    const auto entries = s.actions();
    const auto found = std::ranges::find(entries, label, &cs::Entry::label);
    // A failed assertion here returns from `take` alone; the calling test runs on and fails again
    // at its own checks.
    ASSERT_NE(found, entries.end()) << label << " on " << cs::page_name(s.page);
    s.selection = static_cast<std::size_t>(found - entries.begin());
    press_confirm();
  }

  // Declared before `s`, because members are initialised in declaration order and `s` needs the
  // directory's path.
  quor_fixtures::TempDir dir;
  cs::Screen s = sample_screen(dir.path());
  // Holds `leaving` and the automatic clock between frames. Once `leaving` is set, later frames do
  // nothing until the state is replaced.
  cs::UpdateState state;
  quor_app::transition::Fade fade;
  Recorder recorder = Recorder::make();
};

TEST_F(CareerScreenUpdate, HoldingADirectionRepeatsAfterItsDelay) {
  // Selection 3, set further down, has to be a real entry, since a selection past the entries is
  // wrapped back inside first.
  ASSERT_GE(s.actions().size(), 5u);
  std::vector<int> moves;  // the frames, of 0.01 s each, that moved
  // A hundred frames of 0.01 s make one second of holding down.
  for (int i = 0; i < 100; ++i) {
    const std::size_t before = s.selection;
    frame(held_down(0.01f));
    const auto cues = recorder.names();
    if (s.selection != before) {
      moves.push_back(i);
      // Draining the recorder in each frame ties one cue to one move: a repeat that moved without
      // a sound, or sounded twice, fails at its own frame number.
      EXPECT_EQ(cues, std::vector<std::string>{"UDLR_move"}) << i;
    } else {
      EXPECT_TRUE(cues.empty()) << i;
    }
  }
  // The first move comes at once, the second 35 frames later (0.35 s), and the rest every 15
  // frames (0.15 s): 35, 50, 65, 80, 95.
  EXPECT_EQ(moves, (std::vector<int>{0, 35, 50, 65, 80, 95}));

  // A new direction fires at once; letting go and pressing again does too.
  s.selection = 3;
  const std::size_t at = s.selection;
  cs::Inputs up;
  up.held[0] = true;
  up.dt = 0.01f;
  // Down last repeated at frame 95 and its next repeat is not due yet. The change to up has to
  // ignore that wait.
  frame(up);
  EXPECT_EQ(s.selection, at - 1);
  // A frame with nothing held ends the hold. Without it the second `up` frame would count as the
  // same hold and wait 0.35 s.
  frame(cs::Inputs{});
  frame(up);
  EXPECT_EQ(s.selection, at - 2);
}

TEST_F(CareerScreenUpdate, TypingATeamName) {
  struct Case {
    const char* name;
    std::vector<KeyboardInput> keys;
    std::string start;
    std::string typed;
  };
  // The key code says nothing here, so what is typed can come only from the message's text.
  const auto key = [](std::string text) { return KeyboardInput{KeyCode::Unidentified, true, std::move(text)}; };
  // Backspace carries no text and is recognised by its key code.
  const KeyboardInput backspace{KeyCode::Backspace, true};
  // Filtering works on characters, not on whole messages: "a!", "_b/" and a tab leave "ab". The
  // space rule looks at the name so far, so " " is dropped from an empty name but kept after "A".
  // The limit is 20 characters: 19 plus "u" fits, and the "v" after it is dropped.
  const Case cases[] = {
      {"a leading space is dropped", {key(" "), key("A"), key(" "), key("b")}, "", "A b"},
      {"a letter beyond ASCII is dropped", {key("x"), key("\xC3\xA9"), key("y")}, "", "xy"},
      {"the 21st character is dropped", {key("u"), key("v")}, std::string(19, 'a'), std::string(19, 'a') + "u"},
      {"Backspace on an empty name does nothing", {backspace}, "", ""},
      {"Backspace takes the last character", {backspace, key("z")}, "ab", "az"},
      {"the marks a name may hold are kept", {key("A-b.&'1 x")}, "", "A-b.&'1 x"},
      {"other marks are dropped", {key("a!"), key("_b/"), key("\t")}, "", "ab"},
      {"a release types nothing", {KeyboardInput{KeyCode::A, false, "a"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page with the case's starting text keeps one case's typing out of the next.
    s.page = cs::Page::team_name(c.start);
    type(c.keys);
    EXPECT_EQ(s.page.name, c.typed);
  }
  // Another page reads no typing.
  s.page = cs::Page::of(K::Home);
  // The whole page is compared, so a letter that slipped into the page's name field would show up
  // too.
  type({key("q")});
  EXPECT_EQ(s.page, cs::Page::of(K::Home));
}

TEST_F(CareerScreenUpdate, BackLeadsUpOrOutByThePage) {
  struct Case {
    const char* name;
    cs::Page page;
    K after;
    bool quits;
  };
  const Case cases[] = {
      {"home quits", cs::Page::of(K::Home), K::Home, true},
      {"the rankings of a season's end quit", cs::Page::rankings(cs::Board::Drivers, 0, true), K::Rankings, true},
      {"the event under way opens home", cs::Page::of(K::Event), K::Home, false},
      {"a page with a parent opens it", cs::Page::of(K::Regions), K::Home, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quor_app::transition::Fade idle;
    fade = idle;
    // The quitting cases set `leaving`, which would make the next case's frame do nothing.
    state = {};
    s.page = c.page;
    testing::internal::CaptureStdout();
    press_back();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.page.kind, c.after);
    EXPECT_EQ(state.leaving, c.quits);
    // Leaving is also announced on standard output, and the pages that merely open another one
    // must not print it.
    EXPECT_EQ(out.find("event=quit") != std::string::npos, c.quits) << out;
    // Quitting and going up sound the same: one "back" cue either way.
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"back"});
  }
  // On the report pages back turns the page.
  fade = {};
  state = {};
  // Two report pages, opened at the first. Back goes forward to index 1 here and does not open a
  // parent page.
  s.page = cs::Page::rewards_page({{"One", {}}, {"Two", {}}}, 0);
  testing::internal::CaptureStdout();
  press_back();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.page.kind, K::Rewards);
  EXPECT_EQ(s.page.index, 1u);
}

TEST_F(CareerScreenUpdate, AFirstPressSelectsARowAndASecondTakesIt) {
  cs::Inputs press;
  press.pressed_rows = {2};
  // The selection starts at 0, so the press on row 2 only moves it there and sounds like a move by
  // keys.
  frame(press);
  EXPECT_EQ(s.selection, 2u);
  EXPECT_EQ(s.page, cs::Page::of(K::Home));
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"UDLR_move"});
  testing::internal::CaptureStdout();
  // The same input as before now finds row 2 already selected, so it takes the entry. The page
  // that opens starts with its selection at 0.
  frame(press);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.page, cs::Page::of(K::Team));
  EXPECT_EQ(s.selection, 0u);
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"select"});
  // A row past the page's entries takes nothing.
  press.pressed_rows = {17};
  // 17 is the last of the 18 rows, and the team page has fewer entries than that, so neither the
  // page nor the selection changes.
  frame(press);
  EXPECT_EQ(s.page, cs::Page::of(K::Team));
  EXPECT_EQ(s.selection, 0u);
}

TEST_F(CareerScreenUpdate, NothingWhileTheFadeRunsOrAfterLeaving) {
  // Starts a fade, so it is not idle during the next two frames. Neither the held direction nor
  // back may get through, although back on `Home` would otherwise quit.
  fade.play(false, "fade_in", "test", 0.0f);
  frame(held_down(0.01f));
  press_back();
  EXPECT_EQ(s.selection, 0u);
  EXPECT_EQ(s.page, cs::Page::of(K::Home));

  fade = {};
  testing::internal::CaptureStdout();
  press_back();  // quits: the screen leaves
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(state.leaving);
  // With the fade out of the way, `leaving` is the only thing left that can stop the frames below.
  fade = {};  // even with the fade idle again
  (void)recorder.names();
  frame(held_down(0.01f));
  press_confirm();
  EXPECT_EQ(s.selection, 0u);
  EXPECT_TRUE(recorder.names().empty());
}

TEST_F(CareerScreenUpdate, ASelectionPastTheEntriesComesBackInside) {
  s.page = cs::Page::with_index(K::OfferDetails, 0);  // Accept and Back
  // Assigning the page directly leaves the selection as it was, so it can lie past the entries
  // until the next frame brings it back.
  s.selection = 7;
  frame(held_down(0.01f));
  EXPECT_EQ(s.selection, 0u);  // (7 + 1) mod 2
}

TEST_F(CareerScreenUpdate, SteppingALiveryPart) {
  // `first` gives the design made of the first choices, so the base colour has nothing to its
  // left.
  s.page = cs::Page::livery_page(quor_tools::career::state::TeamLivery::first(s.catalogue.liveries).value());
  const auto entries = s.actions();
  // The base colour's row.
  const auto colour = std::ranges::find_if(entries, [](const cs::Entry& e) {
    // Index 1 is the colour part and `other` tells its colours apart, 0 being the base colour.
    return e.action.kind == A::StepLivery && e.action.index == 1 && e.action.other == 0;
  });
  ASSERT_NE(colour, entries.end());
  s.selection = static_cast<std::size_t>(colour - entries.begin());
  cs::Inputs left;
  left.held[2] = true;
  frame(left);  // at the first colour already
  // Stepping before the first value does not wrap round to the last one; it leaves the design
  // alone and sounds "dead_end".
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"dead_end"});
  frame(cs::Inputs{});
  cs::Inputs right;
  right.held[3] = true;
  const auto before = s.page.livery;
  frame(right);
  // Whether a step to the right exists depends on the sample's colours. With a single colour this
  // side is a dead end as well.
  const bool more = s.catalogue.liveries.colours.size() > 1;
  EXPECT_EQ(s.page.livery != before, more);
  EXPECT_EQ(recorder.names(), std::vector<std::string>{more ? "item_discrete" : "dead_end"});
}

// Into the sponsor's removal and back out of it, and into the Le Mans skip and out by its "No".
TEST_F(CareerScreenUpdate, CuesOfAFrameInOrder) {
  testing::internal::CaptureStdout();
  s.page = cs::Page::of(K::Sponsors);
  take("Major sponsor");
  take("Remove");
  EXPECT_EQ(s.page.kind, K::SponsorClear);
  press_back();
  EXPECT_EQ(s.page.kind, K::SponsorSlot);
  // Set directly and not through a frame, so this change of page adds no cue of its own.
  s.page = cs::Page::of(K::LeMans);
  take("Skip Le Mans 24hr");
  EXPECT_EQ(s.page.kind, K::ConfirmSkipLeMans);
  take("No");
  EXPECT_EQ(s.page.kind, K::LeMans);
  s.page = cs::Page::of(K::TeamMate);
  take("Next");
  (void)testing::internal::GetCapturedStdout();
  // Read once at the end, so the order across all six frames is checked. The cue of the action
  // comes first and the overlay's second: taking "Remove" gives "select" then "overlay_on", and
  // back gives "back" then "overlay_off".
  EXPECT_EQ(recorder.names(), (std::vector<std::string>{"select", "select", "overlay_on", "back", "overlay_off",
                                                        "select", "overlay_on", "select", "overlay_off",
                                                        "item_discrete"}));
}

// Under the career automation Home leads to what can be raced: the events, else the driver
// offers of a career without a team, else nothing is left but to leave. One choice every 3 s.
TEST(CareerScreenAutomation, HomeLeadsToWhatCanBeRaced) {
  quor_fixtures::TempDir dir;
  const cs::Automation season{cs::Automation::Kind::season, 0};
  // The first case has both events and driver offers, which shows that a founded team's events
  // come first. With neither, the page stays `Home` and the screen leaves.
  const struct Case {
    const char* name;
    bool founded;
    bool offers;
    cs::Page after;
    bool leaving;
  } cases[] = {
      {"own events", true, true, cs::Page::of(K::Regions), false},
      {"drives only", false, true, cs::Page::of(K::DriverOffers), false},
      {"nothing", false, false, cs::Page::of(K::Home), true},
  };
  for (const Case& c : cases) {
    cs::Screen s = sample_screen(dir.path());
    s.career.team_founded = c.founded;
    // The catalogue has to lose its driver offers before `refresh_offers` runs, or the screen
    // would still list them.
    if (!c.offers) s.catalogue.driver_offers.clear();
    s.refresh_offers();
    cs::UpdateState state;
    quor_app::transition::Fade fade;
    cs::Inputs in;
    in.dt = 2.9f;
    testing::internal::CaptureStdout();
    cs::update_frame(s, state, in, fade, season, nullptr);
    EXPECT_EQ(s.page, cs::Page::of(K::Home)) << c.name << ": before 3 s";
    // The clock in `state` already holds 2.9 s. Another 0.1 s brings it to 3 s, and reaching that
    // is enough for the choice to be made.
    in.dt = 0.1f;
    cs::update_frame(s, state, in, fade, season, nullptr);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.page, c.after) << c.name;
    EXPECT_EQ(state.leaving, c.leaving) << c.name;
  }
}

TEST(CareerScreenSounds, EachOutcomeGivesItsCues) {
  struct Case {
    const char* name;
    std::optional<cs::Action> action;
    bool back;
    bool moved;
    bool before;
    bool after;
    std::vector<std::string> cues;
  };
  // The kind of action decides before the `back` flag does: `NextMate` sounds "item_discrete" even
  // with `back` set. The overlay cues depend on the change between before and after, so staying in
  // a confirmation adds none.
  const Case cases[] = {
      {"a moved selection", std::nullopt, false, true, false, false, {"UDLR_move"}},
      {"nothing", std::nullopt, false, false, false, false, {}},
      {"an entry taken", cs::Action::open(cs::Page::of(K::Team)), false, false, false, false, {"select"}},
      {"back", cs::Action::open(cs::Page::of(K::Home)), true, false, false, false, {"back"}},
      {"a stepped livery", cs::Action::with(A::StepLivery, 0), false, false, false, false, {"item_discrete"}},
      {"the next team mate", cs::Action::of(A::NextMate), true, false, false, false, {"item_discrete"}},
      {"the filter", cs::Action::of(A::CycleMateFilter), false, false, false, false, {"item_discrete"}},
      {"randomised", cs::Action::of(A::RandomiseLivery), false, false, false, false, {"randomize"}},
      {"into a confirmation", cs::Action::open(cs::Page::of(K::SponsorClear)), false, false, false, true,
       {"select", "overlay_on"}},
      {"out of one", cs::Action::of(A::RefuseLeMans), true, false, true, false, {"back", "overlay_off"}},
      {"staying in one", cs::Action::of(A::ClearSponsor), false, false, true, true, {"select"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder = Recorder::make();
    // One cue is already waiting, as when an earlier step of the frame has queued it.
    std::vector<quor_tools::hud_audio::Cue> queue{{CueKind::dead_end, 0}};
    // A null action pointer means that no entry was taken in this frame.
    cs::sounds(queue, c.back, c.action ? &*c.action : nullptr, c.moved, c.before, c.after, &recorder.sink);
    std::vector<std::string> expected{"dead_end"};  // what was queued goes first
    expected.insert(expected.end(), c.cues.begin(), c.cues.end());
    EXPECT_EQ(recorder.names(), expected);
    EXPECT_TRUE(queue.empty());
  }
  // Without a sink the cues are dropped.
  std::vector<quor_tools::hud_audio::Cue> queue;
  // A move is passed so that there is a cue to drop; the queue has to end up empty even though
  // nothing receives it.
  cs::sounds(queue, false, nullptr, true, false, false, nullptr);
  EXPECT_TRUE(queue.empty());
}

TEST(CareerScreenView, TheSelectionIsMarkedAndScrolledIntoView) {
  quor_fixtures::TempDir dir;
  cs::Screen s = sample_screen(dir.path());
  s.selection = 1;
  const auto v = cs::view(s);
  EXPECT_EQ(v.title, "Quor World");
  // The page fits the 18 rows, so there is one row for each entry and row numbers equal entry
  // numbers.
  ASSERT_EQ(v.rows.size(), s.actions().size());
  EXPECT_EQ(quor_app::menus::row_text(v.rows[0]), "   " + s.actions()[0].label);
  EXPECT_EQ(quor_app::menus::row_text(v.rows[1]), "> " + s.actions()[1].label);
  EXPECT_EQ(quor_app::menus::row_colour(v.rows[1]), ui::Colour::srgb(1.0f, 0.78f, 0.2f));
  EXPECT_EQ(quor_app::menus::row_colour(v.rows[0]), ui::Colour::white());
  EXPECT_EQ(v.help, cs::footer_text);

  // A page longer than the rows scrolls to keep the selection on the last row.
  struct Case {
    std::size_t selection, entries, first;
  };
  // With 18 rows, a selection up to 17 needs no scrolling, and 18 gives 18 - 17 = 1. The last
  // entry, 29 of 30, gives 12, so rows show entries 12 to 29. A selection past the end, 40 of 30,
  // also stops at 12 and leaves no empty rows.
  for (const Case c : {Case{0, 30, 0}, Case{17, 30, 0}, Case{18, 30, 1}, Case{29, 30, 12}, Case{5, 10, 0},
                       Case{40, 30, 12}}) {
    EXPECT_EQ(cs::first_row(c.selection, c.entries), c.first) << c.selection << " of " << c.entries;
  }
}

TEST(CareerScreenView, TitlesByPage) {
  quor_fixtures::TempDir dir;
  cs::Screen s = sample_screen(dir.path());
  struct Case {
    cs::Page page;
    std::string title;
  };
  // An index with no event or report behind it (99, or 3 in an empty list) gives an empty title
  // and no failure. A report page takes its title from its own contents.
  const Case cases[] = {
      {cs::Page::of(K::Regions), "Race Events"},
      {cs::Page::events(data::Region::Japan), "Japan"},
      {cs::Page::events(data::Region::LeMans), "Le Mans"},
      {cs::Page::with_index(K::Details, 99), ""},
      {cs::Page::of(K::Event), "Event"},
      {cs::Page::rewards_page({{"Race Report", {}}}, 0), "Race Report"},
      {cs::Page::rewards_page({}, 3), ""},
      {cs::Page::rankings(cs::Board::Teams, 0, false), "Team Rankings"},
      {cs::Page::of(K::SponsorSwap), "Sponsors"},
      {cs::Page::team_name(""), "Team Name"},
      {cs::Page::livery_page({}), "Team Branding"},
  };
  for (const Case& c : cases) {
    s.page = c.page;
    EXPECT_EQ(cs::title(s), c.title) << cs::page_name(c.page);
  }
}

// The systems over a world without a window: the first frame writes the panel, an unchanged one
// writes nothing, and the panel's measures follow the page.
TEST(CareerScreenSystems, PresentWritesOnlyOnChangeAndThePanelMakesRoomForTheLivery) {
  quor_fixtures::TempDir dir;
  quor_engine::ecs::World world;
  world.insert_resource(sample_screen(dir.path()));
  auto spawn = cs::spawn_system();
  auto present = cs::present_system();
  auto carousel = cs::livery_carousel_system();
  world.begin_system(0);
  ASSERT_TRUE(spawn(world));
  // Takes effect before `present` runs, so that the spawned panel entities exist for it to write
  // to.
  world.apply_commands();
  ASSERT_TRUE(present(world));
  ASSERT_TRUE(carousel(world));
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const auto e : world.query<const cs::RowText>().entities()) {
      const auto* node = world.get<ui::Node>(e);
      // A row without a use stays in the world but is not displayed as `flex`, so only the rows on
      // show are collected.
      if (node->display == ui::Display::flex) out.push_back(world.get<quor_engine::ui::text::Text>(e)->text);
    }
    return out;
  };
  // All 18 rows exist from the start, whatever the page; showing fewer entries hides rows and does
  // not remove them.
  EXPECT_EQ(world.query<const cs::RowText>().entities().size(), cs::row_count);
  EXPECT_EQ(texts().size(), world.resource<cs::Screen>()->actions().size());
  EXPECT_EQ(texts().front().substr(0, 2), "> ");
  const auto panel = world.query<const cs::Panel>().entities().front();
  EXPECT_EQ(world.get<ui::Node>(panel)->width, ui::Val::px(1140.0f));
  EXPECT_EQ(world.get<ui::Node>(panel)->padding, ui::Edges::px(12.0f));
  EXPECT_EQ(world.get<ui::Node>(panel)->row_gap, ui::Val::px(2.0f));
  EXPECT_EQ(world.get<ui::Node>(panel)->max_width, ui::Val::percent(94.0f));

  // An unchanged frame writes no component of the panel's entities.
  const auto tick = world.begin_system(0);
  ASSERT_TRUE(present(world));
  ASSERT_TRUE(carousel(world));
  // Moves the comparison back to just before the unchanged frame, so `is_changed` reports what
  // that frame wrote and not the spawning or the first `present`.
  world.begin_system(tick - 1);
  std::size_t written = 0;
  for (const auto e : world.query<const ui::Node>().entities()) {
    written += world.is_changed<ui::Node>(e) + world.is_changed<quor_engine::ui::text::Text>(e) +
               world.is_changed<quor_engine::ui::text::TextColour>(e) + world.is_changed<ui::Visibility>(e);
  }
  EXPECT_EQ(written, 0u);

  // The livery page: the panel narrows and moves aside; back on another page it widens again.
  auto* s = world.resource_mut<cs::Screen>();
  s->page = cs::Page::livery_page({});
  // Keeps the selection inside the livery page's eight entries.
  s->selection = 0;
  ASSERT_TRUE(present(world));
  ASSERT_TRUE(carousel(world));
  EXPECT_EQ(world.get<ui::Node>(panel)->width, ui::Val::px(900.0f));
  EXPECT_EQ(world.get<ui::Node>(panel)->padding, ui::Edges::px(24.0f));
  EXPECT_EQ(world.get<ui::Node>(panel)->row_gap, ui::Val::px(6.0f));
  const auto place = world.query<const cs::PanelPlace>().entities().front();
  // Here the panel goes to the end of one axis and the start of the other, away from the centre it
  // takes on other pages.
  EXPECT_EQ(world.get<ui::Node>(place)->justify, ui::Align::end);
  EXPECT_EQ(world.get<ui::Node>(place)->align, ui::Align::start);
  EXPECT_EQ(texts().size(), 8u);  // five parts, randomise, confirm and back
  world.resource_mut<cs::Screen>()->page = cs::Page::of(K::Home);
  ASSERT_TRUE(present(world));
  ASSERT_TRUE(carousel(world));
  EXPECT_EQ(world.get<ui::Node>(panel)->width, ui::Val::px(1140.0f));
  // The placement has to be undone as well as applied, or the panel would stay aside after the
  // livery page is left.
  EXPECT_EQ(world.get<ui::Node>(place)->justify, ui::Align::centre);
}

// The designer's selected row shows its part on the carousel at the design's value; a row that
// steps no part, and any other page, shows nothing.
TEST(CareerScreenSystems, TheDesignersSelectedPartIsShownOnTheCarousel) {
  namespace lc = quor_app::livery_carousel;
  quor_fixtures::TempDir dir;
  quor_engine::ecs::World world;
  cs::Screen screen = sample_screen(dir.path());
  auto design = quor_tools::career::state::TeamLivery::first(screen.catalogue.liveries).value();
  // A copy, because `screen` is moved into the world below while the colours are still needed
  // afterwards.
  const auto colours = screen.catalogue.liveries.colours;
  ASSERT_GE(colours.size(), 2u);
  // The primary colour gets the second choice while the base colour keeps the first, so mixing up
  // the two rows would show a different view.
  design.colours[1] = colours[1].id;
  screen.page = cs::Page::livery_page(design);
  world.insert_resource(std::move(screen));
  // `livery_carousel` writes the view here. The test before this one runs the same system without
  // the resource, so it has to cope with its absence.
  world.insert_resource(lc::Shown{});
  auto carousel = cs::livery_carousel_system();
  // Selects the first entry that `matches` accepts and runs only the carousel system, so the view
  // that follows comes from the screen's page and selection alone.
  const auto select = [&](auto matches) {
    auto* s = world.resource_mut<cs::Screen>();
    const auto entries = s->actions();
    const auto found = std::ranges::find_if(entries, matches);
    ASSERT_NE(found, entries.end());
    s->selection = static_cast<std::size_t>(found - entries.begin());
    ASSERT_TRUE(carousel(world));
  };
  // Refers to the catalogue inside the world's screen, since the local `screen` has been moved
  // from.
  const auto& choices = world.resource<cs::Screen>()->catalogue.liveries;
  struct Case {
    std::string label;
    std::size_t part;
    std::size_t colour;
    std::optional<lc::View> expected;
  };
  const std::vector<Case> cases{
      {"the primary colour", 1, 1, lc::View::of(lc::Kind::Colour, choices, colours[1].id)},
      {"the base colour", 1, 0, lc::View::of(lc::Kind::Colour, choices, colours[0].id)},
      {"the pattern", 0, 0, lc::View::of(lc::Kind::Pattern, choices, design.pattern)},
      {"the number", 2, 0, lc::View::of(lc::Kind::Number, choices, design.number)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    select([&](const cs::Entry& e) {
      // `other` is compared for the colour part alone; pattern and number are found by their part.
      return e.action.kind == A::StepLivery && e.action.index == c.part && (c.part != 1 || e.action.other == c.colour);
    });
    EXPECT_EQ(world.resource<lc::Shown>()->view, c.expected);
  }
  // The primary colour's list stands at its second entry, where the design's value is.
  EXPECT_EQ(lc::View::of(lc::Kind::Colour, choices, colours[1].id).index, 1u);
  select([](const cs::Entry& e) { return e.action.kind == A::ConfirmLivery; });
  EXPECT_FALSE(world.resource<lc::Shown>()->view);
  select([](const cs::Entry& e) { return e.action.kind == A::StepLivery && e.action.index == 0; });
  // The view is back before the page changes, so the empty view at the end can come only from
  // leaving the livery page.
  EXPECT_TRUE(world.resource<lc::Shown>()->view);
  // The selection still has the number of a livery part's row, so the carousel system has to look
  // at the page and not just at the selection.
  world.resource_mut<cs::Screen>()->page = cs::Page::of(K::Home);
  ASSERT_TRUE(carousel(world));
  EXPECT_FALSE(world.resource<lc::Shown>()->view);
}

TEST(LiveryIndex, TheNumberAfterTheLastUnderscore) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> index;
  };
  // "a_b_12" counts from the last underscore, and one bad character as in "0x" rejects the whole
  // tail. 4294967295 is the largest 32-bit value; one more gives none and does not wrap to 0.
  const Case cases[] = {
      {"lac_07", 7},      {"a_b_12", 12}, {"lac_+3", 3},       {"lac_", std::nullopt}, {"lac_+", std::nullopt},
      {"lac_0x", std::nullopt}, {"lac_-1", std::nullopt}, {"lac", std::nullopt}, {"lac_4294967295", 4294967295u},
      {"lac_4294967296", std::nullopt}, {"_0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cs::livery_index(c.name), c.index) << c.name;
}

}  // namespace
