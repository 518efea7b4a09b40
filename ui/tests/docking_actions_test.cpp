// Dock actions on a window's workspace: the closed panels' records, the
// document view's policy, opening and closing by name, and random sequences
// of actions that keep every workspace valid.

#include "ui/docking/dock.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace docking_actions_test {

using namespace docking;

std::string text_of(const std::optional<std::string>& r) { return r ? *r : std::string("ok"); }

TEST(DockingActions, ResultsAndMessagesOnTheDefaultWorkspace) {
  const std::string not_allowed = "this panel does not allow the requested docking operation";
  const std::pair<Action, std::string> cases[] = {
      {Action::Close{Panel::canvas}, not_allowed},
      {Action::Float{Panel::canvas, {1, 2, 3, 4}}, not_allowed},
      {Action::MoveFloating{Panel::canvas, {1, 2, 3, 4}}, not_allowed},
      {Action::Move{Panel::canvas, Panel::tracks, SplitPlacement{Zone::Left}}, not_allowed},
      {Action::Open{Panel::memory, Panel::canvas}, not_allowed},
      {Action::Move{Panel::tracks, Panel::canvas, TabPlacement{}}, not_allowed},
      {Action::Move{Panel::tracks, Panel::canvas, SplitPlacement{Zone::Center}}, not_allowed},
      {Action::Move{Panel::tracks, Panel::canvas, SplitPlacement{Zone::Left}}, "ok"},
      {Action::Open{Panel::canvas, std::nullopt}, "ok"},
      {Action::Move{Panel::clips, Panel::clips, TabPlacement{}}, "docking destination does not support this placement"},
      {Action::Move{Panel::clips, Panel::midi, TabPlacement{Panel::clips}},
       "docking destination does not support this placement"},
      {Action::ResizeSplit{{true, false}, SplitSize::ratio(0.5f)}, "docking destination is no longer present"},
      {Action::ResizeSplit{std::vector<bool>(64, true), SplitSize::ratio(0.5f)},
       "docking layout exceeds its size or depth limit"},
      {Action::ResizeSplit{{}, SplitSize::ratio(1.2f)}, "docking geometry is not finite and bounded"},
      {Action::SetStackOpen{Panel::midi, true}, "source panel is not present in the docking layout"},
      {Action::Float{Panel::clips, {0, 0, 100, 100}}, "ok"},
  };
  for (const auto& [action, message] : cases) {
    Workspace ws = default_workspace();
    const Workspace before = ws;
    EXPECT_EQ(text_of(apply_action(ws, action)), message) << action.v.index();
    if (message != "ok") {
      EXPECT_EQ(ws, before);
    }
  }
}

TEST(DockingActions, CloseRecordsTheLocationAndOpenDropsIt) {
  Workspace ws = default_workspace();
  ASSERT_EQ(apply_action(ws, Action::Close{Panel::memory}), std::nullopt);
  ASSERT_EQ(ws.hidden.size(), 1u);
  Location memory;
  memory.floating = WindowRect{160, 120, 480, 280};
  EXPECT_EQ(ws.hidden[0], std::make_pair(Panel::memory, memory));
  // Closing a closed panel fails and changes nothing.
  Workspace again = ws;
  EXPECT_EQ(apply_action(again, Action::Close{Panel::memory}), "source panel is not present in the docking layout");
  EXPECT_EQ(again, ws);
  // A closed panel cannot be moved, floated or activated.
  EXPECT_EQ(apply_action(again, Action::Activate{Panel::memory}), "source panel is not present in the docking layout");
  // Opening drops the record.
  ASSERT_EQ(apply_action(ws, Action::Open{Panel::memory, Panel::history}), std::nullopt);
  EXPECT_TRUE(ws.hidden.empty());
  EXPECT_EQ(ws.layout.floating.back().panels, (std::vector<Panel>{Panel::history, Panel::memory}));
  // Closing it again from a shared group records the group's first other panel.
  ASSERT_EQ(apply_action(ws, Action::Close{Panel::history}), std::nullopt);
  EXPECT_EQ(ws.hidden.at(0).second.anchor, Panel::memory);
  EXPECT_EQ(ws.hidden.at(0).second.placement, Placement(TabPlacement{Panel::memory}));
}

TEST(DockingActions, SetPanelOpenPutsPanelsBackWhereTheyWere) {
  // A lone floating panel comes back in a group of its own at its rect.
  Workspace ws = default_workspace();
  const Workspace original = ws;
  ASSERT_EQ(set_panel_open(ws, Panel::history, false), std::nullopt);
  EXPECT_EQ(ws.layout.floating.size(), 1u);
  ASSERT_EQ(set_panel_open(ws, Panel::history, true), std::nullopt);
  EXPECT_EQ(ws, original);

  // A lone docked panel comes back on the same side of the same neighbours
  // with the same split size.
  for (Panel p : {Panel::tracks, Panel::clips, Panel::midi}) {
    Workspace w = default_workspace();
    ASSERT_EQ(set_panel_open(w, p, false), std::nullopt);
    ASSERT_EQ(set_panel_open(w, p, true), std::nullopt);
    EXPECT_EQ(w, original) << panel_name(p);
  }

  // Already in the asked state: nothing changes.
  Workspace same = default_workspace();
  EXPECT_EQ(set_panel_open(same, Panel::clips, true), std::nullopt);
  EXPECT_EQ(set_panel_open(same, Panel::canvas, true), std::nullopt);
  EXPECT_EQ(same, original);

  // Neighbours rearranged: the panel opens on its default side of the
  // document view, in a new split of ratio 0.5.
  Workspace moved = default_workspace();
  ASSERT_EQ(set_panel_open(moved, Panel::midi, false), std::nullopt);
  ASSERT_EQ(apply_action(moved, Action::Float{Panel::tracks, {0, 0, 200, 200}}), std::nullopt);
  ASSERT_EQ(set_panel_open(moved, Panel::midi, true), std::nullopt);
  const auto* split = moved.layout.root->as_split();
  ASSERT_TRUE(split);
  EXPECT_EQ(split->axis, SplitAxis::Horizontal);  // canvas | clips, below it midi
  Workspace probe = moved;
  auto loc = probe.layout.locate(Panel::midi);
  ASSERT_TRUE(std::holds_alternative<Location>(loc));
  EXPECT_EQ(std::get<Location>(loc).placement, Placement(SplitPlacement{Zone::Bottom}));
  EXPECT_EQ(std::get<Location>(loc).anchor, Panel::canvas);
  EXPECT_EQ(std::get<Location>(loc).size, SplitSize::ratio(0.5f));

  // A floating panel whose group partner is gone comes back alone at the rect.
  Workspace pair = default_workspace();
  ASSERT_EQ(apply_action(pair, Action::Open{Panel::memory, Panel::history}), std::nullopt);  // present: activates
  ASSERT_EQ(apply_action(pair, Action::Move{Panel::memory, Panel::history, TabPlacement{}}), std::nullopt);
  ASSERT_EQ(set_panel_open(pair, Panel::memory, false), std::nullopt);
  ASSERT_EQ(set_panel_open(pair, Panel::history, false), std::nullopt);
  ASSERT_EQ(set_panel_open(pair, Panel::memory, true), std::nullopt);
  ASSERT_EQ(pair.layout.floating.size(), 1u);
  EXPECT_EQ(pair.layout.floating[0], (Floating{{Panel::memory}, 0, {680, 120, 260, 300}}));
}

// Random action sequences: every success leaves a valid workspace, every
// failure leaves the workspace's value as it was, and closing a panel then
// opening it again restores the same place.
Action random_action(std::mt19937& rng) {
  auto panel = [&] { return static_cast<Panel>(rng() % kPanelCount); };
  auto zone = [&] { return static_cast<Zone>(rng() % 5); };
  auto placement = [&]() -> Placement {
    if (rng() % 2) return SplitPlacement{zone()};
    if (rng() % 2) return TabPlacement{};
    return TabPlacement{panel()};
  };
  auto rect = [&]() -> WindowRect {
    std::uniform_real_distribution<float> d(-50.0f, 900.0f);
    return {d(rng), d(rng), d(rng), d(rng)};
  };
  switch (rng() % 10) {
    case 0: return Action::Move{panel(), panel(), placement()};
    case 1: return Action::Float{panel(), rect()};
    case 2: return Action::Close{panel()};
    case 3: return Action::Activate{panel()};
    case 4: return Action::Open{panel(), rng() % 3 ? std::optional<Panel>(panel()) : std::nullopt};
    case 5: return Action::OpenAt{panel(), panel(), placement()};
    case 6: return Action::MoveFloating{panel(), rect()};
    case 7: {
      std::vector<bool> path(rng() % 4);
      for (std::size_t i = 0; i < path.size(); ++i) path[i] = rng() % 2;
      std::uniform_real_distribution<float> d(-0.2f, 1.2f);
      return Action::ResizeSplit{std::move(path), SplitSize{static_cast<SizeKind>(rng() % 3), d(rng) * 400.0f}};
    }
    case 8: return Action::SetStackOpen{panel(), rng() % 2 == 0};
    default: return Action::ResizeStack{panel(), rng() % 2 ? std::optional<float>(float(rng() % 500)) : std::nullopt};
  }
}

TEST(DockingActions, RandomSequencesKeepWorkspacesValid) {
  std::size_t applied = 0, refused = 0, reopened = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Workspace ws = seed % 2 ? default_workspace() : default_mix_workspace();
    for (int step = 0; step < 200; ++step) {
      Action a = random_action(rng);
      const Workspace before = ws;
      auto result = apply_action(ws, a);
      ++(result ? refused : applied);
      if (result) {
        ASSERT_EQ(ws, before) << "seed " << seed << " step " << step << ": " << *result;
      } else {
        ASSERT_EQ(validate_workspace(ws), std::nullopt) << "seed " << seed << " step " << step;
      }
      // Close then open restores the place: the layout comes back whole.
      if (step % 7 == 0) {
        Panel p = static_cast<Panel>(1 + rng() % (kPanelCount - 1));
        if (!ws.layout.contains(p)) continue;
        Workspace closed = ws;
        if (set_panel_open(closed, p, false)) continue;
        ASSERT_EQ(validate_workspace(closed), std::nullopt);
        ASSERT_EQ(set_panel_open(closed, p, true), std::nullopt) << "seed " << seed << " step " << step;
        ++reopened;
        EXPECT_EQ(closed.layout.locate(p).index(), 0u);
        EXPECT_EQ(std::get<Location>(closed.layout.locate(p)), std::get<Location>(ws.layout.locate(p)))
            << "seed " << seed << " step " << step << " panel " << panel_name(p);
      }
    }
  }
  // The sequences exercise both outcomes and the reopening.
  EXPECT_GT(applied, 400u);
  EXPECT_GT(refused, 400u);
  EXPECT_GT(reopened, 100u);
}

}  // namespace docking_actions_test
