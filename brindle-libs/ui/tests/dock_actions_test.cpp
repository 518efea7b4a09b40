// Dock actions on a layout: the effect of each, the transactional apply and
// the panel policy.

#include "dock_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dock_actions_test {

using namespace dock_fixtures;

// 'a' b c on the left, d on the right, e f floating.
Layout sample() {
  // The root's first child is itself a split and its second a plain tab group, so resize paths can
  // end on a split at {false} and on a tab group at {true}. The entry 's' starts closed with
  // height 60, which lets a row tell a kept state from a reset one.
  return layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}})), tabs("d")), {floating("ef")});
}

// One action run on a fresh sample. A row that expects an error leaves `after` empty, and the loop
// then compares with the untouched sample.
struct Case {
  const char* name;
  Action action;
  // An empty value means the action must succeed, since apply returns its error as an optional.
  std::optional<DockError> error;
  std::optional<Layout> after;  // for successes
};

// Moving 'a' to the group of 'd' takes it out of "ab" and puts it after 'd', giving "da" with
// index 1 active. Floating or closing 'd' empties the root's second side, so the root split gives
// way to its first child. Opening 'x' beside 'f' appends it to "ef" and activates index 2.
TEST(DockActions, EachActionOnALayout) {
  // The infinite width is refused just like a zero height. In a resize path false steps to the
  // first child and true to the second: {false} reaches the vertical split, {true} ends on the
  // tabs of 'd', and {true, false} tries to pass through them. The path of 64 steps would already
  // meet a tab group after two, so its LayoutTooLarge shows that the length is judged before the
  // walk's outcome.
  const float inf = std::numeric_limits<float>::infinity();
  // clang-format off
  const Case cases[] = {
      {"move onto itself", Action::Move{'a', 'a', Tab{}}, DockError::UnsupportedPlacement, {}},
      {"move next to an absent anchor", Action::Move{'a', 'z', Tab{}}, DockError::MissingDestination, {}},
      {"move an absent panel", Action::Move{'z', 'a', Tab{}}, DockError::MissingSource, {}},
      {"move before itself inside its group", Action::Move{'a', 'b', Tab{'a'}}, std::nullopt, sample()},
      {"move before itself into another group", Action::Move{'a', 'd', Tab{'a'}}, DockError::UnsupportedPlacement, {}},
      {"move before a panel outside the anchor's group", Action::Move{'a', 'd', Tab{'b'}},
       DockError::MissingDestination, {}},
      {"move to a side of a floating anchor", Action::Move{'a', 'e', SplitPlacement{Zone::Left}},
       DockError::UnsupportedPlacement, {}},
      {"move into another group", Action::Move{'a', 'd', Tab{}}, std::nullopt,
       layout(hsplit(vsplit(tabs("b"), stack({{'c', true, {}}, {'s', false, 60.0f}})), tabs("da", 1)),
              {floating("ef")})},
      {"move a stack entry into a stack keeps its state", Action::Move{'s', 'c', SplitPlacement{Zone::Center}},
       std::nullopt, sample()},
      {"float", Action::Float{'d', {1, 2, 3, 4}}, std::nullopt,
       layout(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}})),
              {floating("ef"), floating("d", 0, {1, 2, 3, 4})})},
      {"float a floating panel moves it to a new group", Action::Float{'e', {1, 2, 3, 4}}, std::nullopt,
       layout(sample().root, {floating("f"), floating("e", 0, {1, 2, 3, 4})})},
      {"float with a bad rect", Action::Float{'d', {1, 2, inf, 4}}, DockError::BadGeometry, {}},
      {"float with zero height", Action::Float{'d', {1, 2, 3, 0}}, DockError::BadGeometry, {}},
      {"float an absent panel", Action::Float{'z', {1, 2, 3, 4}}, DockError::MissingSource, {}},
      {"close", Action::Close{'d'}, std::nullopt,
       layout(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}})), {floating("ef")})},
      {"close an absent panel", Action::Close{'z'}, DockError::MissingSource, {}},
      {"activate a tab", Action::Activate{'b'}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab", 1), stack({{'c', true, {}}, {'s', false, 60.0f}})), tabs("d")),
              {floating("ef")})},
      {"activate a collapsed stack entry opens it", Action::Activate{'s'}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', true, 60.0f}})), tabs("d")), {floating("ef")})},
      {"activate a floating tab", Action::Activate{'f'}, std::nullopt,
       layout(sample().root, {floating("ef", 1)})},
      {"activate an absent panel", Action::Activate{'z'}, DockError::MissingSource, {}},
      {"open a present panel activates it", Action::Open{'b', std::nullopt}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab", 1), stack({{'c', true, {}}, {'s', false, 60.0f}})), tabs("d")),
              {floating("ef")})},
      {"open next to a floating anchor", Action::Open{'x', 'f'}, std::nullopt,
       layout(sample().root, {floating("efx", 2)})},
      {"open next to a docked anchor", Action::Open{'x', 'c'}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}, {'x', true, {}}})), tabs("d")),
              {floating("ef")})},
      {"open next to an absent anchor", Action::Open{'x', 'z'}, DockError::MissingDestination, {}},
      {"open without anchor beside a root", Action::Open{'x', std::nullopt}, DockError::MissingDestination, {}},
      {"open at a side", Action::OpenAt{'x', 'd', SplitPlacement{Zone::Top}}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}})), vsplit(tabs("x"), tabs("d"))),
              {floating("ef")})},
      {"open at, before a panel of another group", Action::OpenAt{'x', 'd', Tab{'a'}}, DockError::MissingDestination,
       {}},
      {"open at, a present panel moves", Action::OpenAt{'d', 'a', Tab{'a'}}, std::nullopt,
       layout(vsplit(tabs("dab", 0), stack({{'c', true, {}}, {'s', false, 60.0f}})), {floating("ef")})},
      {"move a floating group", Action::MoveFloating{'f', {5, 6, 7, 8}}, std::nullopt,
       layout(sample().root, {floating("ef", 0, {5, 6, 7, 8})})},
      {"move the floating group of a docked panel", Action::MoveFloating{'a', {5, 6, 7, 8}}, DockError::MissingSource,
       {}},
      {"resize the root split", Action::ResizeSplit{{}, SplitSize::fixed_first(200)}, std::nullopt,
       layout(Node::split(SplitAxis::Horizontal, SizeKind::FixedFirst,
                          vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}})), tabs("d"), 200),
              {floating("ef")})},
      {"resize an inner split", Action::ResizeSplit{{false}, SplitSize::ratio(0.25f)}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, 60.0f}}), 0.25f), tabs("d")),
              {floating("ef")})},
      {"resize through a tab group", Action::ResizeSplit{{true, false}, SplitSize::ratio(0.5f)},
       DockError::MissingDestination, {}},
      {"resize a tab group", Action::ResizeSplit{{true}, SplitSize::ratio(0.5f)}, DockError::MissingDestination, {}},
      {"resize with 64 steps", Action::ResizeSplit{std::vector<bool>(64, false), SplitSize::ratio(0.5f)},
       DockError::LayoutTooLarge, {}},
      {"resize with ratio 1.2", Action::ResizeSplit{{}, SplitSize::ratio(1.2f)}, DockError::BadGeometry, {}},
      {"open a stack entry", Action::SetStackOpen{'s', true}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', true, 60.0f}})), tabs("d")), {floating("ef")})},
      {"stack open on a tab", Action::SetStackOpen{'a', true}, DockError::MissingSource, {}},
      {"clear a stack height", Action::ResizeStack{'s', std::nullopt}, std::nullopt,
       layout(hsplit(vsplit(tabs("ab"), stack({{'c', true, {}}, {'s', false, {}}})), tabs("d")), {floating("ef")})},
      {"negative stack height", Action::ResizeStack{'s', -1.0f}, DockError::BadGeometry, {}},
      {"stack height of a floating panel", Action::ResizeStack{'e', 10.0f}, DockError::MissingSource, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each row gets its own copy, so the rows don't depend on their order.
    Layout l = sample();
    EXPECT_EQ(l.apply(c.action), c.error) << c.name;
    // A refused action must leave the layout as it was, so error rows are held to the full sample
    // and not just to the error code.
    EXPECT_EQ(l, c.after ? *c.after : sample()) << c.name;
  }
}

// apply checks the layout both before and after the action, while apply_unchecked leaves checking
// to the caller.
TEST(DockActions, ApplyRefusesInvalidLayoutsAndResults) {
  // An invalid layout is refused before anything else.
  Layout broken = layout(tabs("a", 3));
  // Activating 'a' would set the index to 0 and so give a valid layout, yet the call is still
  // refused: a good result doesn't excuse a bad start.
  EXPECT_EQ(broken.apply(Action::Activate{'a'}), DockError::ActiveOutOfBounds);
  // A result that breaks the invariants is refused and nothing changes:
  // opening a panel that is already hidden inside a deep tree past the limit.
  Node deep = tabs("a");
  // One level plus 63 wraps makes 64 levels, the deepest tree that validates. The panel 'a' sits
  // at the very bottom, so a split beside it must add a level.
  for (int i = 1; i < 64; ++i) deep = vsplit(tabs(""), std::move(deep));
  Layout at_limit = layout(std::move(deep));
  // Without this check the refusal below could come from the starting layout and prove nothing
  // about the result.
  ASSERT_EQ(at_limit.validate(), std::nullopt);
  Layout before = at_limit;
  // Splitting beside 'a' replaces its group with a split that holds both groups, which makes 65
  // levels.
  EXPECT_EQ(at_limit.apply(Action::OpenAt{'x', 'a', SplitPlacement{Zone::Left}}), DockError::LayoutTooLarge);
  EXPECT_EQ(at_limit, before);
  // The unchecked form changes in place.
  EXPECT_EQ(at_limit.apply_unchecked(Action::OpenAt{'x', 'a', SplitPlacement{Zone::Left}}), std::nullopt);
  // Success from the unchecked form says nothing about the limits: the layout now holds 65 levels,
  // and only a separate validate reports it.
  EXPECT_EQ(at_limit.validate(), DockError::LayoutTooLarge);
}

// The policy is asked about the panel being acted on and also about the anchor whose group would
// be joined.
TEST(DockActions, PolicyDecidesWhatAPanelAllows) {
  // 'a' allows nothing, like a document view; the others everything.
  auto policy = [](P p) {
    // A default PanelPolicy permits everything, so a panel without special needs can return it as
    // is.
    return p == 'a' ? docking::PanelPolicy{false, false, false, false} : docking::PanelPolicy{};
  };
  // 'a' is docked alone, so joining its group and splitting beside it are clearly different
  // outcomes.
  Layout base = layout(hsplit(tabs("a"), tabs("bc")), {floating("f")});
  // Tab, Center and a plain Open would put a panel into the group of 'a' and are refused; Left and
  // Bottom make a new group beside it and pass. Activating 'a', also through Open, stays possible.
  // 'a' is docked, so MoveFloating would otherwise end in MissingSource; NotAllowed shows that the
  // policy answers first.
  const std::pair<Action, std::optional<DockError>> cases[] = {
      {Action::Move{'a', 'b', Tab{}}, DockError::NotAllowed},
      {Action::Move{'b', 'a', Tab{}}, DockError::NotAllowed},
      {Action::Move{'b', 'a', SplitPlacement{Zone::Center}}, DockError::NotAllowed},
      {Action::Move{'b', 'a', SplitPlacement{Zone::Left}}, std::nullopt},
      {Action::OpenAt{'x', 'a', Tab{}}, DockError::NotAllowed},
      {Action::OpenAt{'x', 'a', SplitPlacement{Zone::Bottom}}, std::nullopt},
      {Action::Float{'a', {1, 2, 3, 4}}, DockError::NotAllowed},
      {Action::MoveFloating{'a', {1, 2, 3, 4}}, DockError::NotAllowed},
      {Action::Close{'a'}, DockError::NotAllowed},
      {Action::Open{'x', 'a'}, DockError::NotAllowed},
      {Action::Open{'a', std::nullopt}, std::nullopt},
      {Action::Activate{'a'}, std::nullopt},
      {Action::ResizeSplit{{}, SplitSize::ratio(0.2f)}, std::nullopt},
      {Action::Close{'b'}, std::nullopt},
  };
  for (const auto& [action, error] : cases) {
    Layout l = base;
    // The printed index names the kind of action only, and several rows share one, so a failure
    // may need the expected error to find its row.
    EXPECT_EQ(l.apply_with_policy(action, policy), error) << action.v.index();
    if (error) {
      // A refusal by policy is as transactional as any other. For the allowed rows only the
      // missing error is checked.
      EXPECT_EQ(l, base);
    }
  }
  // Without a policy function every panel allows everything.
  Layout free = base;
  // This is the same close that the policy refused above, so the refusal came from the policy and
  // not from the layout.
  EXPECT_EQ(free.apply(Action::Close{'a'}), std::nullopt);
}

}  // namespace dock_actions_test
