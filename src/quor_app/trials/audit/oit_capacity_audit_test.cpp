/*
 * Exercises the host side of the audit without a GPU: a made-up store is frozen into a metadata
 * line and expected words, those words become the bytes a shader would have returned, and verify()
 * judges them. Altering the bytes afterwards drives its refusals. A second test calls
 * install_under() on an app without a renderer and checks that the refusal leaves no evidence
 * folder.
 */
#include "quor_app/trials/audit/oit_capacity_audit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::oit_capacity_audit {
namespace {

// A capacity of 1000 gives 16000 node bytes at 16 per element, and 640 x 360 heads of 4 bytes give
// 921600, the figures expected in the metadata line below.
Store store_of(std::uint32_t capacity) {
  Store s;
  s.nodes_capacity_host = capacity;
  s.node_elements = capacity;
  s.node_buffer_bytes = std::uint64_t{capacity} * 16;
  s.head_buffer_bytes = 640 * 360 * 4;
  s.sorted_max = 16;
  s.average = 0.5f;
  s.alpha_threshold = 0.01f;
  return s;
}

// The 48 bytes the shader writes for that frame, with `attempts`.
std::vector<std::uint8_t> bytes_of(const Frozen& frozen, std::uint32_t attempts) {
  auto words = frozen.expected;
  words[4] = attempts;
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words) {
    // Lowest byte first: 1000 is 0x3E8 and goes out as E8 03 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

TEST(OitCapacityAudit, TheReadBackGivesTheDroppedFragmentsOrRefusesAForeignFrame) {
  const Target target{Target::Kind::tick, 5};
  const Frozen frozen = freeze(target, {7, 5, 640, 360}, store_of(1000));
  EXPECT_EQ(frozen.metadata,
            "requested=Tick(5) actual_frame=7 actual_tick=5 target=640x360 nodes_capacity_host=1000 node_elements=1000 "
            "node_buffer_bytes=16000 head_buffer_bytes=921600 sorted_max=16 average=0.5 alpha_threshold=0.01 "
            "stage=after-main-transparent-before-oit-resolve\n");
  EXPECT_EQ(frozen.expected[0], 0x4F495441u);
  EXPECT_EQ(frozen.expected[11], 0xC0DEC0DEu);

  struct Case {
    std::uint32_t attempts;
    std::uint32_t dropped;
    std::string_view status;
  };
  // Exactly full drops nothing, one more drops one, and zero attempts must give 0 rather than a
  // wrapped 0 - 1000.
  for (const Case c : {Case{1000, 0, "no-global-overflow-observed-for-this-snapshot"}, Case{1001, 1, "overflow-detected"},
                       Case{0, 0, "no-global-overflow-observed-for-this-snapshot"}}) {
    SCOPED_TRACE(c.attempts);
    const auto e = verify(frozen, bytes_of(frozen, c.attempts));
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->dropped, c.dropped);
    EXPECT_EQ(e->status, c.status);
    EXPECT_TRUE(e->text.ends_with("gpu_attempts=" + std::to_string(c.attempts) + " gpu_capacity=1000 dropped_if_no_u32_wrap=" +
                                  std::to_string(c.dropped) + " status=" + std::string(c.status) +
                                  " u32_wrap_unchecked=true scope=global-capacity-only-not-per-pixel-sort-exactness\n"));
  }

  auto short_bytes = bytes_of(frozen, 10);
  short_bytes.pop_back();
  EXPECT_EQ(verify(frozen, short_bytes).error(), "OIT audit requires48bytes");
  EXPECT_EQ(verify(std::nullopt, bytes_of(frozen, 10)).error(), "missing frame identity");
  auto other = bytes_of(frozen, 10);
  // Byte 20 is the lowest of word 5, at four bytes a word; flipping its last bit turns 1000 into
  // 1001.
  other[20] ^= 1;  // the GPU's capacity is not the host's
  EXPECT_EQ(verify(frozen, other).error(), "GPU identity/capacity/settings differ from selected CPU frame");
}

TEST(OitCapacityAudit, InstallRefusesATargetOutOfRangeOrNoRendererBeforeWriting) {
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  quor_engine::App app;
  // The first two targets are out of range; tick 5 is in range, so there the absent renderer is
  // what refuses.
  for (const Target t : {Target{Target::Kind::tick, 0}, Target{Target::Kind::frame, 1'000'001}, Target{Target::Kind::tick, 5}}) {
    EXPECT_EQ(oit_capacity_audit::install_under(app, t, local / "oit-capacity", local).error(),
              "OIT audit requires bounded positive target and renderer");
  }
  EXPECT_FALSE(std::filesystem::exists(local / "oit-capacity"));
}

}  // namespace
}  // namespace quor_app::oit_capacity_audit
