/*
 * Edits a dock layout, a tree of splits, tab groups and stacks plus a list of floating tab groups,
 * by changing a copy and committing it only when it checks out. An action is first tested against
 * the current layout and the panel policies, then run on the copy; the copy is validated and moved
 * into place, so an error leaves the layout as it was. Restoring a panel follows the same pattern,
 * from a location recorded before the panel was removed. A move is a removal followed by an
 * insertion, and removal prunes the tree, so node pointers taken before it must not be used after
 * it. Searches stop at the first match and rely on validation having found each panel at most
 * once.
 */
#pragma once
// The operations of the dock model: listing, checking, removing, inserting,
// locating and restoring panels, and applying actions. Every walk of a tree
// uses an explicit stack and is bounded by the limits of model.hpp, also on
// a layout that breaks them.
//
// Include this header where the templates are instantiated; users of one
// instantiation include model.hpp and an `extern template` declaration.

#include "docking/model.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <type_traits>
#include <unordered_set>

namespace docking {

// ---------------------------------------------------------------------------
// Nodes: copy, compare and destroy without recursion.

namespace detail {

// Children are moved onto a heap-allocated list before their parent is freed. The destructor of a
// freed node calls this function again, but finds both children null, so call depth stays constant
// however deep the tree is.
template <class P>
void dismantle(BasicSplit<P>& split) {
  std::vector<std::unique_ptr<BasicNode<P>>> work;
  if (split.first) work.push_back(std::move(split.first));
  if (split.second) work.push_back(std::move(split.second));
  while (!work.empty()) {
    std::unique_ptr<BasicNode<P>> n = std::move(work.back());
    work.pop_back();
    if (auto* s = n->as_split()) {
      if (s->first) work.push_back(std::move(s->first));
      if (s->second) work.push_back(std::move(s->second));
    }
    // n now has no children left and is freed here.
  }
}

// Copies `src` into `dst` (whose content is replaced).
template <class P>
void deep_copy(const BasicNode<P>& src, BasicNode<P>& dst) {
  // Each pair is a source node and the destination node still to be filled from it. Destinations
  // are heap nodes already linked into the copy, so filling one never moves another.
  std::vector<std::pair<const BasicNode<P>*, BasicNode<P>*>> work{{&src, &dst}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    if (const auto* s = from->as_split()) {
      BasicSplit<P> copy;
      copy.axis = s->axis;
      copy.size = s->size;
      // The new child starts as an empty tab group, a placeholder that is overwritten when its
      // pair is popped. A missing child stays missing in the copy.
      if (s->first) copy.first = std::make_unique<BasicNode<P>>(typename BasicNode<P>::Tabs{});
      if (s->second) copy.second = std::make_unique<BasicNode<P>>(typename BasicNode<P>::Tabs{});
      // The raw pointers are taken before the split is moved into the destination, because the
      // move leaves copy.first and copy.second null. The nodes they point to stay where they are.
      BasicNode<P>* f = copy.first.get();
      BasicNode<P>* g = copy.second.get();
      to->v = std::move(copy);
      if (f) work.emplace_back(s->first.get(), f);
      if (g) work.emplace_back(s->second.get(), g);
    } else if (const auto* t = from->as_tabs()) {
      to->v = *t;
    } else {
      to->v = *from->as_stack();
    }
  }
}

}  // namespace detail

// The node starts as an empty tab group so that deep_copy has a complete object to replace.
template <class P>
BasicNode<P>::BasicNode(const BasicNode& other) : v(Tabs{}) {
  detail::deep_copy(other, *this);
}

template <class P>
BasicNode<P>& BasicNode<P>::operator=(const BasicNode& other) {
  if (this != &other) {
    // The copy is finished before this node is touched. An allocation failure therefore leaves the
    // old content alone, and `other` may even be a node inside this tree.
    BasicNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

template <class P>
BasicNode<P>& BasicNode<P>::operator=(BasicNode&& other) noexcept {
  if (this != &other) {
    // The old subtree is taken apart before the new value is read, so `other` must not live inside
    // this tree. Callers that promote a child, such as prune, first move it out into a local.
    if (auto* s = as_split()) detail::dismantle(*s);
    v = std::move(other.v);
  }
  return *this;
}

template <class P>
BasicNode<P>::~BasicNode() {
  // Without this, the child pointers would destroy their nodes recursively, and a very deep tree
  // could exhaust the call stack.
  if (auto* s = as_split()) detail::dismantle(*s);
}

template <class P>
BasicNode<P> BasicNode<P>::split(SplitAxis axis, SizeKind kind, BasicNode first, BasicNode second, float value) {
  Split s;
  s.axis = axis;
  // The value is stored unchecked; a bad size is reported later, as BadGeometry, by validate.
  s.size = SplitSize{kind, value};
  s.first = std::make_unique<BasicNode>(std::move(first));
  s.second = std::make_unique<BasicNode>(std::move(second));
  return BasicNode(std::move(s));
}

template <class P>
bool BasicNode<P>::operator==(const BasicNode& other) const {
  // Pairs of nodes at the same position are compared, and the first difference ends the
  // comparison. Shape counts: the same panels under differently nested splits are unequal.
  std::vector<std::pair<const BasicNode*, const BasicNode*>> work{{this, &other}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->v.index() != b->v.index()) return false;
    if (const auto* s = a->as_split()) {
      const auto* t = b->as_split();
      if (s->axis != t->axis || s->size != t->size) return false;
      // A missing child equals only a missing child. After this test both pointers of a side are
      // either null or set, so checking one of them below is enough.
      if (bool(s->first) != bool(t->first) || bool(s->second) != bool(t->second)) return false;
      if (s->first) work.emplace_back(s->first.get(), t->first.get());
      if (s->second) work.emplace_back(s->second.get(), t->second.get());
    } else if (const auto* ta = a->as_tabs()) {
      if (!(*ta == *b->as_tabs())) return false;
    } else if (!(*a->as_stack() == *b->as_stack())) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Walks.

namespace detail {

// Visits the nodes of a tree depth-first, a node before its children, the
// first child before the second, at most kMaxTreeNodes of them. `fn(node)`
// returns true to stop. Returns whether the walk was stopped by `fn`.
template <class N, class F>
bool walk_preorder(N& root, F&& fn) {
  // Reaching the node limit returns false, the same answer as a completed walk, so a search
  // reports nodes beyond the limit as not found.
  std::vector<N*> work{&root};
  std::size_t visited = 0;
  while (!work.empty() && visited < kMaxTreeNodes) {
    N* n = work.back();
    work.pop_back();
    ++visited;
    // The children are read after the call, so `fn` may replace the node's content, and the walk
    // continues into whatever the node holds then.
    if (fn(*n)) return true;
    if (auto* s = n->as_split()) {
      // The list is last in, first out, so the second child is pushed first to be visited last.
      if (s->second) work.push_back(s->second.get());
      if (s->first) work.push_back(s->first.get());
    }
  }
  return false;
}

// The panels of a group node, in list order (none for a split).
template <class P>
std::vector<P> group_panels(const BasicNode<P>& n) {
  std::vector<P> out;
  if (const auto* t = n.as_tabs()) {
    out = t->panels;
  } else if (const auto* s = n.as_stack()) {
    out.reserve(s->entries.size());
    for (const auto& e : s->entries) out.push_back(e.panel);
  }
  return out;
}

template <class P>
bool group_holds(const BasicNode<P>& n, const P& panel) {
  if (const auto* t = n.as_tabs()) return std::find(t->panels.begin(), t->panels.end(), panel) != t->panels.end();
  if (const auto* s = n.as_stack())
    return std::any_of(s->entries.begin(), s->entries.end(), [&](const auto& e) { return e.panel == panel; });
  return false;
}

// A split answers false even if its children are missing. prune copes with that by handling
// children first and turning a vanished split into an empty tab group.
template <class P>
bool is_empty_group(const BasicNode<P>& n) {
  if (const auto* t = n.as_tabs()) return t->panels.empty();
  if (const auto* s = n.as_stack()) return s->entries.empty();
  return false;
}

// Splits hold no panels themselves, so a non-null result is a tab group or a stack. Callers depend
// on this when they use as_stack() without a check after as_tabs() gave null.
template <class N, class P>
N* find_group(N& root, const P& panel) {
  N* found = nullptr;
  walk_preorder(root, [&](N& n) {
    if (group_holds(n, panel)) {
      found = &n;
      return true;
    }
    return false;
  });
  return found;
}

// The active index after taking index i out of a list of n panels whose
// active index was a: the active panel keeps its place when it was another
// one, else the index becomes min(i, n - 2).
inline std::size_t active_after_removal(std::size_t i, std::size_t n, std::size_t a) {
  // Arguments describe the list before removal. With n = 4, removing i = 1 while a = 3 gives 2,
  // the same panel one place lower. Removing the active i = 1 gives min(1, 2) = 1, the panel that
  // followed it; removing the active i = 3 gives 2, the new last one.
  if (a < n && a != i) return a < i ? a : a - 1;
  // Taking the last panel out leaves index 0 for the empty list; n - 2 would wrap around for n =
  // 1.
  if (n <= 1) return 0;
  return std::min(i, n - 2);
}

template <class P>
PanelPolicy policy_for(const P& p) {
  // The choice is made at compile time. A panel_policy overload found for P, by argument-dependent
  // lookup for instance, is used if its result converts to PanelPolicy; otherwise the default
  // policy applies with no diagnostic.
  if constexpr (requires {
                  { panel_policy(p) } -> std::convertible_to<PanelPolicy>;
                })
    return panel_policy(p);
  else
    return PanelPolicy{};
}

// Inserts `panel` into a list at the position a placement names relative to
// an anchor at index `anchor_at`; returns the index it went to.
template <class P, class List, class Item, class PanelOf>
std::size_t insert_in_list(List& list, Item item, std::size_t anchor_at, const BasicPlacement<P>& placement,
                           PanelOf panel_of) {
  // The end of the list is the default, used for a tab placement without `before` or with one that
  // is not in the list. For [A, B, C] with anchor B at 1, Center gives index 2, `before` = B gives
  // 1, and no `before` gives 3. A tab placement does not use anchor_at.
  std::size_t at = list.size();
  if (const auto* sp = std::get_if<SplitPlacement>(&placement)) {
    if (sp->zone == Zone::Center) at = anchor_at + 1;
  } else {
    const auto& tab = std::get<BasicTabPlacement<P>>(placement);
    if (tab.before) {
      for (std::size_t k = 0; k < list.size(); ++k)
        if (panel_of(list[k]) == *tab.before) {
          at = k;
          break;
        }
    }
  }
  list.insert(list.begin() + std::ptrdiff_t(at), std::move(item));
  return at;
}

// Empty groups disappear; a split whose child disappeared is replaced by the
// other child; one whose children both disappeared disappears. Post-order,
// with an explicit stack.
template <class P>
void prune(std::optional<BasicNode<P>>& root) {
  if (!root) return;
  // The flag tells whether a node's children have been queued. A split is met twice: first to
  // queue its children, then, once they are reduced, to judge it.
  std::vector<std::pair<BasicNode<P>*, bool>> work{{&*root, false}};
  while (!work.empty()) {
    auto [n, expanded] = work.back();
    auto* s = n->as_split();
    if (!s) {
      work.pop_back();
      continue;
    }
    if (!expanded) {
      // The names bound above are copies, so the flag has to be set in the list itself. This must
      // precede the emplace_back calls, after which back() is another node.
      work.back().second = true;
      if (s->second) work.emplace_back(s->second.get(), false);
      if (s->first) work.emplace_back(s->first.get(), false);
      continue;
    }
    work.pop_back();
    // The children are already pruned here, so looking one level down is enough. In split(empty,
    // split(empty, T)) the inner split becomes T first, and then the outer one becomes T as well.
    bool first_gone = !s->first || is_empty_group(*s->first);
    bool second_gone = !s->second || is_empty_group(*s->second);
    if (first_gone && second_gone) {
      *n = BasicNode<P>(typename BasicNode<P>::Tabs{});
    } else if (first_gone) {
      // The survivor is moved into a local because assigning to *n dismantles the old split, which
      // would otherwise free the survivor before it is read. The node at n keeps its address, so
      // its parent's pointer stays valid, while the split's axis and size are lost.
      std::unique_ptr<BasicNode<P>> keep = std::move(s->second);
      *n = std::move(*keep);
    } else if (second_gone) {
      std::unique_ptr<BasicNode<P>> keep = std::move(s->first);
      *n = std::move(*keep);
    }
  }
  // An empty group at the root means that nothing is left, and that is stored as no root rather
  // than as an empty node.
  if (is_empty_group(*root)) root.reset();
}

}  // namespace detail

template <class P>
void BasicNode<P>::collect_panels(std::vector<P>& out) const {
  // Panels are appended to what `out` already holds, and the limit counts those added by this
  // call, not the size of `out`.
  std::size_t added = 0;
  detail::walk_preorder(*this, [&](const BasicNode& n) {
    for (const P& p : detail::group_panels(n)) {
      if (added >= kMaxPanels) return true;
      out.push_back(p);
      ++added;
    }
    return false;
  });
}

template <class P>
std::optional<P> BasicNode<P>::first_panel() const {
  std::optional<P> found;
  detail::walk_preorder(*this, [&](const BasicNode& n) {
    // Empty groups are passed over, so the result is empty only if no visited group has a panel.
    // In a stack, the first entry counts whether it is open or closed.
    if (const auto* t = n.as_tabs(); t && !t->panels.empty()) found = t->panels.front();
    if (const auto* s = n.as_stack(); s && !s->entries.empty()) found = s->entries.front().panel;
    return found.has_value();
  });
  return found;
}

// Only stacks are searched, so a panel in a tab group gives null. The pointer refers into the
// stack's entry list and is invalid once that list or the tree is changed.
template <class P>
BasicStackEntry<P>* BasicNode<P>::find_entry(const P& panel) {
  BasicStackEntry<P>* found = nullptr;
  detail::walk_preorder(*this, [&](BasicNode& n) {
    if (auto* s = n.as_stack())
      for (auto& e : s->entries)
        if (e.panel == panel) {
          found = &e;
          return true;
        }
    return false;
  });
  return found;
}

template <class P>
bool BasicNode<P>::activate(const P& panel) {
  // What activation means depends on the group: a tab group selects the panel's index, while a
  // stack opens its entry and leaves the other entries as they are.
  BasicNode* g = detail::find_group(*this, panel);
  if (!g) return false;
  if (auto* t = g->as_tabs()) {
    t->active = std::size_t(std::find(t->panels.begin(), t->panels.end(), panel) - t->panels.begin());
  } else {
    for (auto& e : g->as_stack()->entries)
      if (e.panel == panel) {
        e.open = true;
        break;
      }
  }
  return true;
}

template <class P>
bool BasicNode<P>::in_same_group(const P& a, const P& b) const {
  // With a equal to b this asks only whether the panel is present, so naming the anchor itself as
  // `before` passes the check made for moves.
  return detail::walk_preorder(
      *this, [&](const BasicNode& n) { return detail::group_holds(n, a) && detail::group_holds(n, b); });
}

// Every panel of a layout, the tree's in layout order, then the floating
// groups' (bounded like the walks).
template <class P>
std::vector<P> panels(const BasicLayout<P>& layout) {
  std::vector<P> out;
  if (layout.root) layout.root->collect_panels(out);
  std::size_t groups = 0;
  for (const auto& f : layout.floating) {
    if (groups++ >= kMaxFloatingGroups) break;
    for (const P& p : f.panels) {
      // The size of `out` includes the tree's panels, so the limit holds for the tree and the
      // floating groups together.
      if (out.size() >= kMaxPanels) return out;
      out.push_back(p);
    }
  }
  return out;
}

template <class P>
bool BasicLayout<P>::contains(const P& panel) const {
  if (root && detail::find_group(*root, panel)) return true;
  return std::any_of(floating.begin(), floating.end(), [&](const Floating& f) {
    return std::find(f.panels.begin(), f.panels.end(), panel) != f.panels.end();
  });
}

template <class P>
typename BasicLayout<P>::Result BasicLayout<P>::validate() const {
  if (floating.size() > kMaxFloatingGroups) return DockError::LayoutTooLarge;
  // One set serves the tree and the floating groups, so a panel docked and floating at once is a
  // duplicate. P must be hashable for this.
  std::unordered_set<P> seen;
  auto see = [&](const P& p) -> Result {
    if (seen.count(p)) return DockError::DuplicatePanel;
    if (seen.size() >= kMaxPanels) return DockError::LayoutTooLarge;
    seen.insert(p);
    return std::nullopt;
  };
  if (root) {
    // Levels start at 1 for the root, so a node at the deepest permitted level is reached by
    // kMaxTreeDepth - 1 steps. ResizeSplit bounds its path to match.
    std::vector<std::pair<const Node*, std::size_t>> work{{&*root, 1}};
    std::size_t visited = 0;
    while (!work.empty()) {
      auto [n, level] = work.back();
      work.pop_back();
      if (level > kMaxTreeDepth || ++visited > kMaxTreeNodes) return DockError::LayoutTooLarge;
      if (const auto* s = n->as_split()) {
        if (!s->size.valid()) return DockError::BadGeometry;
        // A missing child is skipped rather than reported.
        if (s->second) work.emplace_back(s->second.get(), level + 1);
        if (s->first) work.emplace_back(s->first.get(), level + 1);
      } else if (const auto* t = n->as_tabs()) {
        if (t->panels.size() > kMaxGroupEntries) return DockError::LayoutTooLarge;
        // With three panels, 0 to 2 are accepted and 3 is an error. An empty tab group passes only
        // with index 0, the state that removing its last panel leaves behind.
        if (t->active >= t->panels.size() && !(t->active == 0 && t->panels.empty()))
          return DockError::ActiveOutOfBounds;
        for (const P& p : t->panels)
          if (auto e = see(p)) return e;
      } else {
        const auto& st = *n->as_stack();
        if (st.entries.size() > kMaxGroupEntries) return DockError::LayoutTooLarge;
        for (const auto& e : st.entries) {
          if (e.height && !valid_height(*e.height)) return DockError::BadGeometry;
          if (auto err = see(e.panel)) return err;
        }
      }
    }
  }
  for (const auto& f : floating) {
    // Unlike a tab group in the tree, a floating group may not be empty, which is why remove_panel
    // erases the ones it empties.
    if (!valid_window_rect(f.rect) || f.panels.empty()) return DockError::BadGeometry;
    if (f.panels.size() > kMaxGroupEntries) return DockError::LayoutTooLarge;
    if (f.active >= f.panels.size()) return DockError::ActiveOutOfBounds;
    for (const P& p : f.panels)
      if (auto e = see(p)) return e;
  }
  return std::nullopt;
}

// Takes the panel out of the tree or its floating group and returns it as a stack entry, or
// nothing if it is not found. Insertion can then give the entry to a new place.
template <class P>
std::optional<BasicStackEntry<P>> BasicLayout<P>::remove_panel(const P& panel) {
  if (root) {
    if (Node* g = detail::find_group(*root, panel)) {
      // These defaults describe a panel from a tab group. One from a stack replaces them with its
      // own entry, so a move between stacks keeps the open state and height.
      StackEntry item{panel, true, std::nullopt};
      if (auto* t = g->as_tabs()) {
        // The length and active index are read before the erase because active_after_removal works
        // from the old list.
        std::size_t n = t->panels.size();
        std::size_t i = std::size_t(std::find(t->panels.begin(), t->panels.end(), panel) - t->panels.begin());
        std::size_t a = t->active;
        t->panels.erase(t->panels.begin() + std::ptrdiff_t(i));
        t->active = detail::active_after_removal(i, n, a);
      } else {
        auto& es = g->as_stack()->entries;
        auto it = std::find_if(es.begin(), es.end(), [&](const StackEntry& e) { return e.panel == panel; });
        item = *it;
        es.erase(it);
      }
      // Pruning may free or overwrite the group, so neither `g` nor references into it may be used
      // from here on.
      detail::prune(root);
      return item;
    }
  }
  for (auto& f : floating) {
    auto it = std::find(f.panels.begin(), f.panels.end(), panel);
    if (it == f.panels.end()) continue;
    std::size_t n = f.panels.size();
    std::size_t i = std::size_t(it - f.panels.begin());
    std::size_t a = f.active;
    f.panels.erase(it);
    f.active = detail::active_after_removal(i, n, a);
    // This may erase `f` itself and shift the groups after it, which invalidates the loop's
    // iterators. The function therefore returns without another iteration.
    std::erase_if(floating, [](const Floating& g) { return g.panels.empty(); });
    // The tree was searched too: groups that were already empty go.
    detail::prune(root);
    return StackEntry{panel, true, std::nullopt};
  }
  return std::nullopt;
}

template <class P>
typename BasicLayout<P>::Result BasicLayout<P>::insert_at(const StackEntry& item, const P& anchor,
                                                          const Placement& placement) {
  const auto* side = std::get_if<SplitPlacement>(&placement);
  // A side zone needs a new split next to the anchor's group. Center and tab placements put the
  // panel into the group's own list.
  const bool beside = side && side->zone != Zone::Center;
  for (auto& f : floating) {
    auto it = std::find(f.panels.begin(), f.panels.end(), anchor);
    if (it == f.panels.end()) continue;
    // A floating group is a flat list of panels with no tree, so it cannot be split.
    if (beside) return DockError::UnsupportedPlacement;
    // The inserted panel becomes the active one. Only its identity is stored, since a floating
    // group has no place for the entry's open state or height.
    f.active = detail::insert_in_list<P>(f.panels, item.panel, std::size_t(it - f.panels.begin()), placement,
                                         [](const P& p) { return p; });
    return std::nullopt;
  }
  if (!root) return DockError::MissingDestination;
  Node* g = detail::find_group(*root, anchor);
  if (!g) return DockError::MissingDestination;
  if (beside) {
    typename Node::Split s;
    s.axis = (side->zone == Zone::Left || side->zone == Zone::Right) ? SplitAxis::Horizontal : SplitAxis::Vertical;
    s.size = SplitSize::ratio(0.5f);
    // The panel gets a tab group of its own even if it came from a stack, so its open state and
    // height are dropped here.
    auto lone = std::make_unique<Node>(typename Node::Tabs{{item.panel}, 0});
    // The group's content moves to a new node and the split is then written into the old one. The
    // parent's pointer still fits, so no parent link is needed. Dropping X to the left of [A, B]
    // gives a horizontal split of [X] and [A, B] at ratio 0.5.
    auto old = std::make_unique<Node>(std::move(*g));
    if (side->zone == Zone::Left || side->zone == Zone::Top) {
      s.first = std::move(lone);
      s.second = std::move(old);
    } else {
      s.first = std::move(old);
      s.second = std::move(lone);
    }
    *g = Node(std::move(s));
    return std::nullopt;
  }
  if (auto* t = g->as_tabs()) {
    std::size_t at = std::size_t(std::find(t->panels.begin(), t->panels.end(), anchor) - t->panels.begin());
    // The returned index becomes the active one, so a newly inserted tab is shown at once.
    t->active = detail::insert_in_list<P>(t->panels, item.panel, at, placement, [](const P& p) { return p; });
  } else {
    auto& es = g->as_stack()->entries;
    std::size_t at = std::size_t(
        std::find_if(es.begin(), es.end(), [&](const StackEntry& e) { return e.panel == anchor; }) - es.begin());
    // The whole entry goes in with its open state and height. The returned index is ignored
    // because a stack has no active entry.
    detail::insert_in_list<P>(es, item, at, placement, [](const StackEntry& e) { return e.panel; });
  }
  return std::nullopt;
}

template <class P>
bool BasicLayout<P>::in_same_group(const P& a, const P& b) const {
  if (root && root->in_same_group(a, b)) return true;
  return std::any_of(floating.begin(), floating.end(), [&](const Floating& f) {
    return std::find(f.panels.begin(), f.panels.end(), a) != f.panels.end() &&
           std::find(f.panels.begin(), f.panels.end(), b) != f.panels.end();
  });
}

namespace detail {

// The first subtree, a node before its children and the first child before
// the second, whose panels are exactly `set`. One pass down lists the nodes,
// one pass up counts each subtree's panels and those outside the set.
template <class P>
BasicNode<P>* split_matching(BasicNode<P>& root, const std::unordered_set<P>& set) {
  struct Seen {
    BasicNode<P>* node;
    std::size_t parent;
    // Both counts cover the node's own panels at first and the whole subtree's after the upward
    // pass.
    std::size_t panels = 0;
    std::size_t outside = 0;
  };
  constexpr std::size_t npos = std::size_t(-1);
  std::vector<Seen> order;
  std::vector<std::pair<BasicNode<P>*, std::size_t>> work{{&root, npos}};
  while (!work.empty() && order.size() < kMaxTreeNodes) {
    auto [n, parent] = work.back();
    work.pop_back();
    order.push_back({n, parent});
    const std::size_t me = order.size() - 1;
    if (auto* s = n->as_split()) {
      if (s->second) work.emplace_back(s->second.get(), me);
      if (s->first) work.emplace_back(s->first.get(), me);
    } else {
      for (const P& p : group_panels(*n)) {
        ++order[me].panels;
        if (!set.count(p)) ++order[me].outside;
      }
    }
  }
  // Parents come before their children in `order`, so going backwards completes a subtree's counts
  // before they are added to its parent. For split([A], split([B], [C])) and the set {B, C}, the
  // inner split ends with 2 panels and 0 outside, the root with 3 and 1, so the inner split
  // matches.
  for (std::size_t i = order.size(); i-- > 0;) {
    if (order[i].parent == npos) continue;
    order[order[i].parent].panels += order[i].panels;
    order[order[i].parent].outside += order[i].outside;
  }
  for (const Seen& s : order)
    if (s.panels == set.size() && s.outside == 0) return s.node;
  return nullptr;
}

// Anchor (first other panel) and `before` (the panel right after) of a
// panel in a list of panels.
template <class P>
void locate_in_list(const std::vector<P>& list, const P& panel, BasicLocation<P>& loc) {
  // In [A, B, C], B gets anchor A and `before` C, A gets B for both, and C gets anchor A with no
  // `before`, meaning the end. A panel alone in its list gets no anchor.
  for (const P& p : list)
    if (p != panel) {
      loc.anchor = p;
      break;
    }
  auto it = std::find(list.begin(), list.end(), panel);
  BasicTabPlacement<P> tab;
  if (it != list.end() && it + 1 != list.end()) tab.before = *(it + 1);
  loc.placement = tab;
}

}  // namespace detail

template <class P>
std::variant<BasicLocation<P>, DockError> BasicLayout<P>::locate(const P& panel) const {
  // A valid layout holds the panel at most once, so the first place found is its only one.
  if (auto e = validate()) return *e;
  Location loc;
  for (const auto& f : floating) {
    if (std::find(f.panels.begin(), f.panels.end(), panel) == f.panels.end()) continue;
    // The window's rectangle is kept because a panel that was alone in its window has no anchor,
    // and restore then has to open a new window there.
    loc.floating = f.rect;
    detail::locate_in_list(f.panels, panel, loc);
    return loc;
  }
  if (!root) return DockError::MissingSource;
  // Depth-first search that keeps each node's parent, to walk back up.
  struct Visit {
    const Node* node;
    std::size_t parent;  // index into `seen`, or npos for the root
    bool second;         // whether the node is its parent's second child
  };
  constexpr std::size_t npos = std::size_t(-1);
  std::vector<Visit> seen;
  std::vector<Visit> work{{&*root, npos, false}};
  std::size_t found = npos;
  while (!work.empty() && seen.size() < kMaxTreeNodes) {
    Visit v = work.back();
    work.pop_back();
    seen.push_back(v);
    std::size_t me = seen.size() - 1;
    if (detail::group_holds(*v.node, panel)) {
      found = me;
      break;
    }
    if (const auto* s = v.node->as_split()) {
      if (s->second) work.push_back({s->second.get(), me, true});
      if (s->first) work.push_back({s->first.get(), me, false});
    }
  }
  if (found == npos) return DockError::MissingSource;
  const Node& group = *seen[found].node;
  detail::locate_in_list(detail::group_panels(group), panel, loc);
  // The open state and height are recorded only for a panel in a stack; their absence tells
  // restore to leave the panel as a tab.
  if (const auto* st = group.as_stack())
    for (const auto& e : st->entries)
      if (e.panel == panel) loc.stack = typename Location::StackState{e.open, e.height};
  // The loop runs only for a panel alone in its group, since otherwise locate_in_list has set the
  // anchor. It climbs until an ancestor split has a panel on its other side; `continue` goes up
  // one level past a missing or empty sibling. If none is found the anchor stays unset, and
  // restore then needs an empty tree.
  for (std::size_t at = found; !loc.anchor && seen[at].parent != npos; at = seen[at].parent) {
    const auto& split = *seen[seen[at].parent].node->as_split();
    bool second = seen[at].second;
    const Node* other = second ? split.first.get() : split.second.get();
    if (!other) continue;
    std::optional<P> first = other->first_panel();
    if (!first) continue;
    loc.anchor = first;
    // The zone names the side the panel was on. If X is the second child of a horizontal split
    // beside [A], the result is anchor A, zone Right, the split's size and sibling {A}.
    Zone z =
        split.axis == SplitAxis::Horizontal ? (second ? Zone::Right : Zone::Left) : (second ? Zone::Bottom : Zone::Top);
    loc.placement = SplitPlacement{z};
    loc.size = split.size;
    loc.sibling.clear();
    // The whole sibling subtree is recorded, not just the anchor's group, so that restore can wrap
    // exactly that subtree again.
    other->collect_panels(loc.sibling);
  }
  return loc;
}

template <class P>
typename BasicLayout<P>::Result BasicLayout<P>::restore(const P& panel, const Location& loc) {
  // As with an action, the work is done on a copy and committed at the end, but no panel policy is
  // asked.
  if (auto e = validate()) return e;
  if (contains(panel)) return DockError::DuplicatePanel;
  if (loc.size && !loc.size->valid()) return DockError::BadGeometry;
  if (loc.stack && loc.stack->second && !valid_height(*loc.stack->second)) return DockError::BadGeometry;
  BasicLayout copy = *this;
  if (loc.floating) {
    if (!valid_window_rect(*loc.floating)) return DockError::BadGeometry;
    // With no anchor the panel was alone in its window, so a new floating group is opened at the
    // remembered rectangle.
    if (!loc.anchor) {
      copy.floating.push_back(Floating{{panel}, 0, *loc.floating});
    } else {
      bool held = std::any_of(copy.floating.begin(), copy.floating.end(), [&](const Floating& f) {
        return std::find(f.panels.begin(), f.panels.end(), *loc.anchor) != f.panels.end();
      });
      // The anchor must still be in a floating group. If it has since been docked this is an
      // error, rather than a reason to dock the panel too. When it is held, its window keeps its
      // present rectangle.
      if (!held) return DockError::MissingDestination;
      if (auto e = copy.apply_unchecked(typename Action::OpenAt{panel, *loc.anchor, loc.placement})) return e;
    }
  } else {
    const auto* side = std::get_if<SplitPlacement>(&loc.placement);
    if (!loc.anchor) {
      // A docked location without an anchor can only be put back into an empty tree.
      if (copy.root) return DockError::MissingDestination;
      copy.root = Node(typename Node::Tabs{{panel}, 0});
    } else if (!copy.contains(*loc.anchor)) {
      return DockError::MissingDestination;
    } else if (side && side->zone != Zone::Center && !loc.sibling.empty()) {
      if (loc.sibling.size() > kMaxPanels) return DockError::LayoutTooLarge;
      std::unordered_set<P> set(loc.sibling.begin(), loc.sibling.end());
      // Repeated panels, or an anchor that is not among the siblings, make the location
      // inconsistent, and it is rejected before any search.
      if (set.size() != loc.sibling.size() || !set.count(*loc.anchor)) return DockError::UnsupportedPlacement;
      if (!copy.root) return DockError::MissingDestination;
      // The anchor alone would not do. If X stood right of split([A], [B]), splitting A's group
      // would put X beside A only; matching {A, B} finds the whole split. If those panels no
      // longer form one subtree, the result is MissingDestination.
      Node* match = detail::split_matching(*copy.root, set);
      if (!match) return DockError::MissingDestination;
      typename Node::Split s;
      s.axis = (side->zone == Zone::Left || side->zone == Zone::Right) ? SplitAxis::Horizontal : SplitAxis::Vertical;
      s.size = loc.size.value_or(SplitSize::ratio(0.5f));
      auto lone = std::make_unique<Node>(typename Node::Tabs{{panel}, 0});
      // The same exchange as in insert_at: the matched content moves to a new node, and the new
      // split takes its place in the tree.
      auto old = std::make_unique<Node>(std::move(*match));
      if (side->zone == Zone::Left || side->zone == Zone::Top) {
        s.first = std::move(lone);
        s.second = std::move(old);
      } else {
        s.first = std::move(old);
        s.second = std::move(lone);
      }
      *match = Node(std::move(s));
    } else {
      if (auto e = copy.apply_unchecked(typename Action::OpenAt{panel, *loc.anchor, loc.placement})) return e;
      // This branch handles group placements and side placements without recorded siblings.
      // insert_at gives a new split an even ratio, so a remembered size has to be applied
      // afterwards.
      if (loc.size && copy.root) {
        // Node::set_lone_split_size: the first split with a lone tab group of
        // this panel as a direct child takes the remembered size.
        auto lone = [&](const std::unique_ptr<Node>& c) {
          const auto* t = c ? c->as_tabs() : nullptr;
          return t && t->panels.size() == 1 && t->panels.front() == panel;
        };
        detail::walk_preorder(*copy.root, [&](Node& n) {
          auto* s = n.as_split();
          if (!s || !(lone(s->first) || lone(s->second))) return false;
          s->size = *loc.size;
          return true;
        });
      }
    }
  }
  if (loc.stack && copy.root) {
    // Node::stack_lone_panel, then the entry takes the remembered state.
    detail::walk_preorder(*copy.root, [&](Node& n) {
      // A panel put back as a lone tab group becomes a one-entry stack. `t` is dead after the
      // assignment and is not used again.
      const auto* t = n.as_tabs();
      if (t && t->panels.size() == 1 && t->panels.front() == panel)
        n.v = typename Node::Stack{{StackEntry{panel, true, std::nullopt}}};
      return false;
    });
    // If the panel joined a tab group instead, there is no entry, and the remembered state is
    // dropped.
    if (StackEntry* e = copy.root->find_entry(panel)) {
      e->open = loc.stack->first;
      e->height = loc.stack->second;
    }
  }
  // Adding a panel can exceed the depth, node or panel limits. That shows up here, while the
  // original layout is still unchanged.
  if (auto e = copy.validate()) return e;
  *this = std::move(copy);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Actions.

template <class P>
typename BasicLayout<P>::Result BasicLayout<P>::apply_unchecked(const Action& action) {
  using A = Action;
  // Shared by Move and by OpenAt for a panel that is already in the layout. The checks on the
  // anchor and on `before` come first, while the panel is still in its old group.
  auto move_like = [&](const P& panel, const P& anchor, const Placement& placement) -> Result {
    // Removing the panel would remove its own anchor, so there would be nowhere to put it back.
    if (panel == anchor) return DockError::UnsupportedPlacement;
    if (!contains(anchor)) return DockError::MissingDestination;
    if (const auto* tab = std::get_if<BasicTabPlacement<P>>(&placement); tab && tab->before) {
      // Placing a panel in front of itself changes nothing: with [A, X, B], anchor A and `before`
      // X, the list stays as it is. If the anchor is in another group, the request has no meaning
      // there.
      if (*tab->before == panel) {
        if (in_same_group(panel, anchor)) return std::nullopt;
        return DockError::UnsupportedPlacement;
      }
      if (!in_same_group(*tab->before, anchor)) return DockError::MissingDestination;
    }
    // Pruning does not lose the anchor, since its group is not empty, but it may move it to
    // another node. insert_at therefore searches for it afresh.
    auto item = remove_panel(panel);
    if (!item) return DockError::MissingSource;
    // This can still fail, for instance for a side zone on a floating anchor, and by then the
    // panel is gone. Callers therefore run this function on a copy and discard it on error.
    return insert_at(*item, anchor, placement);
  };
  auto first_floating = [&](const P& panel) -> Floating* {
    for (auto& f : floating)
      if (std::find(f.panels.begin(), f.panels.end(), panel) != f.panels.end()) return &f;
    return nullptr;
  };

  return std::visit(
      [&](const auto& a) -> Result {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, typename A::Move>) {
          return move_like(a.panel, a.anchor, a.placement);
        } else if constexpr (std::is_same_v<T, typename A::Float>) {
          // The rectangle is checked before the panel is taken out. The panel then gets a floating
          // group of its own, even if it was already floating with others.
          if (!valid_window_rect(a.rect)) return DockError::BadGeometry;
          if (!remove_panel(a.panel)) return DockError::MissingSource;
          floating.push_back(Floating{{a.panel}, 0, a.rect});
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, typename A::Close>) {
          if (!remove_panel(a.panel)) return DockError::MissingSource;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, typename A::Activate>) {
          if (root && root->activate(a.panel)) return std::nullopt;
          if (Floating* f = first_floating(a.panel)) {
            f->active = std::size_t(std::find(f->panels.begin(), f->panels.end(), a.panel) - f->panels.begin());
            return std::nullopt;
          }
          return DockError::MissingSource;
        } else if constexpr (std::is_same_v<T, typename A::Open>) {
          // Opening a panel that is already present only activates it where it is, and the anchor
          // is ignored.
          if (contains(a.panel)) return apply_unchecked(typename A::Activate{a.panel});
          if (!a.anchor) {
            // Without an anchor there is no rule for choosing a group, so this works only while
            // the tree is empty.
            if (root) return DockError::MissingDestination;
            root = Node(typename Node::Tabs{{a.panel}, 0});
            return std::nullopt;
          }
          if (Floating* f = first_floating(*a.anchor)) {
            f->panels.push_back(a.panel);
            f->active = f->panels.size() - 1;
            return std::nullopt;
          }
          if (!root || !detail::find_group(*root, *a.anchor)) return DockError::MissingDestination;
          // An empty tab placement means the end of the anchor's group. A tab group then shows the
          // new panel, and a stack gets it as an open entry.
          return insert_at(StackEntry{a.panel, true, std::nullopt}, *a.anchor, BasicTabPlacement<P>{});
        } else if constexpr (std::is_same_v<T, typename A::OpenAt>) {
          if (contains(a.panel)) return move_like(a.panel, a.anchor, a.placement);
          // insert_in_list would quietly append if `before` were not in the anchor's group, so
          // that case is reported here.
          if (const auto* tab = std::get_if<BasicTabPlacement<P>>(&a.placement); tab && tab->before)
            if (!in_same_group(*tab->before, a.anchor)) return DockError::MissingDestination;
          return insert_at(StackEntry{a.panel, true, std::nullopt}, a.anchor, a.placement);
        } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
          if (!valid_window_rect(a.rect)) return DockError::BadGeometry;
          Floating* f = first_floating(a.panel);
          if (!f) return DockError::MissingSource;
          // The whole floating group moves, along with the other panels in it.
          f->rect = a.rect;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, typename A::ResizeSplit>) {
          // A path of this length would end below the deepest level that validate accepts.
          if (a.path.size() >= kMaxTreeDepth) return DockError::LayoutTooLarge;
          if (!a.size.valid()) return DockError::BadGeometry;
          if (!root) return DockError::MissingDestination;
          Node* n = &*root;
          // true takes the second child and false the first, so {false, true} leads to the second
          // child of the root's first child. An empty path names the root. The path must end on a
          // split, not on a group.
          for (bool second : a.path) {
            auto* s = n->as_split();
            if (!s) return DockError::MissingDestination;
            n = second ? s->second.get() : s->first.get();
            if (!n) return DockError::MissingDestination;
          }
          auto* s = n->as_split();
          if (!s) return DockError::MissingDestination;
          s->size = a.size;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, typename A::SetStackOpen>) {
          if (!root) return DockError::MissingSource;
          // find_entry looks only at stacks in the tree, so a panel in a tab group or a floating
          // window gives MissingSource.
          StackEntry* e = root->find_entry(a.panel);
          if (!e) return DockError::MissingSource;
          e->open = a.open;
          return std::nullopt;
        } else {
          // This branch takes the action type not named above. An empty height is accepted and
          // clears the stored one.
          if (a.height && !valid_height(*a.height)) return DockError::BadGeometry;
          if (!root) return DockError::MissingSource;
          StackEntry* e = root->find_entry(a.panel);
          if (!e) return DockError::MissingSource;
          e->height = a.height;
          return std::nullopt;
        }
      },
      action.v);
}

template <class P>
template <class PolicyFn>
typename BasicLayout<P>::Result BasicLayout<P>::apply_with_policy(const Action& action, PolicyFn&& policy) {
  using A = Action;
  if (auto e = validate()) return e;
  bool allowed = std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        auto shares_anchor = [&](const P& anchor, const Placement& placement) {
          const auto* side = std::get_if<SplitPlacement>(&placement);
          // A side drop gives the panel a group of its own, so the anchor's consent to sharing
          // matters only when the panel joins the anchor's group.
          if (side && side->zone != Zone::Center) return true;
          return PanelPolicy(policy(anchor)).can_share_tabs;
        };
        if constexpr (std::is_same_v<T, typename A::Move> || std::is_same_v<T, typename A::OpenAt>) {
          // can_move is asked of OpenAt as well, even for a panel that is not yet in the layout.
          return PanelPolicy(policy(a.panel)).can_move && shares_anchor(a.anchor, a.placement);
        } else if constexpr (std::is_same_v<T, typename A::Float>) {
          PanelPolicy p = policy(a.panel);
          return p.can_float && p.can_move;
        } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
          return PanelPolicy(policy(a.panel)).can_move;
        } else if constexpr (std::is_same_v<T, typename A::Close>) {
          return PanelPolicy(policy(a.panel)).can_close;
        } else if constexpr (std::is_same_v<T, typename A::Open>) {
          // The anchor's policy is asked even if the panel is already open and would merely be
          // activated.
          return !a.anchor || PanelPolicy(policy(*a.anchor)).can_share_tabs;
        } else {
          // Activating a panel, resizing a split and changing a stack entry need no permission.
          return true;
        }
      },
      action.v);
  if (!allowed) return DockError::NotAllowed;
  BasicLayout copy = *this;
  // An error discards the copy, including a panel removed but not inserted again. The second
  // validation catches limits that the action itself does not check, such as tree depth after a
  // side drop.
  if (auto e = copy.apply_unchecked(action)) return e;
  if (auto e = copy.validate()) return e;
  *this = std::move(copy);
  return std::nullopt;
}

template <class P>
typename BasicLayout<P>::Result BasicLayout<P>::apply(const Action& action) {
  // The policy comes from the panel type; callers with other rules pass their own function to
  // apply_with_policy.
  return apply_with_policy(action, [](const P& p) { return detail::policy_for(p); });
}

}  // namespace docking
