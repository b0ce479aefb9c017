/*
 * Checks the start-light loader against files written into a temporary game root: where it looks,
 * how its errors begin and how the size bound behaves on both sides. The tests store fixture-built
 * bytes or plain text under the path the route leads to, then compare the loaded sequence or the
 * error text.
 */
#include "quor_tools/race/start_lights.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_base/file.hpp"
#include "quor_fixtures/track/start_lights_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::start_lights {
namespace {

// Copies by range, so zero bytes inside the binary document survive.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StartLightsLoad, ReadsTheTrackFolderFile) {
  quor_fixtures::TempDir root;
  const auto route = *route::Route::make("tracks/europe/donington/route_1");
  // The folder route_1 is not part of this path: the file lies one level up, beside the routes.
  root.write("tracks/europe/donington/start_lights.xml",
             text(quor_fixtures::start_lights::write("lights", {"a.tga", "b.tga"}, "4")));
  const auto sequence = load(root.path(), route);
  ASSERT_TRUE(sequence) << sequence.error();
  EXPECT_EQ(sequence->textures, (std::vector<std::string>{"a.tga", "b.tga"}));
  EXPECT_EQ(sequence->time, 4.0f);

  const auto missing = load(root.path(), *route::Route::make("tracks/asia/tokyo/route_0"));
  ASSERT_FALSE(missing);
  // rfind with start 0 can match only at the beginning, which makes this a prefix test; the
  // system's wording after it may vary.
  EXPECT_EQ(missing.error().rfind("tracks/asia/tokyo/start_lights.xml: ", 0), 0u) << missing.error();
}

TEST(StartLightsLoad, SizeBoundAndFormat) {
  quor_fixtures::TempDir root;
  const auto route = route::Route::default_route();
  const std::string path = "tracks/europe/donington/start_lights.xml";
  // A file of exactly the bound is handed to the binary XML reader; one byte more is refused unread.
  auto bytes = quor_fixtures::binxml::write(quor_fixtures::start_lights::tree("o", {"a.tga"}, "3"));
  bytes.resize(max_source_bytes, 0);
  root.write(path, text(bytes));
  const auto at_bound = load(root.path(), route);
  ASSERT_FALSE(at_bound);  // the zero bytes after the document are not binary XML
  // An offset in the message shows that the reader refused the file, so the bound had let it
  // through.
  EXPECT_EQ(at_bound.error().rfind(path + ": at 0x", 0), 0u) << at_bound.error();
  bytes.push_back(0);
  root.write(path, text(bytes));
  EXPECT_EQ(load(root.path(), route).error(),
            path + ": start-light source exceeds bound (larger than " + quor_base::file::size_text(max_source_bytes) + ")");

  root.write(path, "<startLightSequence/>");
  const auto plain = load(root.path(), route);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().rfind(path + ": at 0x", 0), 0u) << plain.error();
}

}  // namespace
}  // namespace quor_tools::start_lights

namespace quor_tools::start_lights {
namespace {

// A valid description of exactly the bound is read whole: the object's name fills it out.
TEST(StartLightsLoad, ADescriptionOfExactlyTheBoundIsRead) {
  quor_fixtures::TempDir root;
  const auto route = route::Route::default_route();
  std::vector<std::uint8_t> bytes;
  std::string object;
  for (std::size_t padding = 0; padding <= 15 && bytes.size() != max_source_bytes; ++padding) {
    // The first write, with a name as long as the bound, comes out too large by everything else in
    // the document; the name is cut by that excess and the document written again. If the size
    // does not follow the name byte for byte, the result can miss the bound, so the next padding
    // is tried.
    object.assign(max_source_bytes, 'o');
    bytes = quor_fixtures::binxml::write(quor_fixtures::start_lights::tree(object, {"a.tga"}, "3"), padding);
    object.resize(object.size() - (bytes.size() - max_source_bytes));
    bytes = quor_fixtures::binxml::write(quor_fixtures::start_lights::tree(object, {"a.tga"}, "3"), padding);
  }
  // The loop can also end after padding 15 without a hit, so the size is checked before the load
  // relies on it.
  ASSERT_EQ(bytes.size(), max_source_bytes);
  root.write("tracks/europe/donington/start_lights.xml", std::string(bytes.begin(), bytes.end()));
  const auto sequence = load(root.path(), route);
  ASSERT_TRUE(sequence) << sequence.error();
  EXPECT_EQ(sequence->object, object);
}

}  // namespace
}  // namespace quor_tools::start_lights
