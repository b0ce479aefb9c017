#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/menus/career_screen/page.hpp"
#include "quor_tools/career/state.hpp"

// What an entry of a career screen page does when the player picks it.
namespace quor_app::transition {
struct Fade;
}

namespace quor_app::career_screen {

struct Screen;

// One action. Only the fields of its kind mean anything; the constructors set them.
struct Action {
  enum class Kind : std::uint8_t {
    Open,
    EnterEvent,
    BuyCar,
    AcceptOffer,
    CycleMateFilter,
    NextMate,
    HireDriver,
    PlaceSponsor,
    SwapSponsors,
    ClearSponsor,
    BuyUsed,
    ListUsed,
    SellCar,
    Race,
    Abandon,
    NextReward,
    EndSeason,
    RefuseLeMans,
    NameTeam,
    StepLivery,
    RandomiseLivery,
    ConfirmLivery,
    Quit,
  };
  Kind kind = Kind::Quit;
  Page page;                // Open
  // EnterEvent: the planned event; AcceptOffer: the offer; BuyUsed: the listing; ListUsed and
  // SellCar: the garage car; the sponsor kinds: the slot; StepLivery: the part (0 pattern,
  // 1 colour, 2 number).
  std::size_t index = 0;
  std::size_t other = 0;    // SwapSponsors: the second slot; StepLivery: the colour index
  std::int32_t id = 0;      // BuyCar: the vehicle; HireDriver: the driver; PlaceSponsor: the sponsor
  std::string text;         // EnterEvent: the car's stem; NameTeam: the name
  quor_tools::career::state::TeamLivery livery;  // ConfirmLivery

  bool operator==(const Action&) const = default;

  static Action of(Kind kind) {
    Action a;
    a.kind = kind;
    return a;
  }
  static Action open(Page page) {
    Action a = of(Kind::Open);
    a.page = std::move(page);
    return a;
  }
  static Action with(Kind kind, std::size_t index, std::size_t other = 0) {
    Action a = of(kind);
    a.index = index;
    a.other = other;
    return a;
  }
  static Action with_id(Kind kind, std::int32_t id, std::size_t index = 0) {
    Action a = of(kind);
    a.id = id;
    a.index = index;
    return a;
  }
  static Action with_text(Kind kind, std::string text, std::size_t index = 0) {
    Action a = of(kind);
    a.text = std::move(text);
    a.index = index;
    return a;
  }
  static Action confirm(quor_tools::career::state::TeamLivery design) {
    Action a = of(Kind::ConfirmLivery);
    a.livery = design;
    return a;
  }
};

// One menu entry: its label and its action.
struct Entry {
  std::string label;
  Action action;
  bool operator==(const Entry&) const = default;
};

// Performs the action on the screen, plays the screen's fade where the action leaves it and
// sets the fade's pending exit; prints "drive_career version=1 event=page page={}" when the
// page on show changes.
void act(Screen& screen, const Action& action, transition::Fade& fade);

}  // namespace quor_app::career_screen
