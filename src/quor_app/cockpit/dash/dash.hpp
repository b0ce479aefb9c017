#pragma once

// The cockpit dash's displays. Its readouts (gauges, LCD and data displays) come with the dash
// module; until then a cockpit carries an empty dash and installs no dash systems.
namespace quor_app::dash {

struct Dash {
  bool operator==(const Dash&) const = default;
};

}  // namespace quor_app::dash
