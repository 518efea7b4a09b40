#pragma once
// The dock model: a window's panels as a tree of splits, tab groups and
// stacks, plus floating tab groups. Every type takes the panel identifier as
// a parameter `P` (small, copyable, comparable and hashable); the library
// knows nothing of the application's panels.
//
// Trees are values: a split owns its two children. Copying, comparing and
// destroying a tree walk it with an explicit stack, so a tree of any depth
// (a hostile document, say) never exhausts the call stack. The operations on
// layouts are in layout.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace docking {

// Structural limits of a valid layout.
inline constexpr std::size_t kMaxPanels = 4096;
inline constexpr std::size_t kMaxFloatingGroups = 4096;
inline constexpr std::size_t kMaxGroupEntries = 4096;
inline constexpr std::size_t kMaxTreeNodes = 8192;
inline constexpr std::size_t kMaxTreeDepth = 64;
// Bound of split extents, stack heights and window coordinates, in points.
inline constexpr float kMaxExtent = 1'000'000.0f;

struct DockError {
  enum Kind : std::uint8_t {
    LayoutTooLarge,
    DuplicatePanel,
    MissingSource,
    MissingDestination,
    ActiveOutOfBounds,
    BadGeometry,
    UnsupportedPlacement,
    NotAllowed,
  };
  Kind kind = LayoutTooLarge;

  constexpr DockError(Kind k) noexcept : kind(k) {}  // NOLINT: a kind is an error
  // The fixed English message of the kind.
  std::string message() const;
  bool operator==(const DockError&) const = default;
};

enum class SplitAxis : std::uint8_t { Horizontal, Vertical };

// The tag of a SplitSize.
enum class SizeKind : std::uint8_t { Ratio, FixedFirst, FixedSecond };

// How a split shares its length: the first child's share (Ratio, 0..1), or
// the extent of the first or the second child in points.
struct SplitSize {
  SizeKind kind = SizeKind::Ratio;
  float value = 0.5f;

  static constexpr SplitSize ratio(float v) noexcept { return {SizeKind::Ratio, v}; }
  static constexpr SplitSize fixed_first(float v) noexcept { return {SizeKind::FixedFirst, v}; }
  static constexpr SplitSize fixed_second(float v) noexcept { return {SizeKind::FixedSecond, v}; }
  // Finite, not negative (-0 passes) and within the bound of its kind.
  bool valid() const noexcept;
  bool operator==(const SplitSize&) const = default;
};

enum class Zone : std::uint8_t { Center, Left, Right, Top, Bottom };

// A floating group's rectangle: x, y, width, height.
using WindowRect = std::array<float, 4>;

// Finite with |x|, |y|, |width|, |height| <= 1e6 and width, height > 0.
bool valid_window_rect(const WindowRect& r) noexcept;
// A stack entry height: finite, not negative (-0 passes), at most 1e6.
bool valid_height(float h) noexcept;

template <class P>
struct BasicStackEntry {
  P panel{};
  bool open = true;
  std::optional<float> height;
  bool operator==(const BasicStackEntry&) const = default;
};

// Join the anchor's group in front of `before` (at the end when absent or
// not in that group).
template <class P>
struct BasicTabPlacement {
  std::optional<P> before;
  bool operator==(const BasicTabPlacement&) const = default;
};

// A side: beside the anchor's whole group in a new split; Center: in the
// anchor's group right after it.
struct SplitPlacement {
  Zone zone = Zone::Center;
  bool operator==(const SplitPlacement&) const = default;
};

template <class P>
using BasicPlacement = std::variant<BasicTabPlacement<P>, SplitPlacement>;

template <class P>
struct BasicNode;

template <class P>
struct BasicSplit {
  SplitAxis axis = SplitAxis::Horizontal;
  SplitSize size;
  std::unique_ptr<BasicNode<P>> first;
  std::unique_ptr<BasicNode<P>> second;
};

template <class P>
struct BasicTabs {
  std::vector<P> panels;
  std::size_t active = 0;
  bool operator==(const BasicTabs&) const = default;
};

template <class P>
struct BasicStack {
  std::vector<BasicStackEntry<P>> entries;
  bool operator==(const BasicStack&) const = default;
};

template <class P>
struct BasicNode {
  using Split = BasicSplit<P>;
  using Tabs = BasicTabs<P>;
  using Stack = BasicStack<P>;
  std::variant<Split, Tabs, Stack> v;

  BasicNode() : v(Tabs{}) {}
  BasicNode(Tabs t) : v(std::move(t)) {}   // NOLINT: a group is a node
  BasicNode(Stack s) : v(std::move(s)) {}  // NOLINT
  BasicNode(Split s) : v(std::move(s)) {}  // NOLINT
  BasicNode(const BasicNode& other);
  BasicNode(BasicNode&&) noexcept = default;
  BasicNode& operator=(const BasicNode& other);
  BasicNode& operator=(BasicNode&&) noexcept;
  ~BasicNode();

  static BasicNode split(SplitAxis axis, SizeKind kind, BasicNode first, BasicNode second, float value);
  static BasicNode tabs(std::vector<P> panels, std::size_t active = 0) { return Tabs{std::move(panels), active}; }
  static BasicNode stack(std::vector<BasicStackEntry<P>> entries) { return Stack{std::move(entries)}; }

  Split* as_split() noexcept { return std::get_if<Split>(&v); }
  const Split* as_split() const noexcept { return std::get_if<Split>(&v); }
  Tabs* as_tabs() noexcept { return std::get_if<Tabs>(&v); }
  const Tabs* as_tabs() const noexcept { return std::get_if<Tabs>(&v); }
  Stack* as_stack() noexcept { return std::get_if<Stack>(&v); }
  const Stack* as_stack() const noexcept { return std::get_if<Stack>(&v); }

  // Tree operations (layout.hpp).
  // Appends every panel of the subtree in layout order (bounded).
  void collect_panels(std::vector<P>& out) const;
  std::optional<P> first_panel() const;
  // The stack entry of a panel; tab groups are not searched.
  BasicStackEntry<P>* find_entry(const P& panel);
  // Makes the panel the active tab, or opens its stack entry; false when no
  // group holds it.
  bool activate(const P& panel);
  bool in_same_group(const P& a, const P& b) const;

  bool operator==(const BasicNode& other) const;
};

template <class P>
struct BasicFloating {
  std::vector<P> panels;
  std::size_t active = 0;
  WindowRect rect{};
  bool operator==(const BasicFloating&) const = default;
};

// Where a closed panel goes back.
template <class P>
struct BasicLocation {
  using StackState = std::pair<bool, std::optional<float>>;  // open, height
  std::optional<WindowRect> floating;
  std::optional<P> anchor;
  BasicPlacement<P> placement = BasicTabPlacement<P>{};
  std::optional<SplitSize> size;
  std::optional<StackState> stack;
  std::vector<P> sibling;
  bool operator==(const BasicLocation&) const = default;
};

// What a panel allows.
struct PanelPolicy {
  bool can_move = true;
  bool can_float = true;
  bool can_close = true;
  bool can_share_tabs = true;
  bool operator==(const PanelPolicy&) const = default;
};

template <class P>
struct BasicAction {
  struct Move {
    P panel{};
    P anchor{};
    BasicPlacement<P> placement;
    bool operator==(const Move&) const = default;
  };
  struct Float {
    P panel{};
    WindowRect rect{};
    bool operator==(const Float&) const = default;
  };
  struct Close {
    P panel{};
    bool operator==(const Close&) const = default;
  };
  struct Activate {
    P panel{};
    bool operator==(const Activate&) const = default;
  };
  struct Open {
    P panel{};
    std::optional<P> anchor;
    bool operator==(const Open&) const = default;
  };
  struct OpenAt {
    P panel{};
    P anchor{};
    BasicPlacement<P> placement;
    bool operator==(const OpenAt&) const = default;
  };
  struct MoveFloating {
    P panel{};
    WindowRect rect{};
    bool operator==(const MoveFloating&) const = default;
  };
  struct ResizeSplit {
    std::vector<bool> path;  // from the root: false = first child, true = second
    SplitSize size;
    bool operator==(const ResizeSplit&) const = default;
  };
  struct SetStackOpen {
    P panel{};
    bool open = true;
    bool operator==(const SetStackOpen&) const = default;
  };
  struct ResizeStack {
    P panel{};
    std::optional<float> height;
    bool operator==(const ResizeStack&) const = default;
  };
  using Variant =
      std::variant<Move, Float, Close, Activate, Open, OpenAt, MoveFloating, ResizeSplit, SetStackOpen, ResizeStack>;

  Variant v;

  BasicAction() = default;
  template <class A>
  requires std::is_constructible_v<Variant, A&&> &&
      (!std::is_base_of_v<BasicAction, std::remove_cvref_t<A>>)BasicAction(A&& a)
      : v(std::forward<A>(a)) {}  // NOLINT: an alternative is an action
  bool operator==(const BasicAction&) const = default;
};

template <class P>
struct BasicLayout {
  using Node = BasicNode<P>;
  using Floating = BasicFloating<P>;
  using StackEntry = BasicStackEntry<P>;
  using Location = BasicLocation<P>;
  using Placement = BasicPlacement<P>;
  using Action = BasicAction<P>;
  using Result = std::optional<DockError>;  // nothing on success

  std::optional<Node> root;
  std::vector<Floating> floating;

  bool operator==(const BasicLayout&) const = default;

  // Operations (layout.hpp).
  bool contains(const P& panel) const;
  [[nodiscard]] Result validate() const;
  // Takes the panel out; the removed item, or nothing when it is absent.
  std::optional<StackEntry> remove_panel(const P& panel);
  // Puts the item next to the anchor; fails before changing anything.
  [[nodiscard]] Result insert_at(const StackEntry& item, const P& anchor, const Placement& placement);
  bool in_same_group(const P& a, const P& b) const;
  std::variant<Location, DockError> locate(const P& panel) const;
  // Puts a closed panel back; the layout changes only on success.
  [[nodiscard]] Result restore(const P& panel, const Location& location);

  [[nodiscard]] Result apply_unchecked(const Action& action);
  // Validates before and after, refuses what the panels' policy forbids, and
  // changes the layout only on success. The policy of a panel comes from
  // `panel_policy(P)` found by argument-dependent lookup (everything is
  // allowed where there is none).
  [[nodiscard]] Result apply(const Action& action);
  template <class PolicyFn>
  [[nodiscard]] Result apply_with_policy(const Action& action, PolicyFn&& policy);
};

// Every panel of a layout: the tree's in layout order, then the floating
// groups' in list order (layout.hpp).
template <class P>
std::vector<P> panels(const BasicLayout<P>& layout);

}  // namespace docking
