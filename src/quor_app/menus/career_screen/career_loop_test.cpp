#include <gtest/gtest.h>

#include <filesystem>

#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/career/save.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
using A = cs::Action::Kind;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The trace line that starts with `head`, whole; empty when there is none.
std::string line_of(const std::string& out, std::string_view head) {
  const std::size_t at = out.rfind("\n" + std::string(head), std::string::npos);
  const std::size_t start = out.starts_with(head) ? 0 : at == std::string::npos ? std::string::npos : at + 1;
  if (start == std::string::npos) return {};
  return out.substr(start, out.find('\n', start) - start);
}

// The number after " {key}=" in a trace record; 0 without one.
std::int64_t field(const std::string& record, std::string_view key) {
  const std::string head = " " + std::string(key) + "=";
  const std::size_t at = record.find(head);
  if (at == std::string::npos) return 0;
  return std::stoll(record.substr(at + head.size()));
}

// The career loop on the real program without a window: a career screen enters the sample's
// event of two races and writes the race file; the sample race runs headless as the race child
// and writes its result on its way back; a career screen started afresh collects it.
class CareerLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = dir_.path() / "sample";
    const auto installed = quor_app::test::run_process(QUOR_SAMPLE_INSTALL_EXE, {sample_.string()}, {}, folders());
    ASSERT_EQ(installed.status, 0) << installed.err;
    data_ = dir_.folder("data");
    user_ = "[private]\nbody_contacts = " + (sample_ / "private" / "cd01.bin").string() + "\n";
    dir_.write("data/settings.ini", user_);
    auto catalogue = data::Catalogue::load(sample_);
    ASSERT_TRUE(catalogue) << catalogue.error();
    catalogue_ = std::move(*catalogue);
  }
  quor_app::test::Folders folders() { return {dir_.folder("work"), dir_.folder("home"), std::nullopt, dir_.path()}; }

  // A career screen as the program starts it: the saved career and the event under way from
  // the data directory.
  cs::Screen screen() {
    cs::Screen s;
    s.catalogue = catalogue_;
    s.data_dir = data_;
    EXPECT_TRUE(s.settings.apply(user_, data_));
    s.stems = {{1, "lac"}};
    s.routes = {{1, "tracks/europe/donington/route_0"}};
    if (auto loaded = quor_tools::career::save::load(data_ / "career.save")) s.career = std::move(*loaded);
    if (std::filesystem::exists(data_ / "career-event.txt")) {
      s.event = quor_base::must(cs::InProgress::read(quor_app::test::slurp(data_ / "career-event.txt")));
    }
    s.refresh_offers();
    return s;
  }
  quor_app::test::Outcome race() {
    return quor_app::test::run_process(
        QUOR_APP_EXE,
        {"--game-root", sample_.string(), "--data-dir", data_.string(), "--settings",
         (data_ / "career-race.ini").string(), "--from-menu", "--career-result", (data_ / "career-race.result").string(),
         "--headless", "--drive-ticks", "40000"},
        {{"QUOR_AUTOPILOT", "1"}}, folders());
  }
  std::string collect(cs::Screen& s) {
    testing::internal::CaptureStdout();
    const auto collected = s.collect();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(collected) << collected.error();
    return out;
  }

  quor_fixtures::TempDir dir_;
  std::filesystem::path sample_;
  std::filesystem::path data_;
  std::string user_;
  data::Catalogue catalogue_;
};

TEST_F(CareerLoop, TwoRacesOfTheSampleEventIntoTheCareer) {
  {
    // A founded team enters the event and goes to its first race.
    cs::Screen s = screen();
    s.career.team_founded = true;
    s.career.team_name = "Ace";
    s.career.cars = {{0.0, catalogue_.initial_vehicle_id, 0, {}}};
    s.refresh_offers();
    quor_app::transition::Fade fade;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s.save());
    cs::act(s, cs::Action::with_text(A::EnterEvent, "lac", 0), fade);
    const auto go = s.go();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(go) << go.error() << " " << s.message;
  }
  const auto first = race();
  ASSERT_EQ(first.status, 21) << first.err;
  ASSERT_TRUE(contains(first.out, "\ndrive_career version=1 event=race_result position=")) << first.out;

  {
    cs::Screen s = screen();
    const std::string out = collect(s);
    EXPECT_TRUE(out.starts_with("drive_career version=1 event=race_added event_id=1 race=1 position=")) << out;
    EXPECT_EQ(s.page, cs::Page::of(cs::Page::Kind::Event));
    const std::string event = quor_app::test::slurp(data_ / "career-event.txt");
    const std::size_t result = event.find("\nresult ");
    ASSERT_NE(result, std::string::npos) << event;
    EXPECT_EQ(event.find("\nresult ", result + 1), std::string::npos) << event;  // one race run
    EXPECT_TRUE(contains(event.substr(result, event.find('\n', result + 1) - result), " p:")) << event;
    EXPECT_FALSE(std::filesystem::exists(data_ / "career-race.result"));
    testing::internal::CaptureStdout();
    const auto go = s.go();
    const std::string went = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(go) << go.error();
    EXPECT_TRUE(contains(went, " race=2 route=tracks/europe/donington/route_0 laps=1 ")) << went;
  }
  const auto second = race();
  ASSERT_EQ(second.status, 21) << second.err;

  cs::Screen s = screen();
  const std::int64_t before = s.career.money;
  const std::string out = collect(s);
  EXPECT_TRUE(out.starts_with("drive_career version=1 event=race_added event_id=1 race=2 position=")) << out;
  const std::string paid = line_of(out, "drive_career version=1 event=paid ");
  ASSERT_FALSE(paid.empty()) << out;
  const auto saved = quor_base::must(quor_tools::career::save::load(data_ / "career.save"));
  // The saved career holds the event's money and reputation, as the record gives them.
  std::int64_t total = 0;
  for (const char* amount : {"prize", "team_mate", "team_win", "flashback", "sponsors"}) total += field(paid, amount);
  EXPECT_EQ(saved.money, before + total);
  EXPECT_EQ(saved.total_reputation(), field(paid, "reputation"));
  EXPECT_GT(saved.total_reputation(), 0);  // at least the reputation pot's minimum
  EXPECT_TRUE(contains(paid, " money=" + std::to_string(saved.money) + " ")) << paid;
  EXPECT_TRUE(paid.ends_with(" total_reputation=" + std::to_string(saved.total_reputation()))) << paid;
  for (const char* gone : {"career-event.txt", "career-race.ini", "career-race.result"}) {
    EXPECT_FALSE(std::filesystem::exists(data_ / gone)) << gone;
  }
  EXPECT_EQ(s.page.kind, cs::Page::Kind::Rewards);
}

}  // namespace
