/*
 * Tests the DDS envelope check, the confined file reads and the whole manifest run against real
 * files in a temporary directory. The envelope tests damage a good image one word at a time, while
 * the manifest tests share a Fixture whose files match its texture map. Error texts and printed
 * records are compared exactly, so rewording a message in the code means changing it here as well.
 */
#include "quor_app/graphics/textures/texture_overrides.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::texture_overrides {
namespace {

namespace fs = std::filesystem;
using quor_fixtures::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The red and blue bytes are equal, so this colour looks the same in either channel order.
const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255};  // B, G, R, A

// Writes v lowest byte first, the order in which validate reads header words. The caller must
// leave four bytes of room at the offset.
void put(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Carries binary bytes in a string, zeros included, since the length comes from the iterators.
std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// The 1 x 1 image is compared with bytes laid out by hand, so the fixture writer is itself checked
// before other tests rely on it. Its size is a 128-byte header plus one 4-byte texel.
TEST(TextureOverrideEnvelope, TheSmallestAndAWideOne) {
  const Bytes one = quor_fixtures::dds::override_envelope(1, 1, magenta);
  ASSERT_EQ(one.size(), 132u);
  // Written out from the envelope's table: the header words, then one B, G, R, A texel.
  Bytes expected(132, 0);
  expected[0] = 'D';
  expected[1] = 'D';
  expected[2] = 'S';
  expected[3] = ' ';
  for (const auto& [at, v] : std::initializer_list<std::pair<std::size_t, std::uint32_t>>{
           {4, 124}, {8, 0x2100F}, {12, 1}, {16, 1}, {20, 4}, {28, 1}, {76, 32}, {80, 0x41}, {88, 32},
           {92, 0x00FF0000}, {96, 0x0000FF00}, {100, 0x000000FF}, {104, 0xFF000000}, {108, 0x401008}}) {
    put(expected, at, v);
  }
  std::copy(magenta.begin(), magenta.end(), expected.begin() + 128);
  EXPECT_EQ(one, expected);
  const auto e = validate(one);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->mips, 1u);

  // The longer side sets the level count: 256 halves eight times to reach 1, which makes nine
  // levels, although 128 gets there sooner.
  const Bytes wide = quor_fixtures::dds::override_envelope(256, 128, magenta);
  const auto w = validate(wide);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(w->width, 256u);
  EXPECT_EQ(w->height, 128u);
  EXPECT_EQ(w->mips, 9u);
}

// Each check with its message, and the order they are made in: a file with two faults gets the
// message of the earlier check.
TEST(TextureOverrideEnvelope, EveryRefusalInItsOrder) {
  // At 4 x 2 the chain has three levels, 4 x 2, 2 x 1 and 1 x 1, holding 32 + 8 + 4 bytes after
  // the header.
  const Bytes good = quor_fixtures::dds::override_envelope(4, 2, magenta);
  // Starts from a fresh copy of the good image each time, so one case's damage never reaches the
  // next.
  const auto with = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> words) {
    Bytes b = good;
    for (const auto& [at, v] : words) put(b, at, v);
    return b;
  };
  Bytes translucent = good;
  // The alpha byte of texel 5 in the largest level; 254 is the smallest possible step away from
  // opaque.
  translucent[128 + 4 * 5 + 3] = 254;
  // One byte too many. The size check must be exact, not merely a minimum.
  Bytes longer = good;
  longer.push_back(255);
  const std::string envelope = "override v1 requires complete opaque BGRA8 mip envelope";
  // Cases with two faults pin the order: a bad magic beats a bad header size, a bad reserved word
  // beats a bad width, and a bad pitch beats a bad mip count. The width of 16384 comes with its
  // matching pitch of 65536, so only the size limit can refuse it. For this image both 2 and 4
  // levels are wrong, one too few and one too many.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 127), "override is not a DDS envelope"},
      {with({{0, 0x20534443}}), "override is not a DDS envelope"},
      {with({{0, 0x20534443}, {4, 0}}), "override is not a DDS envelope"},
      {with({{4, 123}}), envelope},
      {with({{8, 0x1007}}), envelope},
      {with({{24, 1}}), envelope},
      {with({{80, 0x4}}), envelope},
      {with({{84, 0x31545844}}), envelope},
      {with({{92, 0x000000FF}}), envelope},
      {with({{104, 0}}), envelope},
      {with({{108, 0x1000}}), envelope},
      {with({{116, 1}}), envelope},
      {with({{124, 1}, {16, 3}}), envelope},
      {with({{16, 3}}), "invalid override texture dimensions or pitch"},
      {with({{16, 16384}, {20, 65536}}), "invalid override texture dimensions or pitch"},
      {with({{12, 0}}), "invalid override texture dimensions or pitch"},
      {with({{20, 4 * 4 + 1}}), "invalid override texture dimensions or pitch"},
      {with({{20, 17}, {28, 2}}), "invalid override texture dimensions or pitch"},
      {with({{28, 2}}), "override mip chain must be complete"},
      {with({{28, 4}}), "override mip chain must be complete"},
      {longer, "override mip payload size mismatch"},
      {Bytes(good.begin(), good.end() - 4), "override mip payload size mismatch"},
      {translucent, "override v1 is opaque diffuse only"},
  };
  for (const auto& [bytes, message] : cases) {
    const auto refused = validate(bytes);
    ASSERT_FALSE(refused.has_value()) << message;
    EXPECT_EQ(refused.error(), message);
  }
}

// Tries the ways a path can lead out of the directory or name something that is not a regular
// file, then the size bound and a missing file.
TEST(TextureOverrideFiles, ReadsStayInsideTheDirectoryAndTheBound) {
  TempDir dir;
  // read_private expects a canonical directory, and the temporary directory may itself be reached
  // through a link.
  const fs::path inside = fs::canonical(dir.folder("data"));
  dir.write("data/overrides/body.dds", "inside");
  dir.write("secret.dds", "outside");
  fs::create_symlink(dir.path() / "secret.dds", inside / "overrides" / "link.dds");
  fs::create_symlink(inside / "overrides" / "body.dds", inside / "overrides" / "alias.dds");
  // A pipe stands for files that exist in the right place but are not regular. It has no writer,
  // so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((inside / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(read_private(inside / "overrides" / "body.dds", inside, 64).value(), (Bytes{'i', 'n', 's', 'i', 'd', 'e'}));
  // A link that stays inside is read as the file it names.
  EXPECT_EQ(read_private(inside / "overrides" / "alias.dds", inside, 64).value().size(), 6u);
  // In turn: a climb through "..", a link to a file outside, a folder, the pipe and the directory
  // itself.
  for (const fs::path& path : {inside / "overrides" / ".." / ".." / "secret.dds", inside / "overrides" / "link.dds",
                               inside / "overrides", inside / "pipe", inside}) {
    const auto refused = read_private(path, inside, 64);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), containment) << path;
  }
  // The file holds the six bytes of "inside", one more than this bound.
  EXPECT_EQ(read_private(inside / "overrides" / "body.dds", inside, 5).error(), containment);
  // Here the failure comes from making the path canonical, so the system's message is passed on
  // instead of the containment text.
  EXPECT_EQ(read_private(inside / "none.dds", inside, 64).error(), "No such file or directory");
}

// A private directory with a manifest and the files its rows name: sources equal to the
// textures' bytes and 1 x 1 overrides.
struct Fixture {
  // Declared before root, because members are initialised in this order and root is made from dir.
  TempDir dir;
  fs::path root = fs::canonical(dir.folder("data"));
  // These bytes must equal the two source files written by the constructor, or every row would
  // fail the source comparison.
  Textures textures{{"car0/body", Bytes{'s', 'o', 'u', 'r', 'c', 'e'}}, {"car0/wheel", Bytes{'w', 'h', 'e', 'e', 'l'}}};
  std::set<std::string> overridable{"car0/body", "car0/wheel"};

  Fixture() {
    dir.write("data/private/body-source.dds", "source");
    dir.write("data/private/wheel-source.dds", "wheel");
    dir.write("data/private/body.dds", text(quor_fixtures::dds::override_envelope(1, 1, magenta)));
    // Two levels, 2 x 1 and 1 x 1, so the file is 128 + 8 + 4 = 140 bytes long.
    dir.write("data/private/wheel.dds", text(quor_fixtures::dds::override_envelope(2, 1, magenta)));
  }
  // Each call writes to the same path, so a later manifest takes the place of an earlier one.
  fs::path manifest(const std::string& contents) const { return dir.write("data/private/overrides.txt", contents); }
};

const std::string tag(contract);

// The manifest mixes what the parser tolerates: a byte order mark, both line endings, a comment, a
// blank line and spaces around a row.
TEST(TextureOverrideManifest, AppliesEveryRowAndPrintsTheRecords) {
  Fixture f;
  const fs::path manifest =
      f.manifest("\xEF\xBB\xBF" + tag + "\r\n# the car's body\n\n  car0/body\tbody-source.dds\tbody.dds  \r\n"
                                         "car0/wheel\twheel-source.dds\twheel.dds\n");
  // The trace lines go to standard output, so capturing it lets the records be compared in full.
  testing::internal::CaptureStdout();
  const auto applied = apply_with(manifest, f.root, f.textures, f.overridable, tag);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(*applied, (std::set<std::string>{"car0/body", "car0/wheel"}));
  EXPECT_EQ(f.textures.at("car0/body"), quor_fixtures::dds::override_envelope(1, 1, magenta));
  // The records follow manifest order, and the closing line adds the sizes up: 132 + 140 = 272
  // bytes.
  EXPECT_EQ(out,
            "texture_override key=\"car0/body\" source_match=exact-bytes format=BGRA8srgb width=1 height=1 mips=1 "
            "bytes=132 upload=shared contract=QUOR_TEXTURE_OVERRIDES_V1\n"
            "texture_override key=\"car0/wheel\" source_match=exact-bytes format=BGRA8srgb width=2 height=1 mips=2 "
            "bytes=140 upload=shared contract=QUOR_TEXTURE_OVERRIDES_V1\n"
            "texture_overrides active=2 bytes=272 manifest=\"" +
                manifest.string() + "\" Steam_writes=false\n");
}

// Runs each bad manifest against one shared fixture. That works only because a refusal leaves the
// textures alone, which the loop confirms for every case.
TEST(TextureOverrideManifest, EachRefusalWithItsMessageLeavesTheTexturesAsTheyWere) {
  const std::string body = "car0/body\tbody-source.dds\tbody.dds\n";
  std::string sixty_five = tag + "\n";
  std::set<std::string> many;
  Fixture f;
  // One row more than the limit of 64. Each has its own key, a loaded texture and valid files, so
  // nothing but the count can refuse the last one.
  for (int i = 0; i < 65; ++i) {
    const std::string key = "car0/t" + std::to_string(i);
    many.insert(key);
    f.textures[key] = Bytes{'s', 'o', 'u', 'r', 'c', 'e'};
    sixty_five += key + "\tbody-source.dds\tbody.dds\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      {tag + "\n" + body + "car0/bonnet\tbody-source.dds\tbody.dds\n", "duplicate or unbound diffuse override key car0/bonnet"},
      {tag + "\n" + body + body, "duplicate or unbound diffuse override key car0/body"},
      {tag + "\n" + body + "car0/wheel\tbody-source.dds\twheel.dds\n",
       "override source DDS does not exactly match purchased texture car0/wheel"},
      {"QUOR_TEXTURE_OVERRIDES_V2\n" + body, "unknown texture override manifest version"},
      {" " + tag + "\n" + body, "unknown texture override manifest version"},
      {tag + "\n# nothing here\n\n   \n", "texture override manifest has no entries"},
      {tag, "texture override manifest has no entries"},
      {tag + "\n" + body + "\ncar0/wheel\twheel-source.dds\n", "invalid/bounded override row 4"},
      {tag + "\ncar0/wheel\twheel-source.dds\twheel.dds\tmore\n", "invalid/bounded override row 2"},
      {tag + "\ncar0/wheel\t\twheel.dds\n", "invalid/bounded override row 2"},
      {sixty_five, "invalid/bounded override row 66"},
      {tag + "\n" + body + "car0/wheel\twheel-source.dds\tmissing.dds\n", "No such file or directory"},
      {tag + "\n" + body + "car0/wheel\twheel-source.dds\t../../secret.dds\n", std::string(containment)},
      {tag + "\n" + body + "car0/wheel\twheel-source.dds\tbody-source.dds\n", "override is not a DDS envelope"},
      {std::string("\xFF\xFE") + tag + "\n" + body, "texture override manifest is not UTF-8 text"},
  };
  // Exists so that the row climbing out with "../../" is refused for its place and not because the
  // file is missing.
  f.dir.write("secret.dds", "outside");
  std::set<std::string> overridable = f.overridable;
  // Without these keys the long manifest would already fail at its first row as unbound.
  overridable.insert(many.begin(), many.end());
  for (const auto& [contents, message] : cases) {
    const Textures before = f.textures;
    testing::internal::CaptureStdout();
    const auto refused = apply_with(f.manifest(contents), f.root, f.textures, overridable, tag);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(refused.has_value()) << message;
    EXPECT_EQ(refused.error(), message);
    EXPECT_EQ(f.textures, before) << message;
    // Nothing may be printed for rows that passed before the failing one.
    EXPECT_EQ(out, "") << message;
  }
  // A source one byte off from the texture it replaces.
  f.textures["car0/body"].push_back('!');
  EXPECT_EQ(apply_with(f.manifest(tag + "\n" + body), f.root, f.textures, overridable, tag).error(),
            "override source DDS does not exactly match purchased texture car0/body");
}

TEST(TextureOverrideManifest, TheManifestItselfIsConfinedAndNeedsAParent) {
  Fixture f;
  // The row's paths are valid from this folder, so the manifest's own location is the only thing
  // to refuse.
  const fs::path outside = f.dir.write("overrides.txt", tag + "\ncar0/body\tdata/private/body-source.dds\tdata/private/body.dds\n");
  EXPECT_EQ(apply_with(outside, f.root, f.textures, f.overridable, tag).error(), containment);
  // The link lies inside the directory but its target does not, and the target is what counts.
  fs::create_symlink(outside, f.root / "private" / "linked.txt");
  EXPECT_EQ(apply_with(f.root / "private" / "linked.txt", f.root, f.textures, f.overridable, tag).error(), containment);
  // Neither an empty path nor "/" has a file name, so both stop before any file is read.
  EXPECT_EQ(apply_with("", f.root, f.textures, f.overridable, tag).error(), "override manifest parent missing");
  EXPECT_EQ(apply_with("/", f.root, f.textures, f.overridable, tag).error(), "override manifest parent missing");
}

// Checks both outcomes of a transform: its edit ends up in the texture map, and its refusal comes
// back unchanged as the error.
TEST(TextureOverrideManifest, TheTransformRunsOnEachOverrideAndItsRefusalIsTheError) {
  Fixture f;
  const fs::path manifest = f.manifest(tag + "\ncar0/body\tbody-source.dds\tbody.dds\n");
  std::vector<std::string> seen;
  const Transform mark = [&](std::span<const std::uint8_t> source, Bytes& dds) -> Result<> {
    seen.emplace_back(source.begin(), source.end());
    // Byte 128 is the first one after the header, so the edit changes a texel and leaves the
    // header as it was.
    dds[128] = 7;
    return {};
  };
  // Captured only to keep the records out of the test's own output.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(apply_with(manifest, f.root, f.textures, f.overridable, tag, mark).has_value());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen, std::vector<std::string>{"source"});
  EXPECT_EQ(f.textures.at("car0/body")[128], 7);

  // A fresh fixture is needed, since the first run has already replaced the body texture in f.
  Fixture g;
  const Transform refuse = [](std::span<const std::uint8_t>, Bytes&) -> Result<> { return fail("alpha mismatch"); };
  const auto refused = apply_with(g.manifest(tag + "\ncar0/body\tbody-source.dds\tbody.dds\n"), g.root, g.textures,
                                  g.overridable, tag, refuse);
  EXPECT_EQ(refused.error(), "alpha mismatch");
  EXPECT_EQ(g.textures.at("car0/body"), (Bytes{'s', 'o', 'u', 'r', 'c', 'e'}));
}

}  // namespace
}  // namespace quor_app::texture_overrides
