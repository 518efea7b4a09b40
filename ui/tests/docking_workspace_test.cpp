// The application's workspace rules and default layouts.

#include "ui/docking/dock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace docking_workspace_test {

using namespace docking;

// canvas alone in the tree, tracks beside it on the left.
Workspace canvas_and_tracks() {
  Workspace ws;
  // Tracks go in as the first child, which puts them on the left. The root has to stay a split,
  // because the last rule case calls as_split() on it and uses the result unchecked.
  ws.layout.root = Node::split(SplitAxis::Horizontal, SizeKind::Ratio, Node::tabs({Panel::tracks}),
                               Node::tabs({Panel::canvas}), 0.3f);
  return ws;
}

// Placement and size keep their defaults. With the canvas as anchor that alone counts as restoring
// over the document view, so the cases that want a split set the placement themselves.
Location tab_location(std::optional<Panel> anchor) {
  Location l;
  l.anchor = anchor;
  return l;
}

// change edits a fresh canvas_and_tracks() workspace. message is the exact text validate_workspace
// has to return, or nullopt when the workspace is accepted.
struct RuleCase {
  const char* name;
  std::function<void(Workspace&)> change;
  std::optional<std::string> message;
};

// Some cases break more than one rule, so the expected text also pins which check answers first.
// Reordering the checks in validate_workspace can fail a case even though each rule still holds.
TEST(DockingWorkspace, ValidationRulesInOrderWithTheirTexts) {
  // clang-format off
  const RuleCase cases[] = {
      {"the default", [](Workspace&) {}, std::nullopt},
      {"empty layout", [](Workspace& ws) { ws.layout = Layout{}; },
       "The panel layout must contain its document view and bounded hidden panels"},
      {"seven hidden entries",
       [](Workspace& ws) {
         // The seven entries also repeat clips, midi and memory, yet the expected answer is the
         // text about bounds and not the one about duplicates: the count is checked before the
         // identities.
         for (Panel p : {Panel::clips, Panel::midi, Panel::memory, Panel::history, Panel::clips, Panel::midi,
                         Panel::memory})
           ws.hidden.emplace_back(p, Location{});
       },
       "The panel layout must contain its document view and bounded hidden panels"},
      {"canvas floating",
       [](Workspace& ws) {
         // With the root gone, the canvas exists only in a floating window. The answer is the
         // floating text, not the one about a layout without its document view.
         ws.layout.root.reset();
         ws.layout.floating = {Floating{{Panel::canvas}, 0, {0, 0, 100, 100}}};
       },
       "The document view cannot float"},
      {"canvas sharing a tab group",
       [](Workspace& ws) { ws.layout.root = Node::tabs({Panel::canvas, Panel::clips}); },
       "The document view cannot share a tab group"},
      {"canvas in a stack", [](Workspace& ws) { ws.layout.root = Node::stack({{Panel::canvas, true, {}}}); },
       "The document view cannot be collapsed"},
      {"two canvases come first as a structural fault",
       [](Workspace& ws) { ws.layout.root = Node::tabs({Panel::canvas, Panel::canvas}); },
       "panel occurs in more than one docking location"},
      {"hidden canvas", [](Workspace& ws) { ws.hidden.emplace_back(Panel::canvas, tab_location(Panel::tracks)); },
       "A hidden panel has an invalid or duplicate identity"},
      {"hidden and docked",
       [](Workspace& ws) { ws.hidden.emplace_back(Panel::tracks, tab_location(Panel::canvas)); },
       "A hidden panel has an invalid or duplicate identity"},
      {"hidden twice",
       [](Workspace& ws) {
         ws.hidden.emplace_back(Panel::clips, tab_location(Panel::tracks));
         ws.hidden.emplace_back(Panel::clips, tab_location(Panel::tracks));
       },
       "A hidden panel has an invalid or duplicate identity"},
      {"hidden over the document view",
       [](Workspace& ws) { ws.hidden.emplace_back(Panel::clips, tab_location(Panel::canvas)); },
       "A hidden panel cannot restore over the document view"},
      {"hidden over the document view's centre",
       [](Workspace& ws) {
         // An explicit Center placement on the canvas is refused just like the default placement
         // in the case above.
         Location l = tab_location(Panel::canvas);
         l.placement = SplitPlacement{Zone::Center};
         ws.hidden.emplace_back(Panel::clips, l);
       },
       "A hidden panel cannot restore over the document view"},
      {"hidden beside the document view",
       [](Workspace& ws) {
         // A side zone splits the space next to the canvas and does not cover it, so the same
         // anchor is accepted here.
         Location l = tab_location(Panel::canvas);
         l.placement = SplitPlacement{Zone::Left};
         ws.hidden.emplace_back(Panel::clips, l);
       },
       std::nullopt},
      {"hidden next to a hidden anchor",
       [](Workspace& ws) {
         // The anchor of clips is midi, which is itself hidden and comes later in the list. An
         // anchor therefore needs neither to be docked nor to be listed first.
         ws.hidden.emplace_back(Panel::clips, tab_location(Panel::midi));
         ws.hidden.emplace_back(Panel::midi, tab_location(Panel::tracks));
       },
       std::nullopt},
      {"hidden with a bad remembered size",
       [](Workspace& ws) {
         // The anchor is a valid one, so the ratio of 2.0 is the only fault. Remembered sizes get
         // the same error text as the sizes of live splits.
         Location l = tab_location(Panel::tracks);
         l.size = SplitSize::ratio(2.0f);
         ws.hidden.emplace_back(Panel::clips, l);
       },
       "docking geometry is not finite and bounded"},
      {"a bad split size", [](Workspace& ws) { ws.layout.root->as_split()->size = SplitSize::ratio(1.5f); },
       "docking geometry is not finite and bounded"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case starts from a new workspace, so the change made by one cannot reach the next.
    Workspace ws = canvas_and_tracks();
    c.change(ws);
    EXPECT_EQ(validate_workspace(ws), c.message) << c.name;
  }
}

TEST(DockingWorkspace, DefaultEditWorkspace) {
  const Workspace ws = default_workspace();
  // Read from the outside in: midi takes a fixed 346 along the bottom, tracks a fixed 168 on the
  // left of what remains, and clips a fixed 230 on the right. The canvas has no size of its own
  // and gets the rest.
  Node want = Node::split(SplitAxis::Vertical, SizeKind::FixedSecond,
                          Node::split(SplitAxis::Horizontal, SizeKind::FixedFirst, Node::tabs({Panel::tracks}),
                                      Node::split(SplitAxis::Horizontal, SizeKind::FixedSecond,
                                                  Node::tabs({Panel::canvas}), Node::tabs({Panel::clips}), 230),
                                      168),
                          Node::tabs({Panel::midi}), 346);
  ASSERT_TRUE(ws.layout.root);
  EXPECT_EQ(*ws.layout.root, want);
  ASSERT_EQ(ws.layout.floating.size(), 2u);
  EXPECT_EQ(ws.layout.floating[0], (Floating{{Panel::memory}, 0, {160, 120, 480, 280}}));
  EXPECT_EQ(ws.layout.floating[1], (Floating{{Panel::history}, 0, {680, 120, 260, 300}}));
  EXPECT_TRUE(ws.hidden.empty());
  EXPECT_EQ(validate_workspace(ws), std::nullopt);
  // The same workspace passes the general rules but fails the Mix rules, because clips and midi
  // are docked in it.
  EXPECT_EQ(validate_mix_workspace(ws), "Clips and MIDI panels belong to the Edit window");
}

TEST(DockingWorkspace, DefaultMixWorkspaceClosesClipsAndMidi) {
  const Workspace ws = default_mix_workspace();
  ASSERT_TRUE(ws.layout.root);
  EXPECT_EQ(*ws.layout.root, Node::split(SplitAxis::Horizontal, SizeKind::FixedFirst, Node::tabs({Panel::tracks}),
                                         Node::tabs({Panel::canvas}), 168));
  // Both windows start with the same floating panels, so changing them for one default means
  // changing the other.
  EXPECT_EQ(ws.layout.floating, default_workspace().layout.floating);
  // Anchor, zone and size repeat where clips sits in the Edit default: right of the canvas and 230
  // wide.
  Location clips;
  clips.anchor = Panel::canvas;
  clips.placement = SplitPlacement{Zone::Right};
  clips.size = SplitSize::fixed_second(230);
  clips.sibling = {Panel::canvas};
  // The anchor is tracks alone, but sibling names tracks and canvas, the two panels docked in this
  // layout. In the Edit default midi likewise runs below both of them.
  Location midi;
  midi.anchor = Panel::tracks;
  midi.placement = SplitPlacement{Zone::Bottom};
  midi.size = SplitSize::fixed_second(346);
  midi.sibling = {Panel::tracks, Panel::canvas};
  ASSERT_EQ(ws.hidden.size(), 2u);
  EXPECT_EQ(ws.hidden[0], std::make_pair(Panel::clips, clips));
  EXPECT_EQ(ws.hidden[1], std::make_pair(Panel::midi, midi));
  EXPECT_EQ(validate_workspace(ws), std::nullopt);
  // Clips and midi are still listed here as hidden panels, so the Mix rules object to them only
  // once they are open.
  EXPECT_EQ(validate_mix_workspace(ws), std::nullopt);

  // Opening the clips panel puts it back right of the document view, 230
  // points wide, which the Mix window refuses.
  Workspace opened = ws;
  // set_panel_open reports success although the result breaks the Mix rules. Code serving the Mix
  // window has to run validate_mix_workspace on the result itself.
  ASSERT_EQ(set_panel_open(opened, Panel::clips, true), std::nullopt);
  const auto* top = opened.layout.root->as_split();
  ASSERT_TRUE(top);
  // The canvas leaf has become a split holding canvas and clips, while the outer split with tracks
  // on its first side remains.
  const auto* right = top->second->as_split();
  ASSERT_TRUE(right);
  EXPECT_EQ(right->size, SplitSize::fixed_second(230));
  EXPECT_EQ(*right->first, Node::tabs({Panel::canvas}));
  EXPECT_EQ(*right->second, Node::tabs({Panel::clips}));
  EXPECT_EQ(validate_mix_workspace(opened), "Clips and MIDI panels belong to the Edit window");
}

}  // namespace docking_workspace_test
