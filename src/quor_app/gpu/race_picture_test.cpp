// A race on screen: the program renders the sample's race offline and the picture is compared
// with a reviewed golden, natively and through the CPU decode of the block-compressed textures.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

extern char** environ;

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program in `work` (whose local/ is the data folder), with no QUOR_ variables but
// those given.
Outcome run(const std::filesystem::path& work, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("QUOR_", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
    environment.push_back(entry);
  }
  environment.push_back("HOME=" + (work / "home").string());
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{QUOR_APP_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto out_path = work / "stdout";
  const auto err_path = work / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
    ::execve(QUOR_APP_EXE, argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

std::optional<quor_engine::image::Image> picture(const std::filesystem::path& path) {
  const std::string bytes = slurp(path);
  auto png = quor_engine::render::png::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!png) return std::nullopt;
  quor_engine::image::Image image;
  image.width = png->width;
  image.height = png->height;
  image.data = std::move(png->rgba);
  return image;
}

// The sample's race, two opponents, 120 ticks, drawn at 320 x 200 on the fixed step, so that
// every run draws the same frame.
struct RaceRender {
  quor_fixtures::TempDir dir;
  std::filesystem::path sample = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  Outcome render(const std::map<std::string, std::string>& env) {
    std::filesystem::create_directories(work / "local");
    std::filesystem::remove(work / "local" / "race.png");
    return run(work,
               {"--game-root", sample.string(), "--render", "local/race.png", "--resolution", "320x200", "--drive",
                "--drive-ticks", "120", "--opponents", "2", "--render-fixed-step", "--body-contacts",
                (sample / "private" / "cd01.bin").string()},
               env);
  }
};

TEST(RacePicture, TheSampleRaceIsDrawnAsTheReviewedGoldenAndTheCpuDecodeAgreesWithIt) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));

  const Outcome native = r.render({});
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_THAT(native.out, HasSubstr("\ntexture upload: gpu_bc=true gpu_etc2=false path=bc\n"));
  EXPECT_THAT(native.out, HasSubstr("\nrenderer adapter="));
  EXPECT_THAT(native.out, HasSubstr("\nsaved local/race.png\ntexture upload summary: path=bc images="));
  // Each step passed is named once.
  const std::string passed = "the tyre smoke (tyre_smoke) is not built yet; the run goes on without it\n";
  const auto first = native.err.find(passed);
  ASSERT_NE(first, std::string::npos) << native.err;
  EXPECT_EQ(native.err.find(passed, first + 1), std::string::npos);
  const auto drawn = picture(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  ASSERT_EQ(drawn->width, 320u);
  ASSERT_EQ(drawn->height, 200u);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const Outcome decoded = r.render({{"QUOR_TEXTURE_FALLBACK", "rgba8"}});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_THAT(decoded.out,
              HasSubstr("\ntexture upload: gpu_bc=false gpu_etc2=false path=rgba8-cpu-decode (forced by texture_fallback)\n"));
  EXPECT_THAT(decoded.out, HasSubstr("\ntexture upload summary: path=rgba8 images="));
  const auto cpu = picture(r.work / "local" / "race.png");
  ASSERT_TRUE(cpu.has_value());
  ASSERT_EQ(cpu->data.size(), drawn->data.size());
  int worst = 0;
  for (std::size_t i = 0; i < cpu->data.size(); ++i) worst = std::max(worst, std::abs(cpu->data[i] - drawn->data[i]));
  EXPECT_LE(worst, 1) << "the CPU decode differs from the native upload";
}

}  // namespace
