// Tree operations of the dock model: listing, checking, removing, inserting,
// locating and restoring panels.

#include "dock_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dock_tree_test {

using namespace dock_fixtures;

// The letters are handed out in the expected order: first child before second, then the floating
// groups as stored.
TEST(DockTree, PanelsInLayoutOrder) {
  Layout l = layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'d', false, 40.0f}})), tabs("e")),
                    {floating("fg"), floating("h")});
  EXPECT_EQ(all_panels(l), "abcdefgh");
  EXPECT_TRUE(l.contains('d'));
  EXPECT_TRUE(l.contains('h'));
  EXPECT_FALSE(l.contains('z'));
  // Entries of one stack count as a group, like tabs; 'b' and 'c' merely lie on two sides of a
  // split.
  EXPECT_TRUE(l.in_same_group('c', 'd'));
  EXPECT_TRUE(l.in_same_group('f', 'g'));
  EXPECT_FALSE(l.in_same_group('b', 'c'));
  EXPECT_EQ(l.root->first_panel(), 'a');
  // An empty group is a legal node, so callers must be ready for no first panel.
  EXPECT_EQ(tabs("").first_panel(), std::nullopt);
}

TEST(DockTree, ValidateRefusesWhatBreaksTheInvariants) {
  const docking::WindowRect zero_width{0, 0, 0, 10};
  struct Case {
    const char* name;
    Layout layout;
    std::optional<DockError> error;
  };
  // One level plus 64 wraps makes 65, one past the limit; the tree below stops at 64 and must
  // pass.
  Node deep = tabs("a");
  for (int i = 1; i < 65; ++i) deep = hsplit(std::move(deep), tabs(""));
  Node deep_ok = tabs("a");
  for (int i = 1; i < 64; ++i) deep_ok = hsplit(std::move(deep_ok), tabs(""));
  std::vector<Case> cases;
  // An empty docked group or stack is valid, and index 0 is the one active value it may have. A
  // floating group is stricter and needs at least one panel.
  cases.push_back({"empty tab group with active 0", layout(tabs("")), std::nullopt});
  cases.push_back({"empty stack", layout(stack({})), std::nullopt});
  cases.push_back({"active past the end", layout(tabs("a", 1)), DockError::ActiveOutOfBounds});
  cases.push_back({"empty tab group with active 1", layout(tabs("", 1)), DockError::ActiveOutOfBounds});
  cases.push_back({"floating without panels", layout(std::nullopt, {floating("")}), DockError::BadGeometry});
  cases.push_back(
      {"floating of width 0", layout(std::nullopt, {floating("a", 0, zero_width)}), DockError::BadGeometry});
  cases.push_back(
      {"floating active past the end", layout(std::nullopt, {floating("a", 1)}), DockError::ActiveOutOfBounds});
  cases.push_back({"ratio 1.5", layout(hsplit(tabs("a"), tabs("b"), 1.5f)), DockError::BadGeometry});
  // Negative zero equals zero and so lies within the range of a ratio.
  cases.push_back({"negative zero ratio", layout(hsplit(tabs("a"), tabs("b"), -0.0f)), std::nullopt});
  // The limit for a fixed size includes 1e6 itself.
  cases.push_back({"fixed 1e6",
                   layout(Node::split(SplitAxis::Vertical, SizeKind::FixedFirst, tabs("a"), tabs("b"), 1e6f)),
                   std::nullopt});
  cases.push_back({"fixed above 1e6",
                   layout(Node::split(SplitAxis::Vertical, SizeKind::FixedSecond, tabs("a"), tabs("b"), 1.1e6f)),
                   DockError::BadGeometry});
  // A stack height may be missing, but one that is present must be a usable number.
  cases.push_back({"NaN stack height", layout(stack({{'a', true, std::numeric_limits<float>::quiet_NaN()}})),
                   DockError::BadGeometry});
  cases.push_back({"64 levels", layout(deep_ok), std::nullopt});
  cases.push_back({"65 levels", layout(deep), DockError::LayoutTooLarge});
  // A panel may occur once in the whole layout, so the docked tree and the floating groups are
  // checked together.
  cases.push_back({"docked and floating", layout(tabs("a"), {floating("a")}), DockError::DuplicatePanel});
  cases.push_back({"twice in one group", layout(tabs("aa")), DockError::DuplicatePanel});
  for (const auto& c : cases) EXPECT_EQ(c.layout.validate(), c.error) << c.name;

  // More than 8,192 nodes in a tree of few levels.
  Layout many;
  std::vector<Node> level;
  for (int i = 0; i < 8192; ++i) level.push_back(tabs(""));
  while (level.size() > 1) {
    std::vector<Node> up;
    // Pairs are joined round by round. 8192 is a power of two, so no round has an odd node that
    // this loop would drop. The 14 levels stay far below the depth limit, which leaves the node
    // count as the only reason for the refusal.
    for (std::size_t i = 0; i + 1 < level.size(); i += 2)
      up.push_back(hsplit(std::move(level[i]), std::move(level[i + 1])));
    level = std::move(up);
  }
  many.root = std::move(level.front());  // 16,383 nodes, 14 levels
  EXPECT_EQ(many.validate(), DockError::LayoutTooLarge);
  // The walks stay bounded on it.
  EXPECT_EQ(all_panels(many), "");
  EXPECT_FALSE(many.contains('a'));

  // More than 4,096 floating groups; more than 4,096 panels in a group.
  Layout groups;
  // The copies also repeat 'a' 4097 times, yet the size error is the one reported, so the limits
  // come before the search for duplicates. The same holds for the big group below.
  groups.floating.assign(4097, floating("a"));
  EXPECT_EQ(groups.validate(), DockError::LayoutTooLarge);
  Layout big_group = layout(Node::tabs(std::vector<P>(4097, 'a')));
  EXPECT_EQ(big_group.validate(), DockError::LayoutTooLarge);
}

// remove_panel hands back the removed item and tidies the tree on the way, so its callers never
// have to prune empty groups themselves.
TEST(DockTree, RemovingFixesTheActiveTabAndCollapsesSplits) {
  struct Case {
    const char* name;
    Layout before;
    P panel;
    Layout after;
  };
  // The active index follows the panel, not the number: taking 'a' from "abc" with 'c' active
  // moves the index from 2 to 1. If the active tab itself goes, the index stays and picks the next
  // tab, or drops to the new last one. Empty groups anywhere in the docked tree disappear with a
  // successful removal, even if the panel was floating.
  Case cases[] = {
      {"active middle tab: the next one moves in", layout(tabs("abc", 1)), 'b', layout(tabs("ac", 1))},
      {"active last tab: the new last", layout(tabs("abc", 2)), 'c', layout(tabs("ab", 1))},
      {"another tab: the active one stays", layout(tabs("abc", 2)), 'a', layout(tabs("bc", 1))},
      {"lone group in a split: the other child stays", layout(vsplit(hsplit(tabs("a"), tabs("b")), tabs("c"))), 'b',
       layout(vsplit(tabs("a"), tabs("c")))},
      {"the last docked panel", layout(tabs("a")), 'a', layout(std::nullopt)},
      {"an empty group goes with the next removal", layout(hsplit(tabs(""), vsplit(tabs("a"), tabs("bc")))), 'b',
       layout(vsplit(tabs("a"), tabs("c")))},
      {"an empty group goes with the removal of a floating panel too",
       layout(hsplit(tabs(""), tabs("a")), {floating("b")}), 'b', layout(tabs("a"))},
      {"stack entry", layout(stack({{'a', true, {}}, {'b', false, 30.0f}})), 'a', layout(stack({{'b', false, 30.0f}}))},
      {"lone floating panel: its group goes, the others keep order",
       layout(tabs("x"), {floating("a"), floating("b"), floating("cd", 1)}), 'b',
       layout(tabs("x"), {floating("a"), floating("cd", 1)})},
  };
  for (auto& c : cases) {
    Layout l = c.before;
    auto item = l.remove_panel(c.panel);
    // The next line dereferences the item, so a missing one has to end the test here.
    ASSERT_TRUE(item) << c.name;
    EXPECT_EQ(item->panel, c.panel);
    EXPECT_EQ(l, c.after) << c.name;
  }
  // A stack entry is taken out whole; a tab is the open item without height.
  Layout st = layout(stack({{'a', false, 30.0f}}));
  // The open flag and the height travel with the item, so a later insertion into a stack can keep
  // them.
  EXPECT_EQ(st.remove_panel('a'), (Entry{'a', false, 30.0f}));
  Layout tb = layout(tabs("a"));
  EXPECT_EQ(tb.remove_panel('a'), (Entry{'a', true, std::nullopt}));
  // Absent: nothing, and nothing changes.
  Layout same = layout(hsplit(tabs(""), tabs("a")));
  // The empty group beside 'a' must survive: the tidying belongs to a successful removal, not to a
  // failed lookup.
  EXPECT_EQ(same.remove_panel('z'), std::nullopt);
  EXPECT_EQ(same, layout(hsplit(tabs(""), tabs("a"))));
}

// The anchor picks the group and the placement says where in or beside it the item goes. Floating
// groups can take tabs but can't be split.
TEST(DockTree, InsertingNextToAnAnchor) {
  struct Case {
    const char* name;
    Layout before;
    Entry item;
    P anchor;
    Layout::Placement placement;
    std::optional<DockError> error;
    Layout after;
  };
  // The item is closed and has a height, so a stack that keeps its state can be told from a tab
  // group, which has no place for it.
  const Entry x{'x', false, 50.0f};
  // Centre puts 'x' right after 'a', giving "axbc" with index 1 active; a tab before 'c' gives
  // "abxc" with index 2. If 'c' is in another group, insert_at falls back to appending, whereas a
  // Move or OpenAt through apply reports MissingDestination for that.
  Case cases[] = {
      {"left of a stack wraps the whole stack", layout(stack({{'a', true, {}}, {'b', true, {}}})), x, 'b',
       SplitPlacement{Zone::Left}, std::nullopt, layout(hsplit(tabs("x"), stack({{'a', true, {}}, {'b', true, {}}})))},
      {"below a tab group", layout(tabs("ab")), x, 'a', SplitPlacement{Zone::Bottom}, std::nullopt,
       layout(vsplit(tabs("ab"), tabs("x")))},
      {"centre: right after the anchor, active", layout(tabs("abc")), x, 'a', SplitPlacement{Zone::Center},
       std::nullopt, layout(tabs("axbc", 1))},
      {"tab before a panel of the group", layout(tabs("abc")), x, 'a', Tab{'c'}, std::nullopt, layout(tabs("abxc", 2))},
      {"tab before a panel of another group appends", layout(hsplit(tabs("ab"), tabs("c"))), x, 'a', Tab{'c'},
       std::nullopt, layout(hsplit(tabs("abx", 2), tabs("c")))},
      {"a stack keeps the item whole", layout(stack({{'a', true, {}}})), x, 'a', Tab{}, std::nullopt,
       layout(stack({{'a', true, {}}, x}))},
      {"a side next to a floating anchor", layout(std::nullopt, {floating("a")}), x, 'a', SplitPlacement{Zone::Right},
       DockError::UnsupportedPlacement, layout(std::nullopt, {floating("a")})},
      {"centre in a floating group", layout(std::nullopt, {floating("ab")}), x, 'a', SplitPlacement{Zone::Center},
       std::nullopt, layout(std::nullopt, {floating("axb", 1)})},
      {"no anchor", layout(tabs("a")), x, 'z', Tab{}, DockError::MissingDestination, layout(tabs("a"))},
      {"no root", layout(std::nullopt), x, 'a', Tab{}, DockError::MissingDestination, layout(std::nullopt)},
  };
  for (auto& c : cases) {
    Layout l = c.before;
    EXPECT_EQ(l.insert_at(c.item, c.anchor, c.placement), c.error) << c.name;
    // In the error rows `after` repeats `before`, so a refused insertion may not leave traces.
    EXPECT_EQ(l, c.after) << c.name;
  }
}

// locate returns either a Location or an error. std::get throws on the wrong one, so an unexpected
// error fails the test at once.
TEST(DockTree, LocateRemembersTheNeighbours) {
  // The right-hand child of a horizontal split.
  Layout l = layout(hsplit(vsplit(tabs("ab"), tabs("c")), tabs("d"), 0.7f), {floating("ef", 0, {1, 2, 3, 4})});
  auto d = std::get<Location>(l.locate('d'));
  // The anchor is the first panel of the other side of the split.
  EXPECT_EQ(d.anchor, 'a');
  // 'd' is the second child of a horizontal split, so it has to come back on the right.
  EXPECT_EQ(d.placement, Layout::Placement(SplitPlacement{Zone::Right}));
  EXPECT_EQ(d.size, SplitSize::ratio(0.7f));
  // All panels of the other side are recorded, because the anchor alone can't tell whether to
  // split beside "ab" or beside the whole subtree with 'c'.
  EXPECT_EQ(d.sibling, (std::vector<P>{'a', 'b', 'c'}));
  EXPECT_EQ(d.floating, std::nullopt);

  // In a group: the first other panel, before the next one.
  auto a = std::get<Location>(l.locate('a'));
  EXPECT_EQ(a.anchor, 'b');
  EXPECT_EQ(a.placement, Layout::Placement(Tab{'b'}));
  // Leaving a group with other tabs removes no split, so there is no size or sibling to remember.
  EXPECT_EQ(a.size, std::nullopt);
  EXPECT_TRUE(a.sibling.empty());

  // Alone at the top of a vertical split.
  auto c = std::get<Location>(l.locate('c'));
  // 'c' is the second child of the vertical split, hence the bottom.
  EXPECT_EQ(c.placement, Layout::Placement(SplitPlacement{Zone::Bottom}));
  EXPECT_EQ(c.anchor, 'a');

  // Floating: the group's rect.
  auto f = std::get<Location>(l.locate('f'));
  EXPECT_EQ(f.floating, (docking::WindowRect{1, 2, 3, 4}));
  EXPECT_EQ(f.anchor, 'e');
  // No tab follows 'f', so the placement names none and the panel is appended.
  EXPECT_EQ(f.placement, Layout::Placement(Tab{}));

  // A stack entry keeps its state; an empty sibling is passed over upwards.
  Layout st = layout(vsplit(tabs("a"), hsplit(tabs(""), stack({{'s', false, 80.0f}}))));
  // The nearest split offers only an empty group on its other side, so the search goes one split
  // up, finds 'a' there and takes its direction, vertical, for the placement.
  auto s = std::get<Location>(st.locate('s'));
  EXPECT_EQ(s.stack, (Location::StackState{false, 80.0f}));
  EXPECT_EQ(s.anchor, 'a');
  EXPECT_EQ(s.placement, Layout::Placement(SplitPlacement{Zone::Bottom}));

  // Alone in the only group.
  auto lone = std::get<Location>(layout(tabs("a")).locate('a'));
  // With no neighbour to name, the location equals a default one.
  EXPECT_EQ(lone, Location{});

  EXPECT_EQ(std::get<DockError>(l.locate('z')), DockError::MissingSource);
  // With 'a' present twice there is no single place to report.
  EXPECT_EQ(std::get<DockError>(layout(tabs("aa")).locate('a')), DockError::DuplicatePanel);
}

TEST(DockTree, RestorePutsAClosedPanelBack) {
  const Layout original = layout(hsplit(vsplit(tabs("ab"), tabs("c"), 0.3f), tabs("d"), 0.7f),
                                 {floating("ef", 1, {1, 2, 3, 4}), floating("g")});
  // Covers a tab, both sides of splits, and floating panels with and without neighbours.
  for (P p : std::string("abcdefg")) {
    Layout l = original;
    // The location has to be taken before the removal, while the neighbours are still there.
    auto loc = std::get<Location>(l.locate(p));
    ASSERT_TRUE(l.remove_panel(p));
    ASSERT_EQ(l.restore(p, loc), std::nullopt) << p;
    EXPECT_EQ(all_panels(l), all_panels(original)) << p;
    // The panel list shows only the order, so this second locate also compares the split sizes,
    // siblings and rects. Neither check looks at which tab is active.
    EXPECT_EQ(std::get<Location>(l.locate(p)), loc) << p;
  }
  // A stack entry comes back as one, with its state.
  Layout st = layout(vsplit(tabs("a"), stack({{'s', false, 80.0f}})));
  auto loc = std::get<Location>(st.locate('s'));
  Layout closed = st;
  closed.remove_panel('s');
  ASSERT_EQ(closed.restore('s', loc), std::nullopt);
  // The stack vanished when its only entry left; the recorded state is what makes restore build a
  // stack again and not a tab group.
  EXPECT_EQ(closed, layout(vsplit(tabs("a"), stack({{'s', false, 80.0f}}))));

  // The sibling set no longer matches a subtree.
  Layout moved = original;
  auto dloc = std::get<Location>(moved.locate('d'));
  moved.remove_panel('d');
  moved.remove_panel('c');
  // The location names the siblings a, b and c. Without 'c' no subtree holds exactly those three,
  // and restore refuses instead of guessing a nearby spot.
  EXPECT_EQ(moved.restore('d', dloc), DockError::MissingDestination);
  EXPECT_EQ(moved.contains('d'), false);
  // Present already; a bad size; a bad rect.
  Layout present = original;
  EXPECT_EQ(present.restore('a', Location{}), DockError::DuplicatePanel);
  Location bad;
  bad.anchor = 'a';
  bad.size = SplitSize::ratio(2.0f);
  // The anchor exists, so only the ratio of 2 can be the reason.
  EXPECT_EQ(present.restore('z', bad), DockError::BadGeometry);
  Location bad_rect;
  bad_rect.floating = docking::WindowRect{0, 0, -1, 5};
  EXPECT_EQ(present.restore('z', bad_rect), DockError::BadGeometry);
  // Floating without an anchor: a group of its own at the rect.
  Location alone;
  alone.floating = docking::WindowRect{5, 6, 7, 8};
  // This is the first restore here that changes `present`. From now on 'z' is in the layout, which
  // is why the checks below use 'y'.
  ASSERT_EQ(present.restore('z', alone), std::nullopt);
  EXPECT_EQ(present.floating.back(), floating("z", 0, {5, 6, 7, 8}));
  // No anchor, a root present: nowhere to go.
  EXPECT_EQ(present.restore('y', Location{}), DockError::MissingDestination);
  // Naming a panel that isn't in the layout leads to the same result as naming none.
  EXPECT_EQ(present.restore('y', Location{std::nullopt, 'q'}), DockError::MissingDestination);
  // A repeated sibling or one without the anchor.
  Location dup;
  dup.anchor = 'a';
  dup.placement = SplitPlacement{Zone::Left};
  dup.sibling = {'a', 'a'};
  // The sibling list must be a set that contains the anchor. A list that breaks this is refused as
  // malformed, with a different error from a well-formed set that matches no subtree.
  EXPECT_EQ(present.restore('y', dup), DockError::UnsupportedPlacement);
  dup.sibling = {'b'};
  EXPECT_EQ(present.restore('y', dup), DockError::UnsupportedPlacement);
}

}  // namespace dock_tree_test
