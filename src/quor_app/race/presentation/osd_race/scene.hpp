#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor_app::osd_scene {
struct Osd;
}

// The operations of the display-scene player that the race HUD's scene drivers use, behind an
// interface so that a driver can be run against a recording double. `OsdScene` serves them from
// the live player; every operation addresses a node or an animation by the scene's own name and
// does nothing for a name the scene lacks.
namespace quor_app::race_osd {

// A child node and the height (y) of its base translation.
struct Child {
  std::string name;
  float base_height = 0.0f;
  bool operator==(const Child&) const = default;
};

class Scene {
 public:
  virtual ~Scene() = default;

  // The display target's width and height, 0 each while unknown.
  virtual std::array<std::uint32_t, 2> target_size() const = 0;
  // The children of the first node named `node` (whole, or cut before its first "!") that have
  // an entity, in scene order; none when the scene lacks it.
  virtual std::vector<Child> children(std::string_view node) const = 0;
  virtual std::optional<std::string> find(std::string_view node, std::string_view child) const = 0;

  virtual void show(std::string_view node, bool shown) = 0;
  virtual void offset(std::string_view node, float x, float y, float z) = 0;
  virtual void set_text(std::string_view node, std::string_view text) = 0;

  virtual void play(std::string_view animation, std::string_view range) = 0;
  virtual void play_once(std::string_view animation, std::string_view range) = 0;
  virtual void play_part_once(std::string_view animation, std::string_view range, float from, float to) = 0;
  virtual void hold(std::string_view animation, std::string_view range) = 0;
  virtual void seek(std::string_view animation, float seconds) = 0;

  virtual float duration(std::string_view animation) const = 0;
  virtual bool finished(std::string_view animation) const = 0;
  virtual bool has_range(std::string_view animation, std::string_view range) const = 0;
  virtual std::optional<float> range_start(std::string_view animation, std::string_view range) const = 0;
  virtual std::optional<float> range_end(std::string_view animation, std::string_view range) const = 0;
};

// The live player's operations.
class OsdScene final : public Scene {
 public:
  explicit OsdScene(osd_scene::Osd& osd) : osd_(&osd) {}

  std::array<std::uint32_t, 2> target_size() const override;
  std::vector<Child> children(std::string_view node) const override;
  std::optional<std::string> find(std::string_view node, std::string_view child) const override;
  void show(std::string_view node, bool shown) override;
  void offset(std::string_view node, float x, float y, float z) override;
  void set_text(std::string_view node, std::string_view text) override;
  void play(std::string_view animation, std::string_view range) override;
  void play_once(std::string_view animation, std::string_view range) override;
  void play_part_once(std::string_view animation, std::string_view range, float from, float to) override;
  void hold(std::string_view animation, std::string_view range) override;
  void seek(std::string_view animation, float seconds) override;
  float duration(std::string_view animation) const override;
  bool finished(std::string_view animation) const override;
  bool has_range(std::string_view animation, std::string_view range) const override;
  std::optional<float> range_start(std::string_view animation, std::string_view range) const override;
  std::optional<float> range_end(std::string_view animation, std::string_view range) const override;

 private:
  osd_scene::Osd* osd_;
};

}  // namespace quor_app::race_osd
