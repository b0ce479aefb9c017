/*
 * Tests three things the crowd preview does before it draws: splitting the command line's actor
 * selectors into a request, reading the sitting card out of a crowd definition, and loading source
 * files under a byte cap. Both refusal tables work the same way: a case starts from valid input,
 * breaks it in some way and compares the whole error text. The card tests write their definition
 * as a document and read it back, so `card_look` gets parsed elements and not fixture structs.
 */
#include "quor_app/trials/crowd/crowd_preview.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_app::crowd_preview {
namespace {

using Text = std::optional<std::string>;

// One of the two modes that accept selectors; the other, `selected_source_control`, is used once
// below to show that it takes them too.
const Mode selected{Mode::Kind::selected_source_pose};

// The defaults form a complete valid request, so a case changes only what it is about and the
// error can be traced to that change. `Texts{}` keeps these defaults, while `Texts{{}, {}, {}, {},
// {}}` sets all five to absent.
struct Texts {
  Text context = "primary,-,stand_m,grandstand";
  Text target = "f_gr,femaleSit,4275,cr_female_usa_skin,cr_female_usa_draw,0,2";
  Text bank = "0.5";
  Text performance = "default";
  Text draw = "7";
};

// Passes the texts on in the order of the function's parameters; all five have the same type, so
// the compiler would not notice a swap.
Result<std::optional<SelectedActorRequest>> request(Mode mode, const Texts& t) {
  return selected_request_from_cli(mode, t.context, t.target, t.bank, t.performance, t.draw);
}

TEST(CrowdPreviewRequest, SplitsTheFieldsAndParsesTheNumbers) {
  const auto r = request(selected, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  const SelectedActorRequest& q = **r;
  EXPECT_EQ(q.context.primary, "primary");
  EXPECT_EQ(q.context.fallback, std::nullopt);  // "-" means absent
  EXPECT_EQ(q.context.map_group, "stand_m");
  EXPECT_EQ(q.context.userdata, "grandstand");
  EXPECT_EQ(q.target, (SelectedTarget{"f_gr", "femaleSit", 4275, "cr_female_usa_skin", "cr_female_usa_draw", 0, 2}));
  EXPECT_EQ(q.bank_coordinate, 0.5f);
  // The word "default" is a valid choice that leaves the index unset; leaving the option out is an
  // error, as the refusals show.
  EXPECT_EQ(q.performance, std::nullopt);
  EXPECT_EQ(q.draw, 7u);

  Texts t;
  t.performance = "15";
  t.context = "-, spaced ,m,-";  // nothing is trimmed; only PRIMARY and FALLBACK may be absent
  const auto r15 = request(Mode{Mode::Kind::selected_source_control}, t);
  ASSERT_TRUE(r15) << r15.error();
  EXPECT_EQ((*r15)->performance, 15u);
  EXPECT_EQ((*r15)->context.primary, std::nullopt);
  EXPECT_EQ((*r15)->context.fallback, " spaced ");
  // A "-" in the last field stays a literal dash, unlike the one in the first field.
  EXPECT_EQ((*r15)->context.userdata, "-");

  // The other modes take no selectors.
  EXPECT_EQ(request(Mode{Mode::Kind::off}, Texts{{}, {}, {}, {}, {}}).value(), std::nullopt);
}

TEST(CrowdPreviewRequest, Refusals) {
  // Wrong count, empty field, excess length and control bytes share this one message, so `what` is
  // needed to tell the cases apart.
  const std::string fields = "crowd actor field count/empty/length/control failure";
  struct Case {
    std::string what;
    Mode mode;
    Texts texts;
  };
  // Gives each case its own copy of the valid texts with one change applied.
  const auto with = [](auto change) {
    Texts t;
    change(t);
    return t;
  };
  // The cases follow the order of the checks: mode, missing options, fields, numbers. The NUL case
  // gives its length of 8 because a string built from the bare literal would end before the NUL.
  // "-inf" parses as a float and fails only the finite check, "Default" is not the word "default"
  // and so is read as a number, and 4294967296 is one more than 32 bits can hold.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"off with a selector", Mode{Mode::Kind::off}, Texts{{}, {}, {}, {}, "1"}},
       "crowd actor selectors require selected-source-control/pose"},
      {{"control with a selector", Mode{Mode::Kind::control}, Texts{}}, "crowd actor selectors require selected-source-control/pose"},
      {{"no context", selected, with([](Texts& t) { t.context.reset(); })}, "selected source requires --crowd-actor-context"},
      {{"no target", selected, with([](Texts& t) { t.target.reset(); })}, "selected source requires --crowd-actor-target"},
      {{"no bank", selected, with([](Texts& t) { t.bank.reset(); })}, "selected source requires --crowd-bank-coordinate"},
      {{"no performance", selected, with([](Texts& t) { t.performance.reset(); })},
       "selected source requires --crowd-actor-performance default|0..15"},
      {{"no draw", selected, with([](Texts& t) { t.draw.reset(); })}, "selected source requires --crowd-actor-draw"},
      {{"3 context fields", selected, with([](Texts& t) { t.context = "a,b,c"; })}, fields},
      {{"5 context fields", selected, with([](Texts& t) { t.context = "a,b,c,d,e"; })}, fields},
      {{"6 target fields", selected, with([](Texts& t) { t.target = "g,m,1,s,m,2"; })}, fields},
      {{"empty field", selected, with([](Texts& t) { t.context = "a,,c,d"; })}, fields},
      {{"257-byte field", selected, with([](Texts& t) { t.context = "a,b,c," + std::string(257, 'x'); })}, fields},
      {{"line feed", selected, with([](Texts& t) { t.target = "g,m\n,1,s,m,2,3"; })}, fields},
      {{"carriage return", selected, with([](Texts& t) { t.context = "a,b\r,c,d"; })}, fields},
      {{"NUL", selected, with([](Texts& t) { t.context = std::string("a,b,c,d\0", 8); })}, fields},
      // The fields are checked before the bank coordinate is read.
      {{"bad field and bad bank", selected, with([](Texts& t) { t.context = "a,b", t.bank = "x"; })}, fields},
      {{"bank not a number", selected, with([](Texts& t) { t.bank = "x"; })}, "invalid float literal"},
      {{"bank infinite", selected, with([](Texts& t) { t.bank = "-inf"; })}, "nonfinite explicit crowd bank coordinate"},
      {{"performance 16", selected, with([](Texts& t) { t.performance = "16"; })}, "crowd performance index outside source0..15"},
      {{"performance word", selected, with([](Texts& t) { t.performance = "Default"; })}, "invalid digit found in string"},
      {{"placement word", selected, with([](Texts& t) { t.target = "g,m,first,s,m,2,3"; })}, "invalid digit found in string"},
      {{"negative colour set", selected, with([](Texts& t) { t.target = "g,m,1,s,m,2,-3"; })}, "invalid digit found in string"},
      {{"draw too large", selected, with([](Texts& t) { t.draw = "4294967296"; })}, "number too large to fit in target type"},
  };
  // The assertion comes before `error()` is read, as a result that succeeded has no error to
  // compare.
  for (const auto& [c, error] : cases) {
    const auto r = request(c.mode, c.texts);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), error) << c.what;
  }
}

}  // namespace
}  // namespace quor_app::crowd_preview

namespace quor_app::crowd_preview {
namespace {

namespace cd = quor_fixtures::crowd_defs;

// A valid definition that the refusal cases then damage. They reach the fields by position, for
// instance 1 for `randomHeightScale` and 2 for `randomWidthScale` in the sitting stance, so
// reordering the pairs would make those cases test something else. The standing stance has
// different scales, so reading the wrong stance would change the expected height scale.
cd::CrowdDef female() {
  cd::CrowdDef def;
  def.fields = {{"name", "crowdFemale"}};
  def.stances = {{{"name", "standing"}, {"randomHeightScale", "0.2"}, {"randomWidthScale", "0.2"}},
                 {{"name", "sitting"}, {"randomHeightScale", "0.1"}, {"randomWidthScale", "0.05"}}};
  cd::TextureVariant variant;
  variant.fields = {{"name", "texVariant0"}};
  variant.billboard = std::vector<cd::Fields>{
      {{"name", "sitting"}, {"u0", "0.25"}, {"v0", "0"}, {"u1", "0.5"}, {"v1", "1"}, {"width", "1"}, {"height", "2"}}};
  variant.colour_sets = {{{{"name", "colourSet0"}},
                          {{{"red", "1"}, {"green", "0.5"}, {"blue", "0"}},
                           {{"red", "0"}, {"green", "1"}, {"blue", "0"}},
                           {{"red", "0.25"}, {"green", "0.25"}, {"blue", "1"}}}}};
  def.variants = {variant};
  return def;
}

// The definition's card, read from a written "crowdDefs" document.
Result<CardLook> card(const cd::CrowdDef& def) {
  // The definition is wrapped in a set, as `card_look` is given the whole document and the index
  // of the `crowdDef` element in it.
  cd::Document doc;
  doc.sets = {{{{"name", "usa"}}, {def}}};
  const auto bytes = cd::write(doc);
  const auto read = quor_formats::binxml::read(bytes);
  if (!read) return fail(read.error().text());
  // Takes the first `crowdDef`; the document holds exactly one.
  for (std::size_t i = 0; i < read->elements.size(); ++i) {
    if (read->elements[i].name == "crowdDef") return card_look(*read, i);
  }
  return fail("no crowdDef");
}

TEST(CrowdPreviewSpec, ReadsTheSittingCard) {
  const auto s = card(female());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->u0, 0.25f);
  EXPECT_EQ(s->v1, 1.0f);
  EXPECT_EQ(s->width, 1.0f);
  EXPECT_EQ(s->height, 2.0f);
  // The fixture's colours have only red, green and blue; the fourth value, 1, is added by the
  // reader.
  EXPECT_EQ(s->tints[0], (std::array<float, 4>{1, 0.5f, 0, 1}));
  EXPECT_EQ(s->tints[2], (std::array<float, 4>{0.25f, 0.25f, 1, 1}));
  EXPECT_EQ(s->width_scale, 1.0f);
  // 1 - 0.1 x (1 - 217 x 2^-33) is 0.9 in single precision, cut to half-float precision.
  EXPECT_EQ(s->height_scale, 0.89990234375f);
}

TEST(CrowdPreviewSpec, Refusals) {
  using Change = std::function<void(cd::CrowdDef&)>;
  // The return type is spelled out as a reference; a plain lambda would return a copy and the
  // changes would be lost.
  const auto sitting = [](cd::CrowdDef& d) -> cd::Fields& { return d.stances[1]; };
  const auto billboard = [](cd::CrowdDef& d) -> cd::Fields& { return (*d.variants[0].billboard)[0]; };
  // Billboard positions 1 to 6 are u0, v0, u1, v1, width and height, so setting position 1 to 0.5
  // makes u0 equal u1 and leaves the card no width in the texture. "Sitting" shows that stance
  // names are matched with their case, and a fourth colour is refused just as a missing third is.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[&](cd::CrowdDef& d) { sitting(d)[1].second = "0.25"; }, "crowd diagnostic source scale range unsupported"},
      {[&](cd::CrowdDef& d) { sitting(d)[2].second = "-0.01"; }, "crowd diagnostic source scale range unsupported"},
      {[&](cd::CrowdDef& d) { sitting(d)[1].second = "nan"; }, "crowd nonfinite definition"},
      {[&](cd::CrowdDef& d) { sitting(d)[1].second = "0.1x"; }, "invalid float literal"},
      {[&](cd::CrowdDef& d) { sitting(d).erase(sitting(d).begin() + 2); }, "crowd missing randomWidthScale"},
      {[&](cd::CrowdDef& d) { sitting(d)[0].second = "Sitting"; }, "crowd stance/Some(\"sitting\") missing"},
      {[&](cd::CrowdDef& d) { d.stances.push_back(d.stances[1]); }, "duplicate crowd definition"},
      {[](cd::CrowdDef& d) { d.variants[0].billboard.reset(); }, "crowd billboardData/None missing"},
      {[](cd::CrowdDef& d) { d.variants[0].fields[0].second = "texVariant1"; }, "crowd textureVariant/Some(\"texVariant0\") missing"},
      {[&](cd::CrowdDef& d) { billboard(d)[1].second = "0.5"; }, "crowd UV/dimensions invalid"},  // u0 = u1
      {[&](cd::CrowdDef& d) { billboard(d)[4].second = "1.5"; }, "crowd UV/dimensions invalid"},
      {[&](cd::CrowdDef& d) { billboard(d)[6].second = "5"; }, "crowd UV/dimensions invalid"},
      {[&](cd::CrowdDef& d) { billboard(d)[5].second = "0"; }, "crowd UV/dimensions invalid"},
      {[](cd::CrowdDef& d) { d.variants[0].colour_sets[0].colours.push_back({{"red", "1"}, {"green", "1"}, {"blue", "1"}}); },
       "crowd requires three source tint colours"},
      {[](cd::CrowdDef& d) { d.variants[0].colour_sets[0].colours.pop_back(); }, "crowd requires three source tint colours"},
      {[](cd::CrowdDef& d) { d.variants[0].colour_sets[0].colours[1].pop_back(); }, "crowd missing blue"},
  };
  for (const auto& [change, error] : cases) {
    // Built anew for each case, so one change cannot carry over into the next.
    cd::CrowdDef def = female();
    change(def);
    const auto s = card(def);
    ASSERT_FALSE(s) << error;
    EXPECT_EQ(s.error(), error);
  }
}

TEST(CrowdPreviewSpec, SourceFilesAreReadWithinTheirCap) {
  const quor_fixtures::TempDir dir;
  const auto path = dir.write("anims/crowdDefs.xml", std::string(4096, 'x'));
  // The cap is inclusive: 4096 bytes pass a cap of 4096.
  const auto at_cap = bounded_source_bytes(path, 4096);
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->size(), 4096u);
  // One byte over: refused by name, the limit given.
  EXPECT_EQ(bounded_source_bytes(path, 4095).error(),
            path.string() + ": selected source asset exceeds diagnostic byte cap (larger than 4095 bytes)");
  const auto absent = bounded_source_bytes(dir.path() / "anims/crowd_hla.xml", 4096);
  ASSERT_FALSE(absent);
  // Compares only the end of the message, which leaves out the temporary folder's path.
  EXPECT_TRUE(absent.error().ends_with("crowd_hla.xml: No such file or directory")) << absent.error();
  // Whatever stands in a source file's place is refused by name with its reason, and a FIFO
  // nobody writes does not hold the start.
  const auto folder = dir.folder("crowd/cr_fan.pssg");
  // The path exists but is a folder, so the reason differs from that of an absent file.
  EXPECT_EQ(bounded_source_bytes(folder, 4096).error(), folder.string() + ": Is a directory");
  const auto fifo = dir.path() / "anims/crowd_anims.pssg";
  // Opening a FIFO for reading normally blocks until some process opens it for writing. None does
  // here, so a reader that simply opened the path would hang this test and not fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(bounded_source_bytes(fifo, 4096).error(), fifo.string() + ": not a regular file (a FIFO)");
}

}  // namespace
}  // namespace quor_app::crowd_preview
