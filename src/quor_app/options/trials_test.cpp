// Rendering trial options and their admission checks.
#include <gtest/gtest.h>

#include <set>

#include "quor_app/trials/crowd/crowd_preview.hpp"
#include "quor_app/trials/object_materials.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/effects/smoke_pilot.hpp"

namespace quor_app::options {
namespace {

using test::outcome;
using test::read_only;
using test::render_path;
using test::ScopedEnv;
using Args = std::vector<std::string>;

// Reading alone decides this result, without the admission checks that outcome() adds. For example
// "--fence-wire-scale 2" reads as "ok", while outcome() refuses the same arguments when no Detroit
// reference goes with them. Success becomes the word "ok" so that a test can compare one string in
// both cases.
std::string read_error(Args args) {
  auto options = read_only(std::move(args));
  return options ? "ok" : options.error();
}

// The first list is taken by value, so a const base can be extended many times without changing.
// The second list must go at the end: for options that follow the last-wins rule, an appended
// value replaces the one in the base. Joining "--benchmark-frames 601" to a base with 600 gives a
// run of 601.
Args joined(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keeps the order of the group, which the comparisons below depend on. The views point at the
// names held by the option table, so they may be used only while that table lives.
std::vector<std::string_view> names(std::span<const Option> group) {
  std::vector<std::string_view> out;
  for (const Option& option : group) out.push_back(option.name);
  return out;
}

// Adding, removing or moving an option means changing this test too: the lists are compared
// element by element, in order, and the total is pinned as a number.
TEST(OptionTable, CaptureAndTrialGroupsAndTheWholeTable) {
  EXPECT_EQ(names(capture_options()),
            (std::vector<std::string_view>{"--graphics-audit", "--graphics-audit-points", "--float-audit",
                                           "--geometry-ray", "--temporal-audit", "--temporal-colour-audit",
                                           "--temporal-centre", "--motion-capture", "--motion-orbit-rate",
                                           "--window-transitions", "--window-phase-audit", "--oit-capacity-audit"}));
  // Vector equality also checks position, so a new trial option has to appear here at the same
  // place as in trial_options().
  EXPECT_EQ(names(trial_options()),
            (std::vector<std::string_view>{
                "--crowd-preview", "--crowd-actor-context", "--crowd-actor-target", "--crowd-bank-coordinate",
                "--crowd-actor-performance", "--crowd-actor-draw", "--crowd-flash-preview", "--foundation-front",
                "--foundation-backing", "--object-coverage", "--fence-wire-scale", "--skid-order",
                "--skid-reflectance", "--ground-skid-pass", "--smoke-order", "--smoke-ct", "--smoke-compositor",
                "--smoke-boundary", "--native-smoke-boundary", "--native-smoke-profile", "--motion-phase-map",
                "--motion-phase-profile"}));
  // Every name of the four groups is distinct, and each has its usage line.
  std::set<std::string_view> all;
  // Counts table rows, while the set counts distinct names. The two numbers part as soon as one
  // name occurs twice, whether inside one group or across two.
  std::size_t listed = 0;
  for (auto group : {race_options(), rendering_options(), capture_options(), trial_options()}) {
    for (const Option& option : group) {
      all.insert(option.name);
      ++listed;
      // The failing option's name is streamed into the message because the loop runs over many
      // options and the line number alone would not tell which one broke.
      EXPECT_FALSE(option.help.empty()) << option.name;
      // The two leading spaces are part of the search, so a mention of the option in the middle of
      // another option's help text after a single space does not count as its usage line.
      EXPECT_NE(usage().find("  " + std::string(option.name)), std::string_view::npos) << option.name;
    }
  }
  EXPECT_EQ(all.size(), listed);
  // The capture list above has 12 names and the trial list 22, which leaves 103 for the race and
  // rendering groups. A new option in whichever group needs this number raised.
  EXPECT_EQ(all.size(), 137u);
  // The early ground-skid pass says what it is and where it is admitted in one line of its own.
  EXPECT_NE(usage().find(
                "\n  --ground-skid-pass off|control|before-transparent: default-off experimental skid-only pass before "
                "ALL transparency. Profiles: ordinary baseline AA0/sky/MSAA4, or enhanced native --aa dlaa "
                "--reflections probe with HDR/sample1 and equal native resolution. Groups/ground and other phase "
                "policies off; current typed main-view readiness required, unsupported views use ordinary fallback. "
                "Off installs nothing; Control isolates owned-skid NoAutomaticBatching. Not source compositor "
                "parity.\n"),
            std::string_view::npos);
}

// The 22 trial options are covered in three ways: 16 are in the table, the five crowd selectors
// have the loop at the end, and --motion-phase-map takes no value that could be missing or
// refused.
TEST(TrialOptions, MissingAndRefusedValues) {
  // The columns are the option, the error when it stands last with no value, and the error when
  // its value is not accepted. They are kept apart because some options word them differently:
  // --skid-reflectance names the historical PBR control only in the second text.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"--crowd-preview", "--crowd-preview needs a mode",
       "--crowd-preview needs off, control, static-billboards, one-neutral-actor, one-arm-pose, one-key-hypothesis, "
       "one-key-left/mid/right/sweep or selected-source-control/pose"},
      {"--crowd-flash-preview", "--crowd-flash-preview needs off, control or frozen-pulse",
       "flash fixture needs off,control,frozen-pulse"},
      {"--foundation-front", "--foundation-front needs off, control or source-front",
       "--foundation-front needs off, control or source-front"},
      {"--foundation-backing", "--foundation-backing needs off, control or raw-a2c",
       "--foundation-backing needs off, control or raw-a2c"},
      {"--object-coverage", "--object-coverage needs off, control, a2c or mask35",
       "--object-coverage needs off, control, a2c or mask35"},
      {"--fence-wire-scale", "--fence-wire-scale needs 1 or 2", "--fence-wire-scale needs 1 or 2"},
      {"--skid-order", "--skid-order needs off, control, isolated or ground-first",
       "--skid-order needs off, control, isolated or ground-first"},
      {"--skid-reflectance", "--skid-reflectance needs 0.5 or 0",
       "--skid-reflectance needs 0.5 (historical PBR control) or 0"},
      {"--ground-skid-pass", "--ground-skid-pass needs off, control or before-transparent",
       "--ground-skid-pass needs off, control or before-transparent"},
      {"--smoke-order", "--smoke-order needs groups or sprites", "--smoke-order needs groups or sprites"},
      {"--smoke-ct", "--smoke-ct needs off or neutral", "--smoke-ct needs off or neutral"},
      {"--smoke-compositor", "--smoke-compositor needs a mode",
       "--smoke-compositor needs off, control, oit16, oit32 or oit32-pruned"},
      {"--smoke-boundary", "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby",
       "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby"},
      {"--native-smoke-boundary", "--native-smoke-boundary needs off, control or late",
       "--native-smoke-boundary needs off, control or late"},
      {"--native-smoke-profile", "--native-smoke-profile needs image450 or manual",
       "--native-smoke-profile needs image450 or manual"},
      {"--motion-phase-profile", "--motion-phase-profile needs an exact profile",
       "--motion-phase-profile needs derby-stk-groups350x120 or bmw-istanbul-groups190x90"},
  };
  // A bare name ends the argument list, so the reader finds nothing to take as the value and must
  // give the "missing" text.
  for (const auto& [name, missing, refused] : cases) {
    EXPECT_EQ(read_error({std::string(name)}), missing) << name;
    // Words are compared exactly: no other letter case, no blanks.
    EXPECT_EQ(read_error({std::string(name), "OFF"}), refused) << name;
    // An empty string is still a value that was given, so it must produce the refusal text and not
    // the text for a missing value.
    EXPECT_EQ(read_error({std::string(name), ""}), refused) << name;
  }
  // The accepted spellings are compared as text, not as numbers: "0.50" and ".5" equal 0.5 and
  // "0.0" equals 0, yet they are refused just like 1, which is a different value.
  for (std::string_view value : {"0.50", "0.0", "1", ".5"}) {
    EXPECT_EQ(read_error({"--skid-reflectance", std::string(value)}),
              "--skid-reflectance needs 0.5 (historical PBR control) or 0")
        << value;
  }
  // A leading plus is refused here, although --crowd-actor-draw takes "+7" and stores it
  // unchanged.
  EXPECT_EQ(read_error({"--fence-wire-scale", "+2"}), "--fence-wire-scale needs 1 or 2");
  // These five selectors take free text at reading time, so a missing value is the reading error
  // to test. Whether the text makes sense is decided in the crowd preview checks.
  for (std::string_view name : {"--crowd-actor-context", "--crowd-actor-target", "--crowd-bank-coordinate",
                                "--crowd-actor-performance", "--crowd-actor-draw"}) {
    EXPECT_EQ(read_error({std::string(name)}), std::string(name) + " needs an explicit value");
  }
}

// Three rules for repeated options meet here: the crowd selectors refuse a second occurrence, the
// two native smoke options refuse it with their own wording, and options such as --skid-order keep
// the last value.
TEST(TrialOptions, OptionsThatMayBeGivenOnce) {
  for (std::string_view name : {"--crowd-actor-context", "--crowd-actor-target", "--crowd-bank-coordinate",
                                "--crowd-actor-performance", "--crowd-actor-draw"}) {
    // "--drive" stands between the two occurrences to show that the duplicate is found even when
    // the pair is not adjacent.
    const std::string n(name);
    // Even the same value twice.
    EXPECT_EQ(read_error({n, "3", "--drive", n, "3"}), "duplicate " + n);
  }
  // Repeating "off" is refused as well, so the rule goes by the option having been seen and not by
  // whether its value changes anything.
  EXPECT_EQ(read_error({"--native-smoke-boundary", "off", "--native-smoke-boundary", "off"}),
            "--native-smoke-boundary must occur once");
  // On a second occurrence the value is examined before the repetition, so a bad word gives the
  // value error. Swapping those two steps in the reader would turn this message into "must occur
  // once".
  EXPECT_EQ(read_error({"--native-smoke-boundary", "late", "--native-smoke-boundary", "nonsense"}),
            "--native-smoke-boundary needs off, control or late");
  // A second occurrence with no value is also reported as a value error, ahead of the repetition.
  EXPECT_EQ(read_error({"--native-smoke-boundary", "late", "--native-smoke-boundary"}),
            "--native-smoke-boundary needs off, control or late");
  // "Manual" differs from the accepted word by one capital, and that is enough for the value error
  // to win over the repetition error. The next case repeats the exact word and so reaches the
  // repetition rule.
  EXPECT_EQ(read_error({"--native-smoke-profile", "manual", "--native-smoke-profile", "Manual"}),
            "--native-smoke-profile needs image450 or manual");
  EXPECT_EQ(read_error({"--native-smoke-profile", "manual", "--native-smoke-profile", "manual"}),
            "--native-smoke-profile must occur once");
  // The other trial options follow the last-wins rule.
  auto o = read_only({"--skid-order", "control", "--skid-order", "isolated", "--crowd-actor-draw", "+7"});
  // The assertion has to stop the test on failure, because the lines after it dereference the
  // result.
  ASSERT_TRUE(o) << o.error();
  // "control" came first and "isolated" last, so the last one is what the options hold.
  EXPECT_EQ(o->skid_order.name(), "isolated");
  EXPECT_EQ(o->crowd_actor_draw, "+7");  // stored as given
}

// Two directions are tested: arguments that leave things at their resting values must not count,
// and one sample per option must count. The last loop then ties the samples to the option tables.
TEST(TrialOptions, EachCaptureOrTrialOptionCountsAsOne) {
  // These three options are given with values that start nothing: 24 audit points, a fence scale
  // of 1 and skid order off. The samples below use 10, 2 and "control" for the same options, and
  // those do count.
  auto plain = read_only({"--drive", "--graphics-audit-points", "24", "--fence-wire-scale", "1", "--skid-order", "off"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(checks::any_capture_or_trial_option(*plain));
  // Samples have to pass reading but not the admission checks, so short stand-alone values such as
  // "a" or "1,1" are enough. Note that "--native-smoke-boundary off" and "--smoke-order groups"
  // count although "--skid-order off" does not: for those two, giving the option is what matters.
  const Args samples[] = {
      {"--graphics-audit", "a"},           {"--graphics-audit-points", "10"},  {"--float-audit", "a.tsv"},
      {"--geometry-ray", "1,1"},           {"--temporal-audit", "5"},          {"--temporal-colour-audit", "5"},
      {"--temporal-centre", "1,1"},        {"--motion-capture", "5,10"},       {"--motion-orbit-rate", "1"},
      {"--window-transitions", "10:C"},    {"--window-phase-audit", "tick:5"}, {"--oit-capacity-audit", "frame:5"},
      {"--crowd-preview", "control"},      {"--crowd-actor-context", "a"},     {"--crowd-actor-target", "a"},
      {"--crowd-bank-coordinate", "1"},    {"--crowd-actor-performance", "1"}, {"--crowd-actor-draw", "1"},
      {"--crowd-flash-preview", "control"}, {"--foundation-front", "control"}, {"--foundation-backing", "control"},
      {"--object-coverage", "a2c"},        {"--fence-wire-scale", "2"},        {"--skid-order", "control"},
      {"--skid-reflectance", "0"},         {"--ground-skid-pass", "control"},  {"--smoke-order", "groups"},
      {"--smoke-ct", "neutral"},           {"--smoke-compositor", "control"},  {"--smoke-boundary", "grouped-live"},
      {"--native-smoke-boundary", "off"},  {"--native-smoke-profile", "manual"}, {"--motion-phase-map"},
      {"--motion-phase-profile", "derby-stk-groups350x120"},
  };
  std::set<std::string> covered;
  for (const Args& args : samples) {
    auto o = read_only(args);
    // Stops at the first sample that does not read, since the next line needs a valid options
    // object.
    ASSERT_TRUE(o) << args[0] << ": " << o.error();
    EXPECT_TRUE(checks::any_capture_or_trial_option(*o)) << args[0];
    covered.insert(args[0]);
  }
  // Walks the tables and not the samples, so an option added to either group without a sample
  // fails here by name.
  for (auto group : {capture_options(), trial_options()}) {
    for (const Option& option : group) EXPECT_TRUE(covered.contains(std::string(option.name))) << option.name;
  }
}

// While walking the arguments the reader also notes which ones script or time a run and which ones
// choose an effect policy. The two notes are independent, and each case below sets at most one of
// them.
TEST(TrialOptions, TheWalkNotesScriptCaptureAndClockChoices) {
  auto plain = read_only({"--drive", "--scene", "donington"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->explicit_policy_arg);
  EXPECT_EQ(plain->script_flags, smoke_boundary::native_diagnostic::ScriptFlags{});
  // A value is not an argument of its own: "--render" here is the float audit's file.
  auto scripted = read_only({"--drive-ticks", "5", "--float-audit", "--render", "--render-fixed-step"});
  // Had the walk looked at each word without skipping values, "--render" would have set 0x0008 as
  // well.
  ASSERT_TRUE(scripted) << scripted.error();
  // Script and clock choices are no effect policy of their own.
  EXPECT_FALSE(scripted->explicit_policy_arg);
  // 0x0001 comes from --drive-ticks and 0x0100 from --render-fixed-step, 0x0101 together. The
  // equality also proves that no further bit is set.
  EXPECT_EQ(scripted->script_flags, (smoke_boundary::native_diagnostic::ScriptFlags{0x0001 | 0x0100}));
  auto ordered = read_only({"--drive", "--skid-order", "isolated"});
  ASSERT_TRUE(ordered) << ordered.error();
  // The mirror case: --skid-order marks an explicit policy while the script flags stay empty, as
  // "--drive" by itself is not a scripted choice.
  EXPECT_TRUE(ordered->explicit_policy_arg);
  EXPECT_EQ(ordered->script_flags, smoke_boundary::native_diagnostic::ScriptFlags{});
}

// Works on single argument names, without the reader, so that the bit of each name and the list of
// policy names are pinned separately from the walk tested above.
TEST(TrialOptions, ScriptFlagsAndEffectPolicyOptions) {
  using smoke_boundary::native_diagnostic::ScriptFlags;
  // Each name owns one bit, and the values run without a gap from 0x0001 to 0x2000. Two names
  // sharing a bit would make the flags unable to tell them apart.
  const std::pair<const char*, std::uint16_t> bits[] = {
      {"--drive-ticks", 0x0001},      {"--render-fps", 0x0002},        {"--motion-capture", 0x0004},
      {"--render", 0x0008},           {"--throttle", 0x0010},          {"--steering", 0x0020},
      {"--handbrake", 0x0040},        {"--capture-timeout", 0x0080},   {"--render-fixed-step", 0x0100},
      {"--motion-orbit-rate", 0x0200}, {"--benchmark-frames", 0x0400}, {"--view", 0x0800},
      {"--camera", 0x1000},           {"--look-at", 0x2000}};
  ScriptFlags all;
  for (const auto& [arg, bit] : bits) {
    // A fresh object per name shows exactly what that name contributes, while the shared one
    // outside the loop collects the union.
    ScriptFlags one;
    one.note_arg(arg);
    EXPECT_EQ(one.bits, bit) << arg;
    // None of the script names may also be an effect policy, which is why a scripted run can still
    // leave explicit_policy_arg false.
    EXPECT_FALSE(smoke_boundary::explicit_policy_arg(arg)) << arg;
    all.note_arg(arg);
  }
  // Fourteen names fill the fourteen low bits: 2 to the 14th minus 1 is 16383, or 0x3fff. A lost
  // or doubled bit would give a smaller number.
  EXPECT_EQ(all.bits, 0x3fff);
  // Names match in full and in exact case. "--render-fps=30" is not split at the equals sign,
  // "--drive" is not taken for "--drive-ticks", and an empty argument leaves the flags empty.
  for (const char* other : {"--Render", "--render-fps=30", "--drive", ""}) {
    ScriptFlags none;
    none.note_arg(other);
    EXPECT_FALSE(none.any()) << other;
  }
  // The argument name alone makes a policy explicit here; its value is not part of the question.
  for (const char* policy :
       {"--smoke-ct", "--skid-order", "--smoke-order", "--smoke-boundary", "--temporal-audit", "--smoke-compositor",
        "--ground-skid-pass", "--skid-reflectance", "--motion-phase-map", "--window-phase-audit",
        "--oit-capacity-audit", "--native-smoke-profile", "--motion-phase-profile", "--native-smoke-boundary",
        "--temporal-colour-audit"}) {
    EXPECT_TRUE(smoke_boundary::explicit_policy_arg(policy)) << policy;
  }
  // Near misses: a name with its value attached, other capitals, one extra letter, and a script
  // option that must not be counted as a policy.
  for (const char* other : {"--smoke-order=groups", "--Smoke-Ct", "--temporal-audits", "--drive-ticks"}) {
    EXPECT_FALSE(smoke_boundary::explicit_policy_arg(other)) << other;
  }
}

// A bounded rendered baseline drive on the default route.
Args bounded(std::uint64_t ticks, const Args& more = {}) {
  // The extra arguments come last so that they can override the drive's own, and the tick limit
  // together with the render path is what makes the run "bounded" and "rendered" for the checks
  // that ask for both.
  return joined({"--drive", "--drive-ticks", std::to_string(ticks), "--render", render_path()}, more);
}

// The compositor check asks for the exact small size, the baseline graphics and a tick limit
// together, so the cases start from an admitted run and break one of these at a time.
TEST(TrialChecks, SmokeCompositorAndItsCapacityAudit) {
  constexpr std::string_view refused =
      "--smoke-compositor requires bounded rendered baseline LOD0 drive at640x360; finite-capacity diagnostic only";
  EXPECT_EQ(outcome(bounded(100, {"--smoke-compositor", "oit16", "--resolution", "1280x720"})), refused);
  EXPECT_EQ(outcome(bounded(100, {"--smoke-compositor", "oit16", "--resolution", "640x360"})), "ok");
  EXPECT_EQ(outcome(bounded(100, {"--smoke-compositor", "oit16", "--resolution", "640x360", "--graphics", "enhanced"})),
            refused);
  // The size is right here, but without --drive-ticks the drive has no end and is refused.
  EXPECT_EQ(outcome({"--drive", "--render", render_path(), "--smoke-compositor", "oit16", "--resolution", "640x360"}),
            refused);
  // With the compositor off the size no longer matters, so 1280x720 passes.
  EXPECT_EQ(outcome(bounded(100, {"--smoke-compositor", "off", "--resolution", "1280x720"})), "ok");

  constexpr std::string_view capacity = "--oit-capacity-audit requires an OIT mode with eight ticks of headroom";
  // The list ends with "--smoke-compositor" and no value. Whatever is joined to it must begin with
  // the mode, or the reader would take the next option as the mode.
  const Args small = {"--resolution", "640x360", "--oit-capacity-audit", "tick:100", "--smoke-compositor"};
  // The audit is at tick 100 and needs eight more, so a limit of 108 is the smallest that passes:
  // 100 + 8 = 108.
  EXPECT_EQ(outcome(bounded(108, joined(small, {"oit32-pruned"}))), "ok");
  // One tick less leaves a headroom of seven, and the audit is refused although the mode is a
  // valid one.
  EXPECT_EQ(outcome(bounded(107, joined(small, {"oit32"}))), capacity);
  // The headroom is sufficient, but "control" is not an OIT mode.
  EXPECT_EQ(outcome(bounded(108, joined(small, {"control"}))), capacity);
  // No compositor is chosen at all, which the audit refuses in the same way as a mode that is not
  // OIT.
  EXPECT_EQ(outcome(bounded(100, {"--oit-capacity-audit", "frame:500"})), capacity);
  // A frame target is not held against the tick limit: frame 500 is admitted in a drive of 100
  // ticks.
  EXPECT_EQ(outcome(bounded(100, {"--resolution", "640x360", "--smoke-compositor", "oit16", "--oit-capacity-audit",
                                  "frame:500"})),
            "ok");
}

// The static Detroit reference of the crowd trials.
Args crowd_reference(const Args& more) {
  // Uses 600 benchmark frames, the largest number the trials admit, so a case needs to append just
  // "601" to step over the edge. Further arguments override the scene, route or frames given here.
  return joined({"--scene", "reference", "--render", render_path(), "--benchmark-frames", "600", "--route",
                 "tracks/usa/detroit/route_8"},
                more);
}

// Starting from an admitted reference, each refusal adds one thing the preview excludes. The
// second half follows the selected-source modes, which need a full set of selectors but not the
// Detroit route.
TEST(TrialChecks, CrowdPreview) {
  constexpr std::string_view refused =
      "--crowd-preview requires bounded baseline static LOD0 reference; legacy modes additionally require Detroit "
      "route8; no drive/perf/headless/collision";
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "static-billboards"})), "ok");
  // The later 601 replaces the 600 of the reference and lies one above the limit.
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--benchmark-frames", "601"})), refused);
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--subroute", "1"})), refused);
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--drive"})), refused);
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--from-menu"})), refused);
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--object-coverage", "a2c"})), refused);
  // The same kind of static, bounded run, but without the Detroit route that this older mode
  // needs. The selected-source arguments below also name no route and are admitted.
  EXPECT_EQ(outcome({"--scene", "reference", "--render", render_path(), "--benchmark-frames", "10", "--crowd-preview",
                     "one-key-sweep"}),
            refused);
  {
    // The inner block ends the variable's life before the cases that follow, one of which must be
    // admitted.
    const ScopedEnv perf("QUOR_PERF_TEST", "1");
    EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control"})), refused);
  }
  // Modes that take other modes' selectors refuse them; the selected-source modes need all five.
  EXPECT_EQ(outcome(crowd_reference({"--crowd-preview", "control", "--crowd-actor-draw", "1"})),
            "crowd actor selectors require selected-source-control/pose");
  const Args selected = {"--scene", "reference", "--render", render_path(), "--benchmark-frames", "10",
                         "--crowd-preview", "selected-source-pose"};
  // Missing selectors are reported one at a time. With none given the context is named first, and
  // once the context is there the target is named next.
  EXPECT_EQ(outcome(selected), "selected source requires --crowd-actor-context");
  // Complete but for one value: "inf" reads as a number, yet a bank coordinate must be finite, so
  // this set gets past the missing-selector checks and fails on that value.
  const Args five = {"--crowd-actor-context", "p,f,m,b", "--crowd-actor-target", "g,m,1,s,m,2,3",
                     "--crowd-bank-coordinate", "inf", "--crowd-actor-performance", "default", "--crowd-actor-draw",
                     "3"};
  EXPECT_EQ(outcome(joined(selected, {"--crowd-actor-context", "p,f,m,b"})),
            "selected source requires --crowd-actor-target");
  EXPECT_EQ(outcome(joined(selected, five)), "nonfinite explicit crowd bank coordinate");
  Args finite = joined(selected, five);
  // The value is changed in place because joining a second --crowd-bank-coordinate would be
  // refused as a duplicate. Counted from the end, the draw pair takes places 1 and 2, the
  // performance pair 3 and 4, and so "inf" is the fifth.
  finite[finite.size() - 5] = "-1.5";
  EXPECT_EQ(outcome(finite), "ok");
}

// The flash fixture rests on an admitted static-billboards preview, and the override cases depend
// on last-wins: the joined value replaces the one in the fixture.
TEST(TrialChecks, FlashPreview) {
  constexpr std::string_view context = "flash fixture requires admitted bounded Detroit static crowd MSAA4 context";
  const Args fixture = {"--crowd-preview", "static-billboards", "--aa", "taa", "--crowd-flash-preview", "frozen-pulse"};
  EXPECT_EQ(outcome(crowd_reference(fixture)), "ok");
  // A camera orbit has a message of its own, distinct from the general context refusal.
  EXPECT_EQ(outcome(crowd_reference(joined(fixture, {"--motion-orbit-rate", "0.5"}))),
            "--crowd-flash-preview frozen fixture rejects scripted camera orbit");
  EXPECT_EQ(outcome(crowd_reference(joined(fixture, {"--aa", "smaa"}))), context);
  // "control" is an admitted crowd preview by itself, but the flash fixture does not accept it as
  // its context.
  EXPECT_EQ(outcome(crowd_reference(joined(fixture, {"--crowd-preview", "control"}))), context);
  EXPECT_EQ(outcome(crowd_reference(joined(fixture, {"--reflections", "ssr"}))), context);
  // The control arm is held to the same context as the active one, so the option without a crowd
  // scene is refused.
  EXPECT_EQ(outcome({"--crowd-flash-preview", "control"}), context);
  // With the fixture off, neither the orbit nor the drive is its concern, though both would break
  // its context.
  EXPECT_EQ(outcome({"--crowd-flash-preview", "off", "--motion-orbit-rate", "0.5", "--drive", "--render",
                     render_path()}),
            "ok");
}

// Most of the work is in the table, where each row is a full argument list and the expected text.
// The part after it calls the coverage check directly, for a frame count that the option reader
// does not let through.
TEST(TrialChecks, FoundationAndObjectMaterialTrials) {
  constexpr std::string_view coverage =
      "--object-coverage requires static rendered Detroit LOD0 reference, baseline MSAA4 or Control/Mask35 enhanced "
      "native DLAA, --benchmark-frames1..600, compositor off and no QUOR_PERF_TEST";
  constexpr std::string_view front =
      "foundation-front requires clean static rendered Detroit route8/sub0 LOD0 reference, baseline "
      "configAA0/actualMSAA4/native1080, source sky/sky reflections, benchmark1..600, no menu/orbit/other pilots/perf";
  // Reported when the backing is active while the front is not "source-front", that is, with no
  // front option or with its control arm.
  constexpr std::string_view composite = "active backing requires explicit fixed SourceFront composite in both arms";
  // The one situation the foundation trials are admitted in, and the coverage trial's.
  const Args foundation_situation = crowd_reference({"--aa", "taa", "--sky", "source", "--track-materials", "source",
                                                     "--reflections", "sky", "--resolution", "1920x1080"});
  // Takes the base by value and moves it into joined(), so the shared situation stays unchanged
  // from row to row.
  const auto with = [](Args base, const Args& more) { return joined(std::move(base), more); };
  // Appends a frame count after the 600 already in the base, and the later one wins. So "1" tests
  // the lower end and "601" the first value beyond the upper end.
  const auto frames = [&](const Args& base, std::string_view n) { return with(base, {"--benchmark-frames", std::string(n)}); };

  // The rows mix three trials that share conditions, so the expected text also shows which check
  // spoke first. A fence scale of 2 outside the reference is refused with the coverage text, and a
  // raw-a2c backing outside its situation with the front's.
  const std::tuple<Args, std::string_view> cases[] = {
      // The precondition of each trial holds: the options pass their checks.
      {with(foundation_situation, {"--foundation-front", "control"}), "ok"},
      {with(foundation_situation, {"--foundation-front", "source-front"}), "ok"},
      {with(foundation_situation, {"--foundation-front", "source-front", "--foundation-backing", "raw-a2c"}), "ok"},
      {crowd_reference({"--object-coverage", "control"}), "ok"},
      {crowd_reference({"--fence-wire-scale", "2"}), "ok"},
      // 1..600 benchmark frames, both ends included; none at all is not a bounded run.
      {frames(with(foundation_situation, {"--foundation-front", "control"}), "601"), front},
      {frames(crowd_reference({"--object-coverage", "a2c"}), "1"), "ok"},
      {frames(crowd_reference({"--object-coverage", "a2c"}), "601"), coverage},
      {{"--scene", "reference", "--render", render_path(), "--route", "tracks/usa/detroit/route_8",
        "--object-coverage", "mask35"},
       coverage},
      // Each situation's other conditions.
      {{"--foundation-front", "control"}, front},
      {with(foundation_situation, {"--foundation-front", "control", "--aa", "smaa"}), front},
      {with(foundation_situation, {"--foundation-front", "control", "--resolution", "1280x720"}), front},
      {with(foundation_situation, {"--foundation-front", "control", "--graphics", "enhanced"}), front},
      {with(foundation_situation, {"--foundation-front", "control", "--motion-orbit-rate", "0.5"}), front},
      {with(foundation_situation, {"--foundation-front", "control", "--object-coverage", "control"}), front},
      {crowd_reference({"--object-coverage", "control", "--lod", "LOD1_"}), coverage},
      {crowd_reference({"--object-coverage", "control", "--scene", "car"}), coverage},
      {crowd_reference({"--object-coverage", "control", "--route", "tracks/europe/donington/route_0"}), coverage},
      {crowd_reference({"--object-coverage", "control", "--graphics", "enhanced"}), coverage},
      {{"--fence-wire-scale", "2"}, coverage},
      // The backing composes over the front's source arm only; outside the situation the front's
      // refusal comes first.
      {with(foundation_situation, {"--foundation-backing", "raw-a2c"}), composite},
      {with(foundation_situation, {"--foundation-front", "control", "--foundation-backing", "control"}), composite},
      {{"--foundation-front", "source-front", "--foundation-backing", "raw-a2c"}, front},
      // The fence trial keeps the coverage unchanged; a moving coverage run has its own refusal.
      {crowd_reference({"--fence-wire-scale", "2", "--object-coverage", "control"}),
       "fence thickness trial requires unchanged object coverage"},
      {{"--object-coverage", "mask35", "--drive"},
       "moving object coverage requires isolated solo Detroit route_8 Lacetti LOD0 reference, enhanced native "
       "DLAA Control/Mask35, land off/native1080, clean settings, drive1..600ticks and30..60frame bounded capture, "
       "no menu/perf/other audits"},
      // A fence wire scale of 1 is the default and starts no trial.
      {{"--fence-wire-scale", "1"}, "ok"},
      {{"--object-coverage", "off", "--foundation-front", "off", "--foundation-backing", "off"}, "ok"},
  };
  for (const auto& [args, expected] : cases) {
    // Rows have no name, so the whole argument list is printed when one fails.
    std::string joined_args;
    for (const auto& a : args) joined_args += a + " ";
    EXPECT_EQ(outcome(args), expected) << joined_args;
  }
  // The option reader refuses 0 frames before any trial sees them; the trials refuse them too.
  object_materials::CoverageContext admitted;
  // Sets by hand what the reader would have derived from a Detroit reference command line. The
  // untouched fields keep their defaults, and the check below confirms that this is enough to be
  // admitted.
  admitted.reference_scene = admitted.render = admitted.detroit_objects = admitted.lod0 = true;
  admitted.benchmark_frames = 600;
  const object_materials::CoverageMode control{object_materials::CoverageMode::Kind::control};
  EXPECT_TRUE(control.validate(admitted));
  // Zero, one above the limit, and no value at all. An absent count is refused like a bad one,
  // since nothing would then end the run.
  for (const std::optional<std::uint32_t> bad : {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(601),
                                                 std::optional<std::uint32_t>()}) {
    // A fresh copy per value, so that the frame count is the one difference from the admitted
    // context.
    object_materials::CoverageContext c = admitted;
    c.benchmark_frames = bad;
    EXPECT_EQ(control.validate(c).error(), coverage);
  }
  {
    const ScopedEnv perf("QUOR_PERF_TEST", "1");
    EXPECT_EQ(outcome(crowd_reference({"--object-coverage", "control"})), coverage);
    EXPECT_EQ(outcome(with(foundation_situation, {"--foundation-front", "control"})), front);
  }
}

// Skid reflectance depends on the isolated skid order, and both depend on a bounded rendered
// drive. The last cases cover options that need --motion-phase-map beside them.
TEST(TrialChecks, SkidMarkTrials) {
  constexpr std::string_view order =
      "--skid-order requires bounded rendered baseline LOD0 drive with ground effects, compositor off and no "
      "QUOR_PERF_TEST";
  constexpr std::string_view reflectance =
      "--skid-reflectance requires --skid-order isolated and its bounded rendered baseline "
      "ground-effects/noPERF/compositorOff domain; no QUOR_PERF_TIMING";
  EXPECT_EQ(outcome(bounded(100, {"--skid-order", "isolated"})), "ok");
  // A drive with neither a tick limit nor a render path does not meet the context.
  EXPECT_EQ(outcome({"--drive", "--skid-order", "isolated"}), order);
  EXPECT_EQ(outcome(bounded(100, {"--skid-order", "isolated", "--lod", "LOD1_"})), order);
  {
    const ScopedEnv perf("QUOR_PERF_TEST", "0");  // set at all counts
    EXPECT_EQ(outcome(bounded(100, {"--skid-order", "control"})), order);
  }
  EXPECT_EQ(outcome(bounded(100, {"--skid-order", "isolated", "--skid-reflectance", "0.5"})), "ok");
  // In the skid-order context, but not the isolated order.
  EXPECT_EQ(outcome(bounded(100, {"--skid-order", "control", "--skid-reflectance", "0.5"})), reflectance);
  // No skid order is given here, and the text is the reflectance's own, not the one about the
  // order.
  EXPECT_EQ(outcome({"--skid-reflectance", "0"}), reflectance);
  {
    // The timing variable is a condition of the reflectance trial on top of those for the skid
    // order; the same kind of run without it is admitted above with 0.5.
    const ScopedEnv timing("QUOR_PERF_TIMING", "1");
    EXPECT_EQ(outcome(bounded(100, {"--skid-order", "isolated", "--skid-reflectance", "0"})), reflectance);
  }
  EXPECT_EQ(outcome({"--motion-phase-profile", "bmw-istanbul-groups190x90"}),
            "--motion-phase-profile requires --motion-phase-map");
  // "ground-first" is a valid word and the drive is bounded, yet unlike "isolated" it is admitted
  // only inside the motion-phase pilot.
  EXPECT_EQ(outcome(bounded(100, {"--skid-order", "ground-first"})),
            "--skid-order ground-first requires the exact bounded Derby --motion-phase-map pilot");
  EXPECT_EQ(outcome({"--smoke-ct", "neutral"}),
            "--smoke-ct neutral requires the exact bounded --motion-phase-map GroundFirst pilot; smoke remains in its "
            "existing phase");
}

// The Derby motion-phase pilot on Detroit.
Args derby_pilot(const Args& more = {}) {
  // --motion-phase-map takes no value, so it can close the list and further arguments can follow
  // it directly. A later --skid-order replaces "isolated", which is how the ground-first arm is
  // made.
  return joined({"--route", "tracks/usa/detroit/route_8", "--car", "stk", "--discipline", "demolition_derby",
                 "--drive", "--drive-ticks", "900", "--render-fps", "30", "--motion-capture", "350,120", "--render",
                 render_path(), "--skid-order", "isolated", "--input", "device=keyboard", "--motion-phase-map"},
                more);
}

// The BMW profile on Istanbul Park.
Args bmw_pilot(const Args& more = {}) {
  // Differs from the Derby pilot in more than its numbers: it names a profile and a resolution and
  // gives no skid order, as its refusal text asks for skidOff.
  return joined({"--route", "tracks/europe/istanbul_park/route_0", "--car", "bmw", "--drive", "--drive-ticks", "450",
                 "--render-fps", "30", "--motion-capture", "190,90", "--render", render_path(), "--resolution",
                 "1920x1080", "--input", "device=keyboard", "--motion-phase-map", "--motion-phase-profile",
                 "bmw-istanbul-groups190x90"},
                more);
}

// Both pilots are exact: a neighbouring value such as 901 ticks for 900 is refused, not rounded or
// taken as a larger allowance.
TEST(TrialChecks, MotionPhasePilots) {
  constexpr std::string_view derby =
      "--motion-phase-map requires the bounded native baseline Derby stk/Isolated|GroundFirst350,120/fps30/900ticks "
      "Groups pilot, no other captures/audits/controls/PERF";
  // The pilot is admitted; the derby itself then asks for its opponents and laps.
  EXPECT_EQ(outcome(derby_pilot()), "demolition_derby needs laps and opponents (docs/DEMOLITION_DERBY.md)");
  EXPECT_EQ(outcome(derby_pilot({"--skid-order", "ground-first"})),
            "demolition_derby needs laps and opponents (docs/DEMOLITION_DERBY.md)");
  // Each change is an option with its value, appended so that it overrides or extends the pilot.
  // The failure message prints both elements, so an entry added here needs a value too.
  for (const Args& change : {Args{"--drive-ticks", "901"}, Args{"--render-fps", "31"},
                             Args{"--motion-capture", "350,121"}, Args{"--car", "lac"}, Args{"--subroute", "1"},
                             Args{"--skid-order", "control"}, Args{"--smoke-order", "sprites"},
                             Args{"--input", "device=pad"}, Args{"--camera", "1,2,3"}, Args{"--car-transparent-sort", "current"},
                             Args{"--skid-reflectance", "0"}}) {
    EXPECT_EQ(outcome(derby_pilot(change)), derby) << change[0] << " " << change[1];
  }

  constexpr std::string_view bmw =
      "BMW phase profile requires exact native baseline BMW/Istanbul0 solo practice,450ticks/HB190/motion190,90/"
      "fps30/Groups/skidOff/CTOff and no competing audits/controls/PERF";
  EXPECT_EQ(outcome(bmw_pilot()), "ok");
  // The number changes stay close to the admitted ones, such as 451 ticks, 91 frames or a height
  // of 1200, to show that being near is not enough.
  for (const Args& change : {Args{"--drive-ticks", "451"}, Args{"--motion-capture", "190,91"},
                             Args{"--resolution", "1920x1200"}, Args{"--benchmark-frames", "5"},
                             Args{"--render-fps", "60"}, Args{"--input", "device=wheel"}}) {
    EXPECT_EQ(outcome(bmw_pilot(change)), bmw) << change[0] << " " << change[1];
  }
  {
    const ScopedEnv timing("QUOR_PERF_TIMING", "1");
    EXPECT_EQ(outcome(bmw_pilot()), bmw);
  }
  // Grouped-direct is tied to the order of the selected profile. The BMW pilot has it without a
  // skid order; the Derby pilot is refused with "isolated" and passes with "ground-first", where
  // the next complaint is about laps and opponents.
  EXPECT_EQ(outcome(bmw_pilot({"--smoke-boundary", "grouped-direct"})), "ok");
  EXPECT_EQ(outcome(derby_pilot({"--smoke-boundary", "grouped-direct"})),
            "--smoke-boundary grouped-direct requires the selected exact bounded --motion-phase-map profile/order and "
            "--smoke-ct off");
  EXPECT_EQ(outcome(derby_pilot({"--smoke-boundary", "grouped-direct", "--skid-order", "ground-first"})),
            "demolition_derby needs laps and opponents (docs/DEMOLITION_DERBY.md)");
}

// Calls the capture check directly with the capture, the frame rate, whether a PNG is rendered,
// and the tick limit, so that each can be wrong or absent without a full command line.
TEST(TrialParsers, PilotCaptures) {
  using smoke_pilot::Profile;
  const Profile derby{Profile::Kind::derby};
  const Profile bmw{Profile::Kind::bmw};
  EXPECT_TRUE(derby.check_capture(motion_capture::Config{350, 120}, 30u, true, 900u));
  // 450 is the BMW profile's limit; each profile accepts its own number and not the other's.
  EXPECT_FALSE(derby.check_capture(motion_capture::Config{350, 120}, 30u, true, 450u));
  // An absent frame rate is refused, not replaced by the expected 30.
  EXPECT_FALSE(derby.check_capture(motion_capture::Config{350, 120}, std::nullopt, true, 900u));
  EXPECT_FALSE(derby.check_capture(std::nullopt, 30u, true, 900u));
  // 190 + ceiling(187.5) + 4 = 382 ticks fit in 450.
  EXPECT_TRUE(bmw.check_capture(motion_capture::Config{190, 90}, 30u, true, 450u));
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{190, 90}, 30u, true, std::nullopt));
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{350, 120}, 30u, true, 450u));
  // The capture is a render to PNG; without one neither profile's capture holds.
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{190, 90}, 30u, false, 450u));
  EXPECT_FALSE(derby.check_capture(motion_capture::Config{350, 120}, 30u, false, 900u));
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{190, 91}, 30u, true, 450u));
  // 449 ticks would still hold the 382 worked out above, and 451 would as well. Both are refused,
  // so the limit has to equal 450 and is not just a minimum.
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{190, 90}, 30u, true, 449u));
  EXPECT_FALSE(bmw.check_capture(motion_capture::Config{190, 90}, 30u, true, 451u));
}

TEST(TrialChecks, SmokeBoundaryAndSpriteOrder) {
  constexpr std::string_view live =
      "--smoke-boundary grouped-live requires solo undamaged baseline AA0/sky BMW Istanbul route_0/sub0 LOD0 keyboard "
      "driving, Groups/ground effects, ground-skid-pass/skid-order/compositors/audits/custom camera controls off; "
      "captures need --drive-ticks, interactive windows have no screenshot ledger";
  // An interactive drive without a tick limit or a render path, which this boundary admits. That
  // is why the first change below, a render path alone, is refused while the same path with 100
  // ticks passes.
  const Args istanbul = {"--smoke-boundary", "grouped-live", "--route", "tracks/europe/istanbul_park/route_0",
                         "--car", "bmw", "--aa", "taa", "--drive"};
  EXPECT_EQ(outcome(istanbul), "ok");
  EXPECT_EQ(outcome(joined(istanbul, {"--drive-ticks", "100", "--render", render_path()})), "ok");
  // Even "--smoke-order groups" is refused, although the refusal text lists Groups among the
  // conditions: the option may not be given explicitly here.
  for (const Args& change : {Args{"--render", render_path()}, Args{"--aa", "smaa"}, Args{"--car", "lac"},
                             Args{"--opponents", "2"}, Args{"--discipline", "race"}, Args{"--smoke-order", "groups"},
                             Args{"--ground-skid-pass", "control"}, Args{"--motion-capture", "5,10"},
                             Args{"--body-contacts", "derive"}, Args{"--window-phase-audit", "frame:3"}}) {
    EXPECT_EQ(outcome(joined(istanbul, change)), live) << change[0] << " " << change[1];
  }

  constexpr std::string_view sprites =
      "--smoke-order sprites requires bounded rendered baseline LOD0 drive, ground effects enabled, smoke compositor "
      "off and no QUOR_PERF_TEST";
  EXPECT_EQ(outcome(bounded(100, {"--smoke-order", "sprites"})), "ok");
  // The missing tick limit and render path refuse the sprite order, while "groups" passes below
  // without a drive.
  EXPECT_EQ(outcome({"--drive", "--smoke-order", "sprites"}), sprites);
  EXPECT_EQ(outcome({"--smoke-order", "groups"}), "ok");
}

TEST(TrialChecks, NativeSmokeBoundary) {
  // A profile means nothing without an arm to apply it to, so giving it alone is an error and not
  // silently ignored.
  EXPECT_EQ(outcome({"--native-smoke-profile", "image450"}),
            "--native-smoke-profile requires explicit --native-smoke-boundary");
  // No build of ours has the native DLAA capability the admission asks for first: every arm ends there.
  constexpr std::string_view no_dlaa =
      "native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080";
  EXPECT_EQ(outcome({"--native-smoke-boundary", "off", "--native-smoke-profile", "manual"}), no_dlaa);
  // "off" is checked like the other two arms: giving the option at all asks for the native
  // admission.
  for (const char* arm : {"off", "control", "late"}) EXPECT_EQ(outcome({"--native-smoke-boundary", arm}), no_dlaa) << arm;
  // The arm is checked after the early trials.
  EXPECT_EQ(outcome({"--native-smoke-profile", "image450", "--smoke-order", "sprites"}),
            "--smoke-order sprites requires bounded rendered baseline LOD0 drive, ground effects enabled, smoke "
            "compositor off and no QUOR_PERF_TEST");
}

// The fixture accepts one specific derby, so a command line that just names the boundary and
// drives is far from enough.
TEST(TrialChecks, LiveDerbySmokeFixture) {
  constexpr std::string_view refused =
      "--smoke-boundary grouped-live-derby requires baseline AA1/MSAA4/sky STK Detroit8/sub0 six-lap back-grid "
      "11-STK-AI damage keyboard driving; ordinary SkidOff/Groups and other pilots off; bounded image "
      "fixture900/30/350x120/HB500 or unforced ordinary Window only";
  const Args window = {"--smoke-boundary", "grouped-live-derby", "--drive", "--input", "device=keyboard"};
  // The sample's default route and car are not the fixture's.
  EXPECT_EQ(outcome(window), refused);
  // Changes are joined to the window arguments, and the same refusal must come back for each; none
  // of them may bring out another check's message first.
  for (const Args& change : {Args{"--input", "device=auto"}, Args{"--aa", "taa"}, Args{"--render", render_path()},
                             Args{"--career-result", "r.txt"}, Args{"--smoke-ct", "off", "--smoke-order", "groups"},
                             Args{"--texture-overrides", "t.txt"}}) {
    EXPECT_EQ(outcome(joined(window, change)), refused) << change[0];
  }
  // Checked with the loaded scene: after the driving checks.
  EXPECT_EQ(outcome(joined(window, {"--throttle", "2"})), "invalid scripted controls");
}

// These trials are switched on by environment variables and not by options, so the same argument
// list gives different results as the variables come and go.
TEST(TrialChecks, LightingAndHeadlightTrials) {
  const Args reference = {"--scene", "reference", "--drive", "--drive-ticks", "1800", "--render", render_path()};
  {
    const ScopedEnv lumens("QUOR_HEADLIGHT_PILOT_LUMENS", "800");
    EXPECT_EQ(outcome(reference), "ok");
    // The later 1801 replaces 1800, which is the last admitted tick count.
    EXPECT_EQ(outcome(joined(reference, {"--drive-ticks", "1801"})),
              "headlight pilot requires bounded live reference driving render (1..1800 ticks)");
    // Within the tick range, but neither a reference scene nor a render is given.
    EXPECT_EQ(outcome({"--drive", "--drive-ticks", "10"}),
              "headlight pilot requires bounded live reference driving render (1..1800 ticks)");
  }
  {
    // The variables build up in this block, and the order of the declarations is part of the test:
    // first the units alone, then the source specular beside them, then the fill switched off as
    // well.
    const ScopedEnv units("QUOR_SOURCE_LIGHTING_UNITS", "2");
    constexpr std::string_view refused =
        "source lighting trial requires bounded baseline source-material reference driving render with source fill "
        "and Phong (1..1800 ticks)";
    EXPECT_EQ(outcome(reference), refused);
    const ScopedEnv phong("QUOR_BASELINE_SPECULAR", "source");
    EXPECT_EQ(outcome(reference), "ok");
    // The single track material replaces the source material that the trial needs, so the run just
    // admitted is refused again.
    EXPECT_EQ(outcome(joined(reference, {"--track-materials", "single"})), refused);
    // The specular setting still holds at this point, so the refusal that follows comes from the
    // missing fill alone.
    const ScopedEnv fill("QUOR_BASELINE_FILL", "off");
    EXPECT_EQ(outcome(reference), refused);
  }
}

TEST(TrialChecks, PropScriptNeedsBodyContacts) {
  // Once the diagnostics are fixed for the process, a variable set afterwards would not reach them
  // and the expected error could not appear. Skipping keeps the result independent of which tests
  // ran before.
  if (settings::fixed_diagnostics() != nullptr) GTEST_SKIP() << "the diagnostics of this process are fixed already";
  const ScopedEnv script("QUOR_PROP_SCRIPT", "cones");
  EXPECT_EQ(outcome({"--drive"}), "prop_script needs --body-contacts");
}

}  // namespace
}  // namespace quor_app::options

namespace quor_app::options {
namespace {

// Each command line breaks two or more checks, and the expected text shows which one is reported.
// The order on the command line does not matter: --crowd-preview is given before
// --smoke-compositor, and --lod before --skid-order, yet the later option is reported both times.
// Reordering the checks changes which message a user sees and fails here.
TEST(TrialChecks, TheFirstBrokenCheckInResolutionOrderIsReported) {
  // Compositor (1) before crowd preview (3).
  EXPECT_EQ(test::outcome({"--crowd-preview", "control", "--smoke-compositor", "oit16"}),
            "--smoke-compositor requires bounded rendered baseline LOD0 drive at640x360; finite-capacity diagnostic "
            "only");
  // The trials before the window-phase audit, and both before the level-of-detail check.
  EXPECT_EQ(test::outcome({"--lod", "LOD2_", "--window-phase-audit", "frame:5", "--skid-order", "isolated"}),
            "--skid-order requires bounded rendered baseline LOD0 drive with ground effects, compositor off and no "
            "QUOR_PERF_TEST");
  // The window-phase audit before the geometry ray's pixel.
  EXPECT_EQ(test::outcome({"--geometry-ray", "9999,1", "--window-phase-audit", "frame:5"}),
            "--window-phase-audit requires rendered LOD0 reference with --benchmark-frames or bounded --drive-ticks; "
            "tick targets require a drive and must not exceed its limit");
}

}  // namespace
}  // namespace quor_app::options
