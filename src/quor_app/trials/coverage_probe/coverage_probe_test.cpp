/*
 * Checks the probe's verification of a read-back without a device, and that its shader texts
 * compile. A model buffer that satisfies the rules is built as 32-bit words, turned into bytes and
 * given to verify_json, which answers with a JSON text or a Failure. The failure cases start from
 * that same model and change a few words, found through word_at, to break a rule. The model and
 * word_at use the same index formula, so a change to the record layout must reach both.
 */
#include "quor_app/trials/coverage_probe/coverage_probe.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::coverage_probe {
namespace {

// Records as a device that keeps every invariant would write them: row 0 covered everywhere,
// row 1 where the ramp is at least 0.5, rows 2 and 3 covering round(4 a) samples (none at 0,
// all at 1); covered samples keep the front layer, the others take the behind one.
std::vector<std::uint32_t> modelled() {
  // With 64 columns, 4 rows, 4 samples and 4 words a sample, the highest index written below is
  // 4095.
  std::vector<std::uint32_t> words(buffer_bytes / 4, 0);
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t column = 0; column < width; ++column) {
      const float a = ramp(column);
      // Adding 0.5 before the cut rounds to the nearest count: 0.125 gives 1, 0.75 gives 3, and
      // 1/255 gives 0.
      const auto share = static_cast<std::uint32_t>(a * 4.0f + 0.5f);
      for (std::uint32_t sample = 0; sample < samples; ++sample) {
        // Coverage fills the low sample numbers first, so a share of 2 covers samples 0 and 1 and
        // leaves 2 and 3 bare.
        const bool covered = row == 0 ? true : row == 1 ? a >= 0.5f : sample < share;
        const std::size_t at = ((std::size_t{row} * width + column) * samples + sample) * 4;
        // Words 0 and 1 are colour and depth before the behind layer is drawn, words 2 and 3 the
        // same after it. Depths are stored as float bits: 0x3F000000 is 0.5 and 0x3E800000 is
        // 0.25. Red sits in the lowest byte of a colour.
        words[at + 0] = covered ? 0x00FFFFFFu : 0u;
        words[at + 1] = covered ? 0x3F000000u : 0u;
        words[at + 2] = covered ? 0x00FFFFFFu : 0x000000FFu;
        words[at + 3] = covered ? 0x3F000000u : 0x3E800000u;
      }
    }
  }
  return words;
}

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// For example, row 2, column 10, sample 3, word 2 is ((2 * 64 + 10) * 4 + 3) * 4 + 2 = 2222.
std::size_t word_at(std::uint32_t row, std::uint32_t column, std::uint32_t sample, std::size_t word) {
  return ((std::size_t{row} * width + column) * samples + sample) * 4 + word;
}

TEST(CoverageProbe, TheRampStepsThroughItsBands) {
  // Neighbouring columns pin the band edges: 7 is still 0 where 8 is 1/255, and 55 is still 1
  // where 56 falls back to 0.
  const std::pair<std::uint32_t, float> cases[] = {{0, 0.0f},      {7, 0.0f},   {8, 1.0f / 255.0f}, {16, 0.125f},
                                                   {24, 0.25f},    {32, 0.5f},  {40, 0.75f},        {48, 1.0f},
                                                   {55, 1.0f},     {56, 0.0f},  {57, 1.0f / 3.0f},  {59, 1.0f},
                                                   {60, 0.0f},     {61, 1.0f},  {63, 1.0f}};
  for (const auto& [x, a] : cases) EXPECT_FLOAT_EQ(ramp(x), a) << x;
}

TEST(CoverageProbe, AVerifiedReadBackBecomesOneDocument) {
  const auto outcome = verify_json(bytes_of(modelled()));
  // The streamed std::get runs only when the assertion fails, so it does not throw on a good
  // outcome.
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<Failure>(outcome).reason;
  const std::string& json = std::get<std::string>(outcome);
  // The first record is row 0, column 0, sample 0. It is covered, so its colour 0x00FFFFFF
  // (16777215) and depth bits 0x3F000000 (1056964608) are the same before and after.
  EXPECT_TRUE(json.starts_with(
      R"({"scope":"authored4x-not-source-level2-parity","width":64,"height":4,"samples":4,"policy_rows":["opaque","mask05","fwidth_sharpened","raw_gt0"],"records_beforeRGBA_depth_afterRGBA_depth":[[16777215,1056964608,16777215,1056964608],)"))
      << json.substr(0, 300);
  EXPECT_TRUE(json.ends_with(R"(,"status":"sample-invariants-pass-intermediate-counts-measured"})"));
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  // The modelled rows 2 and 3 are alike: no column's masks differ.
  EXPECT_NE(json.find(R"(],"raw_vs_sharpened_different_masks":0,"status")"), std::string::npos);
  // Row 1's masks: 0 below the 0.5 step, 15 from it.
  EXPECT_NE(json.find(R"("measured_masks":[15,)"), std::string::npos);
}

TEST(CoverageProbe, EveryBrokenInvariantNamesItsReason) {
  struct Edit {
    std::size_t word;
    std::uint32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    std::string_view reason;
  };
  // Where a case edits all four words, the sample stays consistent in itself and only its coverage
  // is wrong. The opaque and mask cases edit just the first two, which also upsets the later
  // ownership rule; the reason they expect shows that the coverage rules are judged first.
  const Case cases[] = {
      {"a word never written", {{word_at(2, 10, 3, 2), sentinel}}, "unwritten stage/sample"},
      {"an opaque sample left bare", {{word_at(0, 20, 1, 0), 0}, {word_at(0, 20, 1, 1), 0}}, "opaque expected every sample"},
      {"a colour that is no layer's", {{word_at(3, 1, 0, 0), 0x00FFFF00}}, "pre-sample not binary coverage/depth"},
      {"the mask covering below its step",
       {{word_at(1, 30, 2, 0), 0x00FFFFFF}, {word_at(1, 30, 2, 1), 0x3F000000}},
       "Mask threshold/equality"},
      {"coverage at a zero alpha",
       {{word_at(2, 3, 0, 0), 0x00FFFFFF}, {word_at(2, 3, 0, 1), 0x3F000000}, {word_at(2, 3, 0, 2), 0x00FFFFFF},
        {word_at(2, 3, 0, 3), 0x3F000000}},
       "A2C alpha0/1 extremes"},
      {"a bare sample at a full alpha",
       {{word_at(3, 50, 1, 0), 0}, {word_at(3, 50, 1, 1), 0}, {word_at(3, 50, 1, 2), 0x000000FF},
        {word_at(3, 50, 1, 3), 0x3E800000}},
       "A2C alpha0/1 extremes"},
      {"red over the front layer", {{word_at(0, 5, 0, 2), 0x000000FF}}, "behind colour/depth ownership"},
      {"a bare sample the behind layer missed", {{word_at(1, 2, 0, 3), 0}}, "behind colour/depth ownership"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh model, so edits do not add up from one case to the next.
    auto words = modelled();
    for (const Edit& e : c.edits) words[e.word] = e.value;
    const auto outcome = verify_json(bytes_of(words));
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome)) << c.what;
    EXPECT_EQ(std::get<Failure>(outcome).reason, c.reason) << c.what;
  }
  // A read-back of the wrong length is refused before anything is read.
  auto bytes = bytes_of(modelled());
  // One byte short and one byte over are both refused, so the length has to match exactly.
  bytes.pop_back();
  EXPECT_EQ(std::get<Failure>(verify_json(bytes)).reason, "readback length");
  bytes.resize(buffer_bytes + 1);
  EXPECT_EQ(std::get<Failure>(verify_json(bytes)).reason, "readback length");
}

TEST(CoverageProbe, TheFixtureShadersCompile) {
  namespace shader = quor_engine::render::shader;
  const auto compiles = [](std::string_view text, shader::Stage stage) {
    // On failure the compiler's own error text becomes the test message.
    const auto spirv = shader::compile({"coverage_sample_fixture", stage, std::string(text)}, {}, {});
    EXPECT_TRUE(spirv) << (spirv ? "" : spirv.error());
  };
  for (const bool behind : {false, true}) compiles(vertex_text(behind), shader::Stage::vertex);
  // The document names four policy rows, but fragment_text is asked for five policies, 0 to 4, and
  // each has to compile.
  for (std::size_t policy = 0; policy < 5; ++policy) compiles(fragment_text(policy), shader::Stage::fragment);
  for (const bool after : {false, true}) compiles(snapshot_text(after), shader::Stage::compute);
}

}  // namespace
}  // namespace quor_app::coverage_probe
