/*
 * Checks the start-light reader on trees that are encoded to binary XML and parsed back. Most
 * tests reduce the result to one string, "ok" or the error message, so that accepted and refused
 * inputs can share a table or a one-line check. The tree builders keep the lights element valid
 * and vary the sequence, while the last test varies the root and its direct children.
 */
#include "quor_formats/track/start_lights.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/track/start_lights_writer.hpp"

namespace quor_formats::start_lights {
namespace {

namespace bx = quor_fixtures::binxml;

using Tree = bx::Element;

// The bytes stay in scope until the read is done. The returned Sequence owns its strings, so it
// can outlive both them and the document.
std::expected<Sequence, Error> read_tree(const Tree& root) {
  const auto bytes = bx::write(root);
  const auto document = binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return read(*document);
}

// Gives one comparable value for success and failure; the offset is not looked at.
std::string error_of(const Tree& root) {
  const auto read = read_tree(root);
  return read ? "ok" : std::string(read.error().message);
}

// Child 1 of the fixture's root is the sequence element. Its attributes and stages are replaced
// whole, so a test can make the declared count disagree with the real one.
Tree with_sequence(std::vector<std::pair<std::string, std::string>> attributes, std::vector<Tree> stages) {
  Tree root = quor_fixtures::start_lights::tree("lights_obj", {}, "3");
  root.children[1].attributes = std::move(attributes);
  root.children[1].children = std::move(stages);
  return root;
}

Tree stage(std::string id, std::string texture = "t.tga") { return Tree{"stage", {{"id", id}, {"texture", texture}}, {}, {}}; }

std::vector<Tree> stages(std::size_t n) {
  std::vector<Tree> out;
  // The ids start at 1, as the reader expects.
  for (std::size_t k = 1; k <= n; ++k) out.push_back(stage(std::to_string(k), "s" + std::to_string(k) + ".tga"));
  return out;
}

TEST(StartLights, ReadsTheSequence) {
  const auto read = read_tree(quor_fixtures::start_lights::tree("startlights", {"a.tga", "b.tga", "c.tga"}, "3.5"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->object, "startlights");
  EXPECT_EQ(read->textures, (std::vector<std::string>{"a.tga", "b.tga", "c.tga"}));
  EXPECT_EQ(read->time, 3.5f);
}

// The count and the number of children are set apart from each other. The rows with 17 and 0 give
// matching numbers of both, so they can only fail for the range. The time limits 0.5 and 30 are
// themselves accepted.
TEST(StartLights, StageCountAndTime) {
  const struct {
    std::string count;
    std::size_t children;
    std::string time;
    std::string expected;
  } cases[] = {
      {"16", 16, "3", "ok"},
      {"17", 17, "3", "start-light sequence out of range"},
      {"0", 0, "3", "start-light sequence out of range"},
      {"+3", 3, "3", "ok"},
      {"3.0", 3, "3", "invalid start-light stage count"},
      {"", 3, "3", "invalid start-light stage count"},
      {"99999999999999999999999", 3, "3", "invalid start-light stage count"},
      {"3", 3, "0.5", "ok"},
      {"3", 3, "30", "ok"},
      {"3", 3, "0.49", "start-light sequence out of range"},
      {"3", 3, "30.01", "start-light sequence out of range"},
      {"3", 3, "inf", "start-light sequence out of range"},
      {"3", 3, "NaN", "start-light sequence out of range"},
      {"3", 3, "four", "invalid start-light time"},
      {"3", 4, "3", "start-light stage count mismatch"},
      {"3", 2, "3", "start-light stage count mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(with_sequence({{"numStages", c.count}, {"time", c.time}}, stages(c.children))), c.expected)
        << c.count << " " << c.time;
  }
}

// The helper declares the true number of children, so a failure comes from the stages themselves
// and not from the count.
TEST(StartLights, StagesFollowTheirDeclaredOrder) {
  const auto seq = [](std::vector<Tree> children) {
    // Taken before the vector is moved away on the next line.
    const std::string n = std::to_string(children.size());
    return error_of(with_sequence({{"numStages", n}, {"time", "3"}}, std::move(children)));
  };
  EXPECT_EQ(seq({stage("1"), stage("2"), stage("3")}), "ok");
  EXPECT_EQ(seq({stage("01"), stage("2")}), "start-light stages must follow declared order");
  EXPECT_EQ(seq({stage("2"), stage("1")}), "start-light stages must follow declared order");
  // The extra element has the right id for its place, so it is its name that gets it refused.
  EXPECT_EQ(seq({stage("1"), stage("2"), stage("3"), Tree{"comment", {{"id", "4"}}, {}, {}}}),
            "start-light stages must follow declared order");
  EXPECT_EQ(seq({stage("1"), Tree{"stage", {{"id", "2"}}, {}, {}}}), "required start-light attribute absent");
  EXPECT_EQ(seq({stage("1"), Tree{"stage", {{"texture", "x"}}, {}, {}}}), "required start-light attribute absent");
}

TEST(StartLights, RootAndElements) {
  Tree root = quor_fixtures::start_lights::tree("o", {"a.tga"}, "3");
  Tree renamed = root;
  renamed.name = "startLights";
  EXPECT_EQ(error_of(renamed), "expected startLightSequence root");

  Tree two_lights = root;
  two_lights.children.push_back(two_lights.children[0]);
  EXPECT_EQ(error_of(two_lights), "expected one start-light element");

  // The only "lights" is now one level down inside "group", which shows that the search covers
  // direct children alone.
  Tree nested = root;
  nested.children[0].name = "group";
  nested.children[0].children.push_back(Tree{"lights", {{"object", "deep"}}, {}, {}});
  EXPECT_EQ(error_of(nested), "expected one start-light element");

  Tree no_object = root;
  no_object.children[0].attributes.clear();
  EXPECT_EQ(error_of(no_object), "required start-light attribute absent");

  Tree no_time = root;
  no_time.children[1].attributes.pop_back();
  EXPECT_EQ(error_of(no_time), "required start-light attribute absent");

  // Unknown elements and attributes are tolerated. After the insertion at the front, child 1 is
  // the lights element, and that is the one given the extra attribute.
  Tree extra = root;
  extra.children.insert(extra.children.begin(), Tree{"other", {{"x", "y"}}, {}, {}});
  extra.children[1].attributes.push_back({"colour", "red"});
  EXPECT_EQ(error_of(extra), "ok");

  EXPECT_EQ(read(binxml::Document{}).error().message, "expected startLightSequence root");
}

}  // namespace
}  // namespace quor_formats::start_lights
