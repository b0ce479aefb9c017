/*
 * Drives the near actor's preparation end to end: a generated package and clip bank are written to
 * a temporary game root, prepared there, and the returned actor is checked together with the
 * records printed on standard output. The refusal tests take a fresh valid fixture per case,
 * change one aspect of it and compare the error text, so the wording of each message is part of
 * what is pinned. The sweep test continues from a prepared actor and samples its shared data, then
 * damages copies of it to reach the checks made at sampling time. The remaining tests call the
 * hierarchy, interpolation and skinning helpers directly on small hand-computed inputs.
 */
#include "quor_app/crowd/crowd_rig.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::crowd_rig {
namespace {

namespace fa = quor_fixtures::crowd_actor;
namespace writer = quor_fixtures::pssg;
using quor_fixtures::TempDir;

// The braces hold two iterators, which cannot become characters, so this picks the string's range
// constructor. Zero bytes are kept, as binary package data needs.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A game root holding the near actor and the clip bank.
struct Root {
  TempDir dir;
  // Both files are written even when a test only needs the actor. A test that changes the actor
  // alone therefore still has a valid bank beside it, and a refusal cannot come from a missing
  // bank file.
  explicit Root(const writer::Element& actor, const quor_fixtures::anim::ClipPackage& bank = fa::crowd_anims()) {
    dir.write(std::string(package_file), text(writer::write(actor)));
    dir.write(std::string(bank_file), text(quor_fixtures::anim::clip_package(bank)));
  }
  // Delegates to the constructor above, so a changed fixture actor and a hand-edited element tree
  // reach the disk by the same path.
  explicit Root(const fa::Actor& actor = fa::near_actor()) : Root(fa::package_element(actor)) {}
};

struct Prepared {
  Result<Actor> actor;
  std::string out;
};
// Capturing starts before the call, because the records are printed while the actor is being
// prepared. GoogleTest allows one stdout capture at a time, so a caller must not hold a capture of
// its own around this call.
Prepared prepare(const Root& root, PoseSelection selection) {
  testing::internal::CaptureStdout();
  auto actor = prepare_actor(root.dir.path(), selection);
  return {std::move(actor), testing::internal::GetCapturedStdout()};
}

// The record of `name` in the output, without its line end; empty when absent.
std::string record(const std::string& out, std::string_view name) {
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    // On a last line without a line end, `end` is npos and the length is far too large; substr
    // cuts it at the end of the text.
    const std::string line = out.substr(at, end - at);
    // The space after the name makes the match exact: asking for "crowd_key_hypothesis" does not
    // return the "crowd_key_hypothesis_skin" record.
    if (line.starts_with(std::string(name) + " ")) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// Works out the forearm cohort from the fixture alone, so the results under test are compared with
// an independent answer. Palette entries 15 to 18 are the forearm and the three joints below it. A
// zero weight does not count: weights {1, 0, 0, 0} with joints {3, 15, 0, 0} leave the vertex
// uninfluenced.
std::vector<bool> influenced_vertices(const fa::Actor& a) {
  std::vector<bool> out;
  for (std::size_t i = 0; i < a.weights.size(); ++i) {
    bool hit = false;
    for (std::size_t k = 0; k < 4; ++k) hit |= a.weights[i][k] != 0.0f && a.joints[i][k] >= 15 && a.joints[i][k] <= 18;
    out.push_back(hit);
  }
  return out;
}

// Stricter than float equality: 0.0 and -0.0 differ here, and a NaN equals itself when the bits
// agree. This is what lets the tests claim that a vertex was left untouched, not merely recomputed
// to a near value.
bool same_bits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<std::array<std::uint32_t, 3>>(a) == std::bit_cast<std::array<std::uint32_t, 3>>(b);
}

TEST(CrowdRig, TheGeneratedActorMeetsTheContract) {
  const fa::Actor a = fa::near_actor();
  EXPECT_EQ(a.positions.size(), 786u);
  EXPECT_EQ(a.indices.size(), 3468u);
  EXPECT_EQ(a.palette.size(), 23u);
  EXPECT_EQ(a.nodes[a.palette[15]].name, "Bip_01 L Forearm");
  const auto influenced = influenced_vertices(a);
  // The same number as `sweep_influenced`. If the fixture's weights change this count, the sweep
  // refuses every step with "sweep influence cohort differs".
  EXPECT_EQ(std::count(influenced.begin(), influenced.end(), true), 104);

  const Root root;
  const Prepared run = prepare(root, {});
  ASSERT_TRUE(run.actor) << run.actor.error();
  const std::string neutral = record(run.out, "crowd_neutral_cpu");
  EXPECT_TRUE(neutral.starts_with("crowd_neutral_cpu source=female-USA/!C vertices=786 indices=3468 joints=23 position_error=0 "
                                  "palette_error=0 inverse_affine_error=0 neutral_bounds=["))
      << neutral;
  EXPECT_TRUE(neutral.ends_with(" hierarchy=saved-neutral weights=preserved pose_clock_parity=false")) << neutral;
  // Only the neutral record: no pose was asked for, and the bank is not read.
  EXPECT_EQ(run.out, neutral + "\n");
  // Exact equality is possible because the saved pose cancels the inverse binds completely, as the
  // zero errors in the record show. A fixture whose joints round differently would need a
  // tolerance here and in the record's text.
  EXPECT_EQ(run.actor->neutral.positions, a.positions);
  EXPECT_EQ(run.actor->posed.positions, a.positions);
  EXPECT_EQ(run.actor->indices, a.indices);
  EXPECT_EQ(run.actor->uvs.size(), 786u);
  EXPECT_FALSE(run.actor->stats);
  EXPECT_FALSE(run.actor->sweep);
  // DDS files of the two DXT5 textures: a 128-byte header, then 16 x 16 texels in 16 blocks.
  EXPECT_EQ(run.actor->diffuse.dds.size(), 128u + 256u);
  EXPECT_EQ(std::string(run.actor->tint.dds.begin(), run.actor->tint.dds.begin() + 4), "DDS ");
}

TEST(CrowdRig, PackageSizeBound) {
  // Padding in a code block brings the package to the bound exactly, then one byte past it.
  const auto padded = [](std::size_t total) {
    writer::Element root = fa::package_element(fa::near_actor());
    root.children.push_back(writer::library("SHADERPROGRAM", {writer::raw("SHADERPROGRAMCODEBLOCK", {})}));
    // Measured with the code block still empty, so the rest of the file's size is known before
    // padding. `total` must not be below this size, since the subtraction on the next line is
    // unsigned.
    const std::size_t base = writer::write(root).size();
    root.children.back().children[0].data->resize(total - base);
    return root;
  };
  const writer::Element at_bound = padded(max_package_bytes);
  // Guards the test itself: the padding relies on each added data byte lengthening the file by
  // exactly one. Without this check, a change in the writer could move both packages to the same
  // side of the bound unnoticed.
  ASSERT_EQ(writer::write(at_bound).size(), max_package_bytes);
  const Root fits(at_bound);
  EXPECT_TRUE(prepare(fits, {}).actor);
  const Root over(padded(max_package_bytes + 1));
  EXPECT_EQ(prepare(over, {}).actor.error(),
            (over.dir.path() / package_file).string() + ": near actor package exceeds bound (larger than 16 MiB)");

  TempDir empty;
  const auto absent = prepare_actor(empty.path(), {});
  ASSERT_FALSE(absent);
  // Only the end is compared because the message starts with the temporary directory's path, which
  // differs between runs.
  EXPECT_TRUE(absent.error().ends_with("cr_female_usa.pssg: No such file or directory")) << absent.error();
}

TEST(CrowdRig, ContractRefusals) {
  struct Case {
    std::string what;
    std::function<void(fa::Actor&)> change;
    std::string error;
  };
  // Removes the vertex from all five per-vertex arrays, so they stay equally long, and drops each
  // triangle that uses it, so no index points past the end. The package stays consistent in itself
  // and is refused for its counts, not for a dangling index.
  const auto drop_last_vertex = [](fa::Actor& a) {
    const auto last = static_cast<std::uint16_t>(a.positions.size() - 1);
    for (auto* v : {&a.positions, &a.normals}) v->pop_back();
    a.uvs.pop_back(), a.weights.pop_back(), a.joints.pop_back();
    std::vector<std::uint16_t> kept;
    for (std::size_t t = 0; t < a.indices.size(); t += 3) {
      if (a.indices[t] == last || a.indices[t + 1] == last || a.indices[t + 2] == last) continue;
      kept.insert(kept.end(), a.indices.begin() + static_cast<std::ptrdiff_t>(t), a.indices.begin() + static_cast<std::ptrdiff_t>(t + 3));
    }
    a.indices = kept;
  };
  const std::vector<Case> cases = {
      {"785 vertices", drop_last_vertex, "female !C geometry contract differs"},
      {"one more triangle", [](fa::Actor& a) { a.indices.insert(a.indices.end(), {0, 1, 2}); }, "female !C geometry contract differs"},
      {"no normals", [](fa::Actor& a) { a.normals.clear(); }, "female !C geometry contract differs"},
      {"forearm at palette 14", [](fa::Actor& a) { std::swap(a.palette[14], a.palette[15]); }, "selected forearm palette15 differs"},
      {"no forearm", [](fa::Actor& a) { a.nodes[a.palette[15]].name = "Bip_01 L Elbow"; }, "selected forearm absent"},
      {"22 joints", [](fa::Actor& a) { a.palette.pop_back(); }, "USA ordered palette count differs"},
      {"tint missing", [](fa::Actor& a) { a.textures.pop_back(); }, "near tint absent"},
      {"diffuse missing", [](fa::Actor& a) { a.textures.erase(a.textures.begin()); }, "near diffuse absent"},
      {"diffuse dxt1", [](fa::Actor& a) { a.textures[0].format = "dxt1"; }, "near texture format differs"},
      {"skin elsewhere", [](fa::Actor& a) { a.skeleton = "!B"; }, "expected selected skeleton !A"},
      {"another source", [](fa::Actor& a) { a.source = "!D"; }, "at 0x0: selected four-weight source absent"},
      {"inverse off", [](fa::Actor& a) {
         // Writes one inverse per palette joint, in palette order: the negated world translation,
         // with Y off by 0.001. Adding 0.001 to a coordinate rounds to that coordinate's float
         // spacing, which is why the expected error reads 0.0010000467 (8389 steps of 2^-23) and
         // not 0.001.
         for (const std::size_t j : a.palette) {
           const auto w = fa::bind_world(a, j);
           a.inverse_binds.push_back(writer::translation(-w[12], -w[13] + 0.001f, -w[14]));
         }
       }, "neutral inverse/world cancellation error 0.0010000467"},
  };
  for (const Case& c : cases) {
    // A new actor for each case keeps one change from leaking into the next and masking the error
    // it should cause.
    fa::Actor a = fa::near_actor();
    c.change(a);
    const Root root(a);
    const Prepared run = prepare(root, {});
    ASSERT_FALSE(run.actor) << c.what;
    EXPECT_EQ(run.actor.error(), c.error) << c.what;
  }
}

TEST(CrowdRig, RigRefusals) {
  struct Case {
    std::string what;
    std::function<void(writer::Element&)> change;
    std::string error;
  };
  // Finds the skin by element name, since its place among its siblings is not fixed here. The
  // final return only gives the reference something to bind to; the cases rely on the fixture
  // having a SKINNODE.
  const auto skin = [](writer::Element& root) -> writer::Element& {
    for (writer::Element& e : root.children.back().children[0].children) {
      if (e.name == "SKINNODE") return e;
    }
    return root;
  };
  const auto skeleton = [](writer::Element& root) -> writer::Element& { return root.children[2].children[0]; };
  const std::vector<Case> cases = {
      {"two skins", [&](writer::Element& r) { r.children.back().children[0].children.push_back(skin(r)); }, "expected one USA skin"},
      {"two envelopes",
       [&](writer::Element& r) {
         writer::Element& s = skin(r);
         // Loops over a copy of the children, because appending to `s.children` may reallocate it
         // and would invalidate the iterators of a loop running over it directly.
         for (const writer::Element& e : std::vector<writer::Element>(s.children)) {
           if (e.name == "MODIFIERNETWORKINSTANCE") s.children.push_back(e);
         }
       },
       "selected USA skin envelope differs"},
      {"joint count", [&](writer::Element& r) { writer::set(skin(r), "jointCount", writer::u32(22)); },
       "selected USA transform count differs"},
      {"matrix count", [&](writer::Element& r) { writer::set(skeleton(r), "matrixCount", writer::u32(22)); }, "USA inverse count differs"},
      {"inverse missing", [&](writer::Element& r) { skeleton(r).children.pop_back(); }, "USA inverse count differs"},
      {"nonlocal joint",
       [&](writer::Element& r) {
         // Changes the first SKINJOINT only. The new value lacks the leading "#", so it does not
         // count as a reference into this tree, even though it looks like a joint's name.
         for (writer::Element& e : skin(r).children) {
           if (e.name == "SKINJOINT") {
             writer::set(e, "joint", writer::string("Bip_01 Pelvis"));
             break;
           }
         }
       },
       "nonlocal joint"},
  };
  for (const Case& c : cases) {
    writer::Element root = fa::package_element(fa::near_actor());
    c.change(root);
    const auto bytes = writer::write(root);
    const auto tree = quor_formats::pssg::read_tree(bytes);
    // The changed package must still parse. This proves that the refusal below comes from `rig`
    // and not from the tree reader.
    ASSERT_TRUE(tree) << tree.error().text();
    const auto r = rig(*tree);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(CrowdRig, AuthoredPoseMovesOnlyTheForearmCohort) {
  const fa::Actor a = fa::near_actor();
  const Root root;
  const Prepared run = prepare(root, {Pose::Authored, false});
  ASSERT_TRUE(run.actor) << run.actor.error();
  const auto influenced = influenced_vertices(a);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    // Normals are compared too: a vertex on the turning axis keeps its position while its normal
    // turns, so positions alone would miss it.
    const bool same = same_bits(run.actor->posed.positions[i], run.actor->neutral.positions[i]) &&
                      same_bits(run.actor->posed.normals[i], run.actor->neutral.normals[i]);
    if (!influenced[i]) {
      EXPECT_TRUE(same) << i;
    }
    moved += same ? 0 : 1;
  }
  ASSERT_TRUE(run.actor->stats);
  const PoseStats& s = *run.actor->stats;
  EXPECT_EQ(s.affected_palette, 4u);  // the forearm, the hand and two finger joints
  EXPECT_EQ(s.affected_bones, 4u);
  EXPECT_EQ(s.affected_nodes, 4u);
  EXPECT_EQ(s.influenced_vertices, 104u);
  // Two vertices of the elbow's ring lie on the turning axis and keep their positions.
  EXPECT_EQ(s.moved_vertices, 102u);
  EXPECT_EQ(moved, 104u);  // their normals turn
  // The wrist, 0.24 m below the elbow, swings through 20 degrees: a chord of about 0.083 m;
  // the hand's and thumb's tips, further out, more.
  EXPECT_GT(s.max_displacement, 0.08f);
  // A point at distance r from the axis moves by a chord of 2 r sin 10°, about 0.347 r. The limit
  // of 0.13 thus allows influenced vertices up to about 0.37 m from the axis; a larger value would
  // mean a wrong pivot or angle.
  EXPECT_LT(s.max_displacement, 0.13f);
  const std::string pose = record(run.out, "crowd_authored_pose");
  EXPECT_TRUE(pose.starts_with("crowd_authored_pose local_axis=Z degrees=20 target=left-forearm palette15=true affected_palette=4 "
                               "affected_bones=4 affected_nodes=4 influenced_vertices=104 moved_vertices=102 max_displacement="))
      << pose;
  EXPECT_TRUE(pose.ends_with(" root=saved-neutral clock=none source_pose_parity=false")) << pose;
}

TEST(CrowdRig, KeyHypothesisAndSweepShareTheStoredKey) {
  const fa::Actor a = fa::near_actor();
  const Root root;
  const Prepared run = prepare(root, {Pose::KeyHypothesis, true});
  ASSERT_TRUE(run.actor) << run.actor.error();
  const std::string key = record(run.out, "crowd_key_hypothesis");
  // The last two bit patterns are about 0.08716 and 0.99619, the sine and cosine of 5 degrees. Key
  // 0 is therefore a turn of 10 degrees about Z, as a quaternion holds half the angle.
  EXPECT_TRUE(key.starts_with("crowd_key_hypothesis clip=f_gs_s1_ex_03 cache_declared_delta=Yes reference_delta=UNRESOLVED "
                              "packet=235 target_channel=16 target_palette=15 key_index=0 stored_coordinate=Left "
                              "raw_XYZW_bits=[0x00000000, 0x00000000, 0x3db27eb6, 0x3f7f069e] raw_norm_squared="))
      << key;
  EXPECT_NE(key.find(" finger_first_basis_error=0 finger_saved_nonidentity=false finger_raw_norm_squared=1 "), std::string::npos)
      << key;
  const std::string skin = record(run.out, "crowd_key_hypothesis_skin");
  EXPECT_TRUE(skin.starts_with("crowd_key_hypothesis_skin affected_palette=4 affected_bones=4 influenced_vertices=104 "
                               "moved_vertices=102 max_displacement="))
      << skin;
  ASSERT_TRUE(run.actor->sweep);
  const SweepData& sweep = *run.actor->sweep;

  // Step 0 is the stored key itself: the key hypothesis' mesh, bit for bit.
  testing::internal::CaptureStdout();
  const auto first = sweep.sample(0);
  const auto last = sweep.sample(30);
  // The capture is closed before the assertions below. An ASSERT that returned early with it open
  // would leave stdout captured, and the next capture would abort the run.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(last) << last.error();
  for (std::size_t i = 0; i < a.positions.size(); ++i) EXPECT_TRUE(same_bits(first->positions[i], run.actor->posed.positions[i])) << i;
  EXPECT_TRUE(out.starts_with("crowd_sweep_pose step=0 authored_phase=0 coordinate_bits=0x00000000 raw_dot=")) << out;
  const std::string end = out.substr(out.find("crowd_sweep_pose step=30"));
  // Step 30 of 30 is phase 1, and 0x3f800000 is the bit pattern of 1.0f. The end must be hit
  // exactly, which is also why its weights read [0, 1] with no rounding residue.
  EXPECT_TRUE(end.starts_with("crowd_sweep_pose step=30 authored_phase=1 coordinate_bits=0x3f800000 ")) << end;
  EXPECT_NE(end.find(" weights=[0, 1] "), std::string::npos) << end;
  EXPECT_NE(end.find(" influenced=104 moved="), std::string::npos) << end;

  // Every step keeps the uninfluenced vertices bit for bit and moves the forearm further.
  const auto influenced = influenced_vertices(a);
  // Below any absolute value, so step 0 passes the strict comparison even if the vertex has not
  // moved in x; from then on each sampled step must swing further than the one before.
  float previous = -1.0f;
  testing::internal::CaptureStdout();
  for (std::uint8_t step = 0; step <= 30; step += 5) {
    const auto posed = sweep.sample(step);
    ASSERT_TRUE(posed) << posed.error();
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
      if (!influenced[i]) {
        ASSERT_TRUE(same_bits(posed->positions[i], sweep.neutral.positions[i])) << i;
      }
    }
    // The wrist's first vertex swings away from where it hangs.
    const float dx = posed->positions[317][0] - sweep.neutral.positions[317][0];
    EXPECT_GT(std::fabs(dx), previous);
    previous = std::fabs(dx);
  }
  testing::internal::GetCapturedStdout();
  // The first step past the interval. The range is inclusive, so 0 to 30 gives 31 valid steps.
  EXPECT_EQ(sweep.sample(31).error(), "finite sweep step outside0..30");

  // One more vertex under the forearm, or a neutral vertex that moved.
  SweepData more = sweep;
  std::size_t outside = 0;
  while (influenced[outside]) ++outside;
  // Half the weight goes to palette entry 15 and half stays on the vertex's first joint, so the
  // weights still sum to 1. The cohort becomes 105 instead of 104, and the count is what is
  // refused.
  more.weights[outside] = {0.5f, 0.5f, 0, 0};
  more.joints[outside] = {more.joints[outside][0], 15, 0, 0};
  EXPECT_EQ(more.sample(3).error(), "sweep influence cohort differs");
  SweepData shifted = sweep;
  // Only the stored neutral mesh moves, not the positions that are skinned again. The sampled
  // vertex then no longer matches its neutral counterpart although the forearm does not influence
  // it.
  shifted.neutral.positions[outside][1] += 0.25f;
  EXPECT_EQ(shifted.sample(3).error(), "sweep changed uninfluenced vertex");
  SweepData broken = sweep;
  // nodes.size() is one past the last node index, the smallest value the chain check has to
  // reject.
  broken.chains[15].push_back(broken.nodes.size());
  EXPECT_EQ(broken.sample(3).error(), "sweep palette node absent");
  // Starts again from intact data, so the damaged chain cannot be the cause of the next error;
  // there the palette is one inverse bind short.
  broken = sweep;
  broken.inverse_binds.pop_back();
  EXPECT_EQ(broken.sample(3).error(), "sweep palette node absent");
}

TEST(CrowdRig, ClipBankRefusals) {
  struct Case {
    std::string what;
    std::function<void(quor_fixtures::anim::ClipPackage&)> change;
    PoseSelection selection;
    std::string error;
  };
  const PoseSelection key{Pose::KeyHypothesis, false};
  // The neutral pose with the sweep on still reads the bank, so bank errors must surface this way
  // too and not only through the key hypothesis.
  const PoseSelection sweep{Pose::Neutral, true};
  const std::vector<Case> cases = {
      {"clip renamed", [](auto& b) { b.clips[0].id = "f_gs_s1_ex_04"; }, key, "selected bank ID absent/duplicate"},
      {"clip twice", [](auto& b) { b.clips.push_back(b.clips[0]); }, key, "selected bank ID absent/duplicate"},
      {"packet not referenced", [](auto& b) { b.clips[0].packets.pop_back(); }, key, "selected bank ID absent/duplicate"},
      {"packet count", [](auto& b) { b.clips[0].packet_count = 3; }, sweep, "selected bank ID absent/duplicate"},
      {"packet renamed", [](auto& b) { b.packets[1].id = "packet236", b.clips[0].packets[1] = "#packet236"; }, key,
       "selected bank ID absent/duplicate"},
      {"channel shifted", [](auto& b) { b.packets[1].channels.erase(b.packets[1].channels.begin()); }, key,
       "selected forearm channel differs"},
      {"one key", [](auto& b) { b.packets[1].channels[16].keys.pop_back(); }, sweep, "sweep interval was not retained"},
      {"no finger control", [](auto& b) { b.packets[1].channels[19].name = "Bip_01 L Finger02"; }, key,
       "selected finger control absent"},
      {"interval too wide", [](auto& b) { b.packets[1].channels[16].keys[1] = {1, 0, 0, -1, 0}; }, sweep, ""},
  };
  for (const Case& c : cases) {
    quor_fixtures::anim::ClipPackage bank = fa::crowd_anims();
    c.change(bank);
    const Root root(fa::package_element(fa::near_actor()), bank);
    const Prepared run = prepare(root, c.selection);
    if (c.error.empty()) {
      // The stored interval is checked when the sweep samples it.
      ASSERT_TRUE(run.actor) << c.what << ": " << run.actor.error();
      // Preparation accepts this bank and keeps both keys; the interval between them is first
      // judged here. Code that holds a prepared sweep must therefore still handle an error from
      // `sample`.
      EXPECT_EQ(run.actor->sweep->sample(1).error(), "selected S4 interval outside positive safely spherical diagnostic domain");
      continue;
    }
    ASSERT_FALSE(run.actor) << c.what;
    EXPECT_EQ(run.actor.error(), c.error) << c.what;
  }

  const Root root;
  // The file is emptied after the root has written it, so it exists and can be opened but lies
  // below the smallest size accepted.
  std::filesystem::resize_file(root.dir.path() / bank_file, 0);
  EXPECT_EQ(prepare(root, key).actor.error(), "selected crowd bank size differs");
}

TEST(CrowdRig, StoredSphericalInterpolation) {
  const Key left{{0, 0, 0, 1}, 0};
  // A turn of 60 degrees about Z, so the two quaternions are 30 degrees apart with a dot of
  // 0.8660254. Halfway, both weights are sin 15° / sin 30° = 0.517638, giving z = 0.517638 × 0.5 =
  // 0.258819 and w = 0.517638 × 1.8660254 = 0.965926.
  const Key right{{0, 0, 0.5f, 0.8660254f}, 1};
  const auto mid = stored_spherical(left, right, StoredCoordinate::mid());
  ASSERT_TRUE(mid) << mid.error();
  EXPECT_NEAR(mid->q[2], 0.258819f, 1e-6f);
  EXPECT_NEAR(mid->q[3], 0.965926f, 1e-6f);
  EXPECT_EQ(mid->q[0], 0.0f);
  EXPECT_NEAR(mid->weights[0], 0.517638f, 1e-6f);
  EXPECT_NEAR(mid->weights[1], 0.517638f, 1e-6f);
  EXPECT_EQ(mid->time, 0.5f);
  EXPECT_EQ(mid->fraction, 0.5f);
  EXPECT_EQ(mid->dot, 0.8660254f);

  for (const auto& [coordinate, expected] : {std::pair{StoredCoordinate::at(0), left}, std::pair{StoredCoordinate::left(), left},
                                             std::pair{StoredCoordinate::at(30), right}, std::pair{StoredCoordinate::right(), right}}) {
    const auto r = stored_spherical(left, right, coordinate);
    ASSERT_TRUE(r) << coordinate.debug();
    // Exact on purpose: the ends must return the stored key unchanged, whether named as Left and
    // Right or as steps 0 and 30. The sweep's bit-for-bit match with the key hypothesis at step 0
    // depends on it.
    EXPECT_EQ(r->q, expected.q) << coordinate.debug();
    EXPECT_EQ(r->time, expected.time) << coordinate.debug();
  }
  // 15 / 30 is exactly 0.5 in floating point, so the step and the named midpoint must agree
  // without a tolerance.
  const auto step = stored_spherical(left, right, StoredCoordinate::at(15));
  ASSERT_TRUE(step);
  EXPECT_EQ(step->q, mid->q);

  struct Case {
    Key left, right;
    StoredCoordinate coordinate;
    std::string error;
  };
  // No float lies between 1 and this value, so the computed midpoint rounds onto an endpoint and
  // is not interior.
  const float after_one = std::nextafter(1.0f, 2.0f);
  // The dot has limits on both sides: 0.99 is refused as too nearly parallel and -1 as not
  // positive, while 0.8660254 passes above. The case with time -1 asks for Left, which shows that
  // the interval is checked even when the left key alone would answer. A w of 1.1 gives a squared
  // norm of 1.21, outside the near-unit range.
  const std::vector<Case> cases = {
      {left, right, StoredCoordinate::at(31), "finite sweep step outside0..30"},
      {left, {{0, 0.14106736f, 0, 0.99f}, 1}, StoredCoordinate::mid(),
       "selected S4 interval outside positive safely spherical diagnostic domain"},
      {left, {{0, 0, 0, -1}, 1}, StoredCoordinate::mid(), "selected S4 interval outside positive safely spherical diagnostic domain"},
      {left, {right.q, 0}, StoredCoordinate::mid(), "selected S4 interval is not finite strictly increasing"},
      {left, {right.q, -1}, StoredCoordinate::left(), "selected S4 interval is not finite strictly increasing"},
      {{left.q, 1}, {right.q, after_one}, StoredCoordinate::mid(), "selected S4 coordinate is not a finite interior midpoint"},
      {{{0, 0, 0, 1.1f}, 0}, right, StoredCoordinate::mid(), "selected S4 endpoints outside near-unit diagnostic domain"},
      {left, {{0, 0, NAN, 1}, 1}, StoredCoordinate::mid(), "selected S4 endpoints outside near-unit diagnostic domain"},
  };
  for (const Case& c : cases) {
    const auto r = stored_spherical(c.left, c.right, c.coordinate);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(StoredCoordinate::at(7).debug(), "Step(7)");
}

TEST(CrowdRig, HierarchyHelpers) {
  const Matrix turned = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
  EXPECT_EQ(basis_error(turned, turned), 0.0f);
  // Only the 3 x 3 part counts: the translation (4, 5, 6) would give 6, but the largest basis
  // difference is |0 - 1| = 1.
  EXPECT_EQ(basis_error(turned, crowd_pose::identity), 1.0f);

  const std::vector<crowd_pose::Node> nodes = {{std::nullopt, "top", crowd_pose::identity},
                                               {0, "arm", writer::translation(1, 0, 0)},
                                               {1, "hand", writer::translation(1, 0, 0)},
                                               {0, "leg", writer::translation(0, -1, 0)}};
  // The result includes the node itself and leaves out "leg", which shares the parent "top" but
  // does not hang below "arm".
  EXPECT_EQ(descendants(nodes, 1).value(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(descendants(nodes, 0).error(), "authored forearm cannot be a root");
  // Arm and hand become each other's parent and "top" hangs from the hand, so no node is a root.
  // Walking up from "top" circles between 2 and 1 without meeting node 3, so the search must
  // detect the loop instead of running forever.
  std::vector<crowd_pose::Node> cycle = nodes;
  cycle[0].parent = 2;
  cycle[1].parent = 2;
  cycle[2].parent = 1;
  EXPECT_EQ(descendants(cycle, 3).error(), "authored descendant ancestry invalid");

  // The turn is applied in the node's own frame: its translation stays.
  const auto rotated = rotated_local(nodes, 2);
  ASSERT_TRUE(rotated);
  // The cosine and sine of 20 degrees, in the first row. Multiplying in the other order would also
  // turn the translation (1, 0, 0) into about (0.94, 0.34, 0), which the checks on elements 12 and
  // 13 rule out.
  EXPECT_NEAR((*rotated)[0], 0.9396926f, 1e-7f);
  EXPECT_NEAR((*rotated)[1], 0.3420201f, 1e-7f);
  EXPECT_EQ((*rotated)[12], 1.0f);
  EXPECT_EQ((*rotated)[13], 0.0f);
  const auto replaced = replaced_local(nodes, 2, turned);
  ASSERT_TRUE(replaced);
  // The basis comes from `turned`, but the translation (1, 0, 0) is the hand's own; taking (4, 5,
  // 6) as well would detach the hand from its parent.
  EXPECT_EQ(*replaced, (Matrix{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}));

  const crowd_pose::VertexBuffers neutral{{{0, 0, 0}}, {{0, 0, 1}}};
  // Moves the single vertex by (0, 3, 4), whose length is exactly 5, so the displacement can be
  // compared without a tolerance.
  const std::vector<Matrix> palette = {writer::translation(0, 3, 4)};
  const auto posed = pose_vertices(neutral.positions, neutral.normals, std::vector<std::array<float, 4>>{{1, 0, 0, 0}},
                                   std::vector<std::array<std::uint8_t, 4>>{{0, 0, 0, 0}}, palette, neutral);
  ASSERT_TRUE(posed) << posed.error();
  EXPECT_EQ(posed->moved, 1u);
  EXPECT_EQ(posed->max_displacement, 5.0f);
  EXPECT_EQ(pose_vertices(neutral.positions, neutral.normals, {}, {}, palette, neutral).error(), "authored pose vertex lengths differ");
  // The bad index 1 carries weight zero and would add nothing to the result, yet it is refused:
  // indices are checked against the palette's length whatever their weight.
  EXPECT_EQ(pose_vertices(neutral.positions, neutral.normals, std::vector<std::array<float, 4>>{{1, 0, 0, 0}},
                          std::vector<std::array<std::uint8_t, 4>>{{0, 0, 1, 0}}, palette, neutral)
                .error(),
            "authored palette index outside bounds");
}

}  // namespace
}  // namespace quor_app::crowd_rig
