/*
 * Exercises the settings savers at two levels: first the text rewriters on plain strings, then
 * whole saves on real files in a temporary folder. The fixtures build on `SaveVideo`, which
 * supplies the folder and a raw reader, so that expectations can compare exact text, blank lines
 * and line ends included. Several refusals check both the error text and that the old bytes are
 * still there. The last part turns to the file system: unusual things at the path, the size bound,
 * links and modes, and two processes saving at once.
 */
#include "quor_app/settings/writers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quor_app/menus/front_end/video.hpp"
#include "quor_app/menus/pause_menu/options.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::settings {
namespace {

namespace fs = std::filesystem;

// What follows the value, four blanks and the comment, is copied from the raw line, while the part
// before it is rebuilt as `key = value`, so the odd blanks around `=` go. CRLF becomes LF on
// untouched lines too, because lines are split without their `\r` and joined with `\n`.
TEST(SettingsWriters, ChangedValueKeepsSpacingAndComment) {
  const std::string text = "[osd]\r\n# counter\r\nfps   =  off    # shown top left\r\ndials = on\r\n[video]\r\n";
  EXPECT_EQ(with_keys(text, "osd", {{"fps", "on"}}),
            "[osd]\n# counter\nfps = on    # shown top left\ndials = on\n[video]\n");
}

// Keys compare in lower case, so `MUSIC = 30` is a second `music` and is dropped once the first
// has taken 90. `effects` comes without a value, which drops its line and adds nothing later.
TEST(SettingsWriters, DuplicatesKeepTheFirstAndAbsentValuesRemove) {
  const std::string text = "[sound]\nmusic = 10\neffects = 20\nMUSIC = 30\n\n[osd]\nfps = on\n";
  EXPECT_EQ(with_keys(text, "sound", {{"music", "90"}, {"effects", std::nullopt}}),
            "[sound]\nmusic = 90\n\n[osd]\nfps = on\n");
}

// Each header of the section and each non-blank line kept in it moves the insertion point. The
// second [sound] therefore wins over the first, and the point stays after `# volumes`, ahead of
// the two blank lines. New keys keep the order in which they were given.
TEST(SettingsWriters, NewKeysGoAfterTheLastNonBlankLineOfTheLastRun) {
  const std::string text = "[sound]\nmusic = 1\n\n[osd]\nfps = on\n[sound]\n# volumes\n\n\n[game]\n";
  EXPECT_EQ(with_keys(text, "sound", {{"speech", "4"}, {"effects", "5"}}),
            "[sound]\nmusic = 1\n\n[osd]\nfps = on\n[sound]\n# volumes\nspeech = 4\neffects = 5\n\n\n[game]\n");
  // The last line has no line feed, but gets one before the new section starts. Only keys with a
  // value reach that section, so `bonnet_fov` leaves no trace.
  EXPECT_EQ(with_keys("[osd]\nfps = on", "camera", {{"chase_fov", "5"}, {"bonnet_fov", std::nullopt}}),
            "[osd]\nfps = on\n[camera]\nchase_fov = 5\n");
  // Removing a key from an absent section must not create an empty one.
  EXPECT_EQ(with_keys("[osd]\n", "camera", {{"bonnet_fov", std::nullopt}}), "[osd]\n");
}

TEST(SettingsWriters, ItemLinesLoseOnlyTheRemovedItems) {
  // `abs = off` must go as one item despite the blanks around its `=`. The line is rebuilt from
  // what is left with single blanks, so the comma goes as well.
  const std::string text = "[assists]\ntcs=on, abs = off  launch=on # mine\n\n[input]\ndevice=pad\n";
  EXPECT_EQ(with_items(text, "assists", {"tcs", "abs"}, "tcs=off"),
            "[assists]\nlaunch=on # mine\ntcs=off\n\n[input]\ndevice=pad\n");
  // A line that loses all its items still keeps its comment, on a line of its own. `abs=on` has no
  // comment, so nothing remains of it.
  EXPECT_EQ(with_items("[assists]\ntcs=on # old\nabs=on\n", "assists", {"tcs", "abs"}, "tcs=off"),
            "[assists]\n# old\ntcs=off\n");
  // Lines before the first header belong to [assists]: no header is added for them.
  EXPECT_EQ(with_items("tcs=on gearbox=manual\n\n[osd]\nfps = on\n", "assists", {"gearbox"}, "gearbox=automatic"),
            "tcs=on\ngearbox=automatic\n\n[osd]\nfps = on\n");
  EXPECT_EQ(with_items("[osd]\nfps = on\n", "input", {"steering_deadzone"}, "steering_deadzone=0.05"),
            "[osd]\nfps = on\n[input]\nsteering_deadzone=0.05\n");
}

// `dir_` is only a path inside the temporary folder: it does not exist until a test or a save
// creates it, which the missing-file case relies on.
class SaveVideo : public testing::Test {
 protected:
  // Gives the bytes as stored, and an empty text when the file cannot be opened.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Must stay above `dir_`, whose initialiser reads it: members are initialised in the order of
  // their declaration.
  quor_fixtures::TempDir temp_;
  const fs::path dir_ = temp_.path() / "data";
};

TEST_F(SaveVideo, IntoAMissingFileCreatesItsSections) {
  // Neither `data` nor `nested` exists yet, so the save has to create both folders.
  const fs::path path = dir_ / "nested" / "settings.ini";
  front_end::Video video;
  video.fps_counter = true;
  // 0 is written as `original`. It is set here because the default offset is 10, as the expected
  // text of the next test shows.
  video.cockpit_fov = 0;
  ASSERT_TRUE(save_video(path, video));
  EXPECT_EQ(read(path),
            "[osd]\nfps = on\n[video]\nrender_height = auto\npresent_mode = fifo\nrefresh_hz = system\n"
            "render_height_version = 2\nrefresh_hz_version = 1\n[camera]\ncockpit_fov = original\nbonnet_fov = "
            "original\nchase_fov = original\n");
  EXPECT_FALSE(fs::exists(dir_ / "nested" / ".settings.ini.saving"));
}

TEST_F(SaveVideo, EditsInPlaceAndDropsTheByteOrderMark) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  // The leading three bytes are the UTF-8 byte-order mark. `# mine` stands before any header, so
  // none of the edited sections holds it and it passes through. `frame_latency` changes where it
  // stands, and the missing [video] keys follow it.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF# mine\n[osd]\nfps = off # counter\n[video]\nframe_latency = 2\n";
  front_end::Video video;
  video.render_height = render_scale::RenderHeight{render_scale::RenderHeight::Kind::lines, 900};
  video.frame_latency = 3;
  ASSERT_TRUE(save_video(path, video));
  EXPECT_EQ(read(path),
            "# mine\n[osd]\nfps = off # counter\n[video]\nframe_latency = 3\nrender_height = 900\npresent_mode = "
            "fifo\nrefresh_hz = system\nrender_height_version = 2\nrefresh_hz_version = 1\n[camera]\ncockpit_fov = "
            "10\nbonnet_fov = original\nchase_fov = original\n");
}

TEST_F(SaveVideo, AFileTheLoaderRefusesStaysUntouched) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  const std::string text = "[osd]\nfps = on\n[route]\nname = x\n";
  std::ofstream(path, std::ios::binary) << text;
  // The rewriters carry [route] over as they found it. The new text is then loaded as a check,
  // fails there, and the save ends before it takes the lock or writes.
  const auto saved = save_video(path, front_end::Video{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "line 3: unknown settings section [route]");
  EXPECT_EQ(read(path), text);
}

TEST_F(SaveVideo, ValuesThatDoNotReadBackAreNotWritten) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  std::ofstream(path, std::ios::binary) << "[camera]\n";
  front_end::Video video;
  video.chase_fov = 60;  // outside what the loader accepts
  const auto saved = save_video(path, video);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "line 4: `chase_fov`: a FOV offset is `original` or whole degrees -20..+40");
  EXPECT_EQ(read(path), "[camera]\n");
}

TEST_F(SaveVideo, AnInterruptedSaveLeavesTheOldFileWhole) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  std::ofstream(path, std::ios::binary) << "[osd]\nfps = on\n";
  // A save that dies after writing its temporary file: the left-over never replaces the file,
  // and the next save removes it.
  std::ofstream(dir_ / ".settings.ini.saving", std::ios::binary) << "[osd]\nfps = garbage";
  EXPECT_EQ(read(path), "[osd]\nfps = on\n");
  ASSERT_TRUE(save_video(path, front_end::Video{}));
  // The first 16 characters are the header line (6) and the `fps` line (10); the sections added
  // after them do not matter here.
  EXPECT_EQ(read(path).substr(0, 16), "[osd]\nfps = off\n");
  EXPECT_FALSE(fs::exists(dir_ / ".settings.ini.saving"));
}

TEST_F(SaveVideo, AFolderInTheWayFailsWithTheSystemText) {
  fs::create_directories(dir_);
  // A regular file stands where a folder is needed. That is a different error from "not found",
  // the only one that lets a save start from an empty text.
  std::ofstream(dir_ / "file", std::ios::binary) << "x";
  const auto saved = save_video(dir_ / "file" / "settings.ini", front_end::Video{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (dir_ / "file" / "settings.ini").string() + ": Not a directory");
}

}  // namespace
}  // namespace quor_app::settings

namespace quor_app::settings {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SaveOptions : public SaveVideo {};

TEST_F(SaveOptions, WithControlsAppendsTheMissingSections) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  // The first `music` takes the new value and the second is dropped; `effects` and `speech` then
  // follow in the same section.
  std::ofstream(path, std::ios::binary) << "[sound]\nmusic = 10\nmusic = 20\n";
  pause_menu::Options options;
  options.music = 80;
  options.mph = true;
  options.linearity = 55;
  // Percentages are stored as fractions: 5 becomes 0.05, 100 becomes 1, and the linearity of 55
  // becomes 0.55. The other two pairs keep their defaults and come out as 0 and 1.
  options.tunes[0] = {5, 100};
  ASSERT_TRUE(save_options(path, options, true));
  EXPECT_EQ(read(path),
            "[sound]\nmusic = 80\neffects = 100\nspeech = 100\n[osd]\nlap_timer = on\nposition = on\nminimap = on\n"
            "dials = on\nspeed_units = mph\n[input]\nsteering_deadzone=0.05 steering_saturation=1 "
            "accelerate_deadzone=0 accelerate_saturation=1 brake_deadzone=0 brake_saturation=1\n[assists]\n"
            "linearity=0.55\n");
}

TEST_F(SaveOptions, ABadInputSectionStopsTheSave) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  const std::string text = "[input]\ndevice=mouse\n";
  std::ofstream(path, std::ios::binary) << text;
  // Without `controls` the save writes nothing to [input], but its check still parses that section
  // to compare the options. A bad `device` there thus stops even a save of volumes.
  const auto saved = save_options(path, pause_menu::Options{}, false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "input device needs auto, keyboard, pad or wheel");
  EXPECT_EQ(read(path), text);
}

TEST_F(SaveOptions, DriverAidsKeepUnrelatedItemsAndComments) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  // `abs` is one of the names removed for the braking choice, so `abs=on` gives way to
  // `braking=on`. `damage` is not on that list and stays, together with the comment of its line.
  std::ofstream(path, std::ios::binary) << "[assists]\ntcs=on, abs=on damage=normal # my aids\n\n[osd]\nfps = on\n";
  quor_tools::source_vehicle::assists::Assists aids;
  aids.traction.percent = 25;
  aids.stability = false;
  aids.manual_gearbox = true;
  ASSERT_TRUE(save_driver_aids(path, aids));
  EXPECT_EQ(read(path),
            "[assists]\ndamage=normal # my aids\ntcs=25 stability=off braking=on gearbox=manual\n\n[osd]\nfps = on\n");
}

TEST_F(SaveOptions, DriverAidsBeforeTheFirstHeaderNeedNoHeader) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  // `response` belongs to the steering options, not to the driver aids, so it outlives this save;
  // `save_options` with `controls` would remove it.
  std::ofstream(path, std::ios::binary) << "gearbox=manual response=0.2\n\n[osd]\nfps = on\n";
  ASSERT_TRUE(save_driver_aids(path, quor_tools::source_vehicle::assists::Assists{}));
  EXPECT_EQ(read(path), "response=0.2\ntcs=on stability=on braking=on gearbox=automatic\n\n[osd]\nfps = on\n");
}

}  // namespace
}  // namespace quor_app::settings

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "quor_fixtures/core/hostile_files.hpp"

namespace quor_app::settings {
namespace {

namespace hostile = quor_fixtures::hostile;

// For tests that need the file read through the real loader besides its raw text.
class SafeSave : public SaveVideo {
 protected:
  // A loaded copy of the file, as the next start would read it.
  Settings loaded(const fs::path& path) {
    Settings settings;
    const auto applied = settings.apply(read(path), dir_);
    // Has to be EXPECT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns `Settings`.
    EXPECT_TRUE(applied) << applied.error();
    return settings;
  }
};

// Every hostile thing in the place of "settings.ini" fails the save at once, with the path and
// the reason, and is left as it was; only nothing there starts an empty file.
TEST_F(SafeSave, HostileFilesInPlaceOfTheFileAreRefused) {
  for (const hostile::Kind kind : hostile::all) {
    // A fresh folder for each kind, so that nothing planted before is in the way.
    quor_fixtures::TempDir temp;
    const fs::path path = temp.path() / "settings.ini";
    hostile::plant(path, kind, max_file_size + 1);
    const auto saved = save_video(path, front_end::Video{});
    ASSERT_FALSE(saved) << hostile::name(kind);
    const std::string expected = kind == hostile::Kind::oversized
                                     ? "settings file " + path.string() + " exceeds 64 KiB"
                                     : path.string() + ": " + hostile::reason(kind);
    EXPECT_EQ(saved.error(), expected) << hostile::name(kind);
    // `symlink_status` does not follow links, so a link must still show as a link. Had a save
    // replaced the FIFO or a link, a regular file would show instead.
    EXPECT_EQ(fs::symlink_status(path).type(), kind == hostile::Kind::fifo     ? fs::file_type::fifo
                                               : kind == hostile::Kind::folder ? fs::file_type::directory
                                               : kind == hostile::Kind::oversized ? fs::file_type::regular
                                                                                  : fs::file_type::symlink)
        << hostile::name(kind);
  }
}

// The loader refuses files above 64 KiB: a file already that large is not cut to fit, and a save
// that would make it larger than that leaves the old file whole.
TEST_F(SafeSave, TheLoadersSizeBoundHoldsForWhatIsSaved) {
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  const std::string head = "[video]\n";
  // Makes a text of exactly `total` bytes. The 3 stands for `# ` and the final line feed: for 100
  // bytes that is 8 of header, 2, 89 times `x`, and 1.
  const auto filler = [&](std::size_t total) { return head + "# " + std::string(total - head.size() - 3, 'x') + "\n"; };
  // How much the save adds to such a file.
  std::ofstream(path, std::ios::binary) << filler(100);
  ASSERT_TRUE(save_video(path, front_end::Video{}));
  // The filler is a single comment line that is copied unchanged, so a save adds the same number
  // of bytes whatever its length. Measured once at 100 bytes, the number holds near the bound.
  const std::size_t added = fs::file_size(path) - 100;

  // The result is exactly 64 KiB: saved.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << filler(max_file_size - added);
  ASSERT_TRUE(save_video(path, front_end::Video{}));
  EXPECT_EQ(fs::file_size(path), max_file_size);

  // One byte more: refused, the old file kept.
  const std::string old = filler(max_file_size - added + 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
  const auto over = save_video(path, front_end::Video{});
  ASSERT_FALSE(over);
  // "Would exceed" speaks of the rebuilt text; "exceeds", further down, of a file that was too
  // large when it was read.
  EXPECT_EQ(over.error(), "settings file " + path.string() + " would exceed 64 KiB");
  EXPECT_EQ(read(path), old);

  // A file the loader already refuses: refused too, never cut.
  const std::string large = filler(98'043);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << large;
  const auto cut = save_video(path, front_end::Video{});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "settings file " + path.string() + " exceeds 64 KiB");
  EXPECT_EQ(read(path), large);
}

TEST_F(SafeSave, KeepsTheModeAndFollowsALinkToTheFile) {
  const fs::path real = temp_.write("elsewhere/mine.ini", "[osd]\nfps = on\n");
  // A mode that a new file would not usually get, so that the check below can tell kept
  // permissions from default ones.
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  fs::create_directories(dir_);
  const fs::path path = dir_ / "settings.ini";
  fs::create_symlink(real, path);
  ASSERT_TRUE(save_video(path, front_end::Video{}));
  // A rename onto `path` itself would have put a regular file in place of the link.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read(real).substr(0, 16), "[osd]\nfps = off\n");
  struct stat info{};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The mask drops the file type bits that `st_mode` also holds.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Runs `saves` in a child process; its exit status tells whether every save succeeded.
template <class Saves>
pid_t in_child(Saves saves) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child must end here through `_exit`. Returning would run the rest of the test a second
    // time, and a plain `exit` would run handlers and flush buffers inherited from the parent.
    const std::string failure = saves();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    ::_exit(failure.empty() ? 0 : 1);
  }
  // Only the parent gets here. A failed fork gives -1, which the caller has to check before it
  // waits.
  return pid;
}

// Two processes saving different sections of one file 1,000 times each, at once: every save
// sees the other's last one, so the file ends with the last values of both, loads, and holds no
// torn or mixed text.
TEST_F(SafeSave, TwoProcessesSavingAThousandTimesAtOnce) {
  // Memory-backed when the system has it: each save flushes the file and its folder.
  std::error_code error;
  // With `error` passed, a folder that cannot be examined gives false instead of an exception.
  const bool shm = fs::is_directory("/dev/shm", error);
  quor_fixtures::TempDir temp(shm ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path path = temp.path() / "settings.ini";
  constexpr int kSaves = 1000;
  constexpr std::uint8_t levels[4] = {0, 25, 50, 100};

  // No file exists yet, so the two children also compete to create it. Failures travel as text and
  // exit status, because a gtest failure recorded in a child never reaches the parent.
  const pid_t options = in_child([&]() -> std::string {
    pause_menu::Options o;
    for (int i = 0; i < kSaves; ++i) {
      o.music = static_cast<std::uint8_t>(i % 101);
      o.effects = static_cast<std::uint8_t>((i * 7) % 101);
      if (auto saved = save_options(path, o, false); !saved) return "options save " + std::to_string(i) + ": " + saved.error();
    }
    return "";
  });
  // This child edits only [assists] and the other only [sound] and [osd]. A save built on an
  // outdated text would therefore bring back old values of the other child.
  const pid_t aids = in_child([&]() -> std::string {
    quor_tools::source_vehicle::assists::Assists a;
    for (int i = 0; i < kSaves; ++i) {
      a.traction.percent = levels[i % 4];
      a.stability = i % 2 == 1;
      if (auto saved = save_driver_aids(path, a); !saved) return "aids save " + std::to_string(i) + ": " + saved.error();
    }
    return "";
  });
  ASSERT_GT(options, 0);
  ASSERT_GT(aids, 0);
  // Both writers must have ended before the file is read below.
  for (const pid_t pid : {options, aids}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here too, since `WIFEXITED` is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const Settings settings = loaded(path);
  // The last round is i = 999: music is 999 % 101 = 90, effects 6993 % 101 = 24, the traction
  // level has index 3 and is 100, and stability is on because 999 is odd.
  EXPECT_EQ(settings.music, std::optional<std::uint8_t>((kSaves - 1) % 101));
  EXPECT_EQ(settings.effects, std::optional<std::uint8_t>(((kSaves - 1) * 7) % 101));
  const auto back = quor_tools::source_vehicle::assists::Assists::parse(settings.assists);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->traction.percent, levels[(kSaves - 1) % 4]);
  EXPECT_TRUE(back->stability);
  // One whole save of each kind: each section once, no temporary file left.
  const std::string text = read(path);
  // The first and last match are at the same place only when there is no second one.
  EXPECT_EQ(text.find("[sound]"), text.rfind("[sound]")) << text;
  EXPECT_EQ(text.find("tcs="), text.rfind("tcs=")) << text;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
  // Folder entries come in no fixed order. The exact list also rules out a lock file left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.ini"}));
}

}  // namespace
}  // namespace quor_app::settings
