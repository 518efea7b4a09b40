// The JSON forms of workspaces and dock actions: documents read to values or
// refused with the reader's exact text, values written in the stored form.

#include "model/json.hpp"
#include "model/json_record.hpp"
#include "model/json_stream.hpp"
#include "ui/docking/dock.hpp"
#include "ui/docking/dock_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace docking_json_test {

using namespace docking;
namespace mj = dravelin::model::json;

// Reads the text into a value through mj::parse. A document that does not parse marks the test as
// failed but does not stop it: the caller goes on with a null value, so a broken test document
// also shows up as a reader error about null.
nlohmann::json parse(const std::string& text) {
  auto v = mj::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

// Returns the reader's refusal text, or the marker "(read)" when the document was accepted. A row
// that expects a refusal then fails with a plain string mismatch, and error() is not asked of a
// result that holds a value.
std::string read_error(const std::string& text) {
  auto ws = Workspace::deserialize(parse(text));
  return ws ? std::string("(read)") : ws.error();
}

// Works as read_error does, for a single action. Unparsable text arrives here as null and gives
// "invalid type: null, expected string or map", which some rows expect for other reasons; the
// failure recorded in parse is what tells the two apart.
std::string action_error(const std::string& text) {
  auto a = Action::deserialize(parse(text));
  return a ? std::string("(read)") : a.error();
}

// Writes through the stream writer and not through to_value, so keys come out in the order
// serialize emits them. The compact style keeps whitespace out of the strings the tests compare.
std::string written(const Workspace& ws) {
  mj::TextWriter w(mj::Style::Compact);
  ws.serialize(w);
  return w.take();
}

// The list of floating windows is spelled out because a layout object without it is refused with
// "missing field `floating`".
const char* const kEmptyLayout = R"({"root": null, "floating": []})";

// Splices the node text unquoted into an otherwise acceptable document, so the fault a row sees
// comes from the node. The argument must be JSON itself: a bare variant name needs its own quotes,
// as in R"("Tabs")".
std::string with_root(const std::string& node) { return R"({"layout": {"root": )" + node + R"(, "floating": []}})"; }

// The messages are compared whole, backquotes and numbers included, so changing a word in the
// reader breaks rows here. Several rows leave out required members as well as giving a bad one:
// {"Split": {"size": "Ratio"}} has no axis or children, yet the fault in size is what must be
// reported, because missing fields are looked for after the present ones are read.
TEST(DockingJson, WorkspaceDocumentsRefusedWithTheReadersText) {
  // Arrays of the wrong length have two wordings. Too short names the full length: a rect of 3
  // gives "invalid length 3, expected an array of length 4". Too long does not: a rect of 5 gives
  // "invalid length 5, expected fewer elements in array". The Location rows with 4 and 7 elements
  // follow the same split.
  const std::pair<std::string, std::string> table[] = {
      {"null", "invalid type: null, expected struct Workspace"},
      {"7", "invalid type: integer `7`, expected struct Workspace"},
      {R"({"layout": null})", "invalid type: null, expected struct Layout"},
      {R"({"layout": {"root": null}})", "missing field `floating`"},
      {R"({"layout": [null]})", "invalid length 1, expected struct Layout with 2 elements"},
      {R"({"layout": {"root": null, "floating": null}})", "invalid type: null, expected a sequence"},
      {with_root(R"("Tabs")"), "invalid type: unit variant, expected struct variant"},
      {with_root(R"("tabs")"), "unknown variant `tabs`, expected one of `Split`, `Tabs`, `Stack`"},
      {with_root(R"({})"), "invalid value: map, expected map with a single key"},
      {with_root(R"({"Tabs": {"panels": []}, "Stack": {"entries": []}})"),
       "invalid value: map, expected map with a single key"},
      {with_root(R"({"Tabs": null})"), "invalid type: null, expected struct variant"},
      {with_root(R"({"Tabs": [["canvas"], 0]})"), "invalid type: sequence, expected struct variant"},
      {with_root(R"({"Tabs": {"panels": ["canvas"], "active": 1.0}})"),
       "invalid type: floating point `1.0`, expected usize"},
      {with_root(R"({"Tabs": {"panels": ["canvas"], "active": -1}})"), "invalid value: integer `-1`, expected usize"},
      {with_root(R"({"Tabs": {"panels": ["Canvas"], "active": 0}})"),
       "unknown variant `Canvas`, expected one of `canvas`, `tracks`, `clips`, `midi`, `memory`, `history`"},
      {with_root(R"({"Tabs": {"panels": [{"canvas": 1}], "active": 0}})"), "invalid type: integer `1`, expected unit"},
      {with_root(R"({"Tabs": {"panels": [null], "active": 0}})"), "invalid type: null, expected string or map"},
      {with_root(R"({"Tabs": {"active": 0}})"), "missing field `panels`"},
      {with_root(
           R"({"Split": {"axis": "Horizontal", "size": {"Ratio": 0.5}, "first": {"Tabs": {"panels": [], "active": 0}}}})"),
       "missing field `second`"},
      {with_root(R"({"Split": {"axis": "horizontal"}})"),
       "unknown variant `horizontal`, expected `Horizontal` or `Vertical`"},
      {with_root(R"({"Split": {"size": "Ratio"}})"), "invalid type: unit variant, expected newtype variant"},
      {with_root(R"({"Split": {"size": {"Share": 1}}})"),
       "unknown variant `Share`, expected one of `Ratio`, `FixedFirst`, `FixedSecond`"},
      {with_root(R"({"Split": {"size": {"Ratio": null}}})"), "invalid type: null, expected f32"},
      {with_root(R"({"Split": {"first": null}})"), "invalid type: null, expected string or map"},
      {with_root(R"({"Stack": {"entries": [["midi", true]]}})"),
       "invalid length 2, expected struct StackEntry with 3 elements"},
      {with_root(R"({"Stack": {"entries": [{"panel": "midi", "open": 1}]}})"),
       "invalid type: integer `1`, expected a boolean"},
      {with_root(R"({"Stack": {"entries": [{"panel": "midi", "open": true, "height": "200"}]}})"),
       "invalid type: string \"200\", expected f32"},
      {R"({"layout": {"root": null, "floating": [{"panels": ["memory"], "active": 0, "rect": [1, 2, 3]}]}})",
       "invalid length 3, expected an array of length 4"},
      {R"({"layout": {"root": null, "floating": [{"panels": ["memory"], "active": 0, "rect": [1, 2, 3, 4, 5]}]}})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"layout": {"root": null, "floating": [{"panels": ["memory"], "active": 0, "rect": [1, 2, 3, null]}]}})",
       "invalid type: null, expected f32"},
      {R"({"layout": {"root": null, "floating": [{"panels": ["memory"], "active": 0, "rect": 4}]}})",
       "invalid type: integer `4`, expected an array of length 4"},
      {R"({"layout": {"root": null, "floating": [[["memory"], 0]]}})",
       "invalid length 2, expected struct Floating with 3 elements"},
      {R"({"hidden": 1})", "invalid type: integer `1`, expected a sequence"},
      {R"({"hidden": [{"clips": null}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"hidden": [["clips"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"hidden": [["clips", {"placement": {"Tab": {}}}, 3]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"hidden": [["clips", {}]]})", "missing field `placement`"},
      {R"({"hidden": [["clips", {"anchor": 5}]]})", "invalid type: integer `5`, expected string or map"},
      {R"({"hidden": [["clips", {"placement": {"Tab": null}}]]})", "invalid type: null, expected struct variant"},
      {R"({"hidden": [["clips", {"placement": "Left"}]]})", "unknown variant `Left`, expected `Tab` or `Split`"},
      {R"({"hidden": [["clips", {"placement": "Split"}]]})", "invalid type: unit variant, expected newtype variant"},
      {R"({"hidden": [["clips", {"placement": {"Tab": {}}, "sibling": null}]]})",
       "invalid type: null, expected a sequence"},
      {R"({"hidden": [["clips", {"placement": {"Tab": {}}, "stack": true}]]})",
       "invalid type: boolean `true`, expected a tuple of size 2"},
      {R"({"hidden": [["clips", {"placement": {"Tab": {}}, "stack": [true]}]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"hidden": [["clips", [null, null, {"Tab": {}}, null]]]})",
       "invalid length 4, expected struct Location with 6 elements"},
      {R"({"hidden": [["clips", [null, null, {"Tab": {}}, null, null, [], 1]]]})",
       "invalid length 7, expected fewer elements in array"},
  };
  // EXPECT and not ASSERT, so one wrong message does not hide the rows after it; the document is
  // printed to identify the row.
  for (const auto& [doc, message] : table) EXPECT_EQ(read_error(doc), message) << doc;
}

TEST(DockingJson, MissingPartsComeFromTheEditDefault) {
  const Workspace def = default_workspace();
  // An empty object and an empty array both stand for the whole default. Keys are matched by exact
  // case, so "Layout" and "Hidden" count as unknown keys and their value 5 is not looked at; under
  // the lower-case names it would be refused.
  for (const char* doc : {"{}", "[]", R"({"Layout": 5, "Hidden": 5})"}) {
    auto ws = Workspace::deserialize(parse(doc));
    // The streamed text is evaluated only when the assertion fails, so ws.error() is not called on
    // a successful read.
    ASSERT_TRUE(ws) << doc << ": " << ws.error();
    EXPECT_EQ(*ws, def) << doc;
  }
  // Only "hidden": the default layout; only "layout": an empty hidden list.
  auto hidden_only = Workspace::deserialize(parse(R"({"hidden": []})"));
  // The assertion has to come before the dereference below, since a refused document leaves no
  // workspace to look at.
  ASSERT_TRUE(hidden_only);
  EXPECT_EQ(hidden_only->layout, def.layout);
  auto layout_only = Workspace::deserialize(parse(std::string(R"({"layout": )") + kEmptyLayout + "}"));
  ASSERT_TRUE(layout_only);
  EXPECT_FALSE(layout_only->layout.root);
  EXPECT_TRUE(layout_only->layout.floating.empty());
  // With "layout" present and "hidden" absent the hidden list is empty, and is not filled from the
  // default. The array form further down differs: there the missing second element takes the
  // default's list.
  EXPECT_TRUE(layout_only->hidden.empty());
  // The array form may stop early, taking the rest from the default.
  auto short_array = Workspace::deserialize(parse(std::string("[") + kEmptyLayout + "]"));
  ASSERT_TRUE(short_array);
  EXPECT_FALSE(short_array->layout.root);
  // One array element supplies the layout, so the hidden list is what the early end leaves to the
  // default.
  EXPECT_EQ(short_array->hidden, def.hidden);
}

TEST(DockingJson, ReadsTheAcceptedForms) {
  // A Location holding only a Tab placement: every optional part absent.
  auto ws = Workspace::deserialize(parse(R"({"hidden": [["clips", {"placement": {"Tab": {}}}]]})"));
  ASSERT_TRUE(ws) << ws.error();
  // Guards the indexing below, which has no bounds check of its own.
  ASSERT_EQ(ws->hidden.size(), 1u);
  EXPECT_EQ(ws->hidden[0].first, Panel::clips);
  // An empty "Tab" object has no "before" panel, and the result must equal a default-constructed
  // Location. This ties the struct's own defaults to what the reader does with absent keys.
  EXPECT_EQ(ws->hidden[0].second, Location{});

  // Unknown keys are passed over; a panel as a single-key object with null;
  // integers as floats; a repeated key keeps its last value.
  auto tabs = Workspace::deserialize(
      parse(with_root(R"({"Tabs": {"panels": [{"canvas": null}, "tracks"], "active": 1, "active": 0, "zzz": [1]}})")));
  ASSERT_TRUE(tabs) << tabs.error();
  // The text goes through a value first, and an object there holds one entry per key, so "active"
  // is 1 and then 0 before the reader sees it. Reading straight from text has no such step and
  // treats a repeated key differently, as a later test shows.
  EXPECT_EQ(*tabs->layout.root, Node::tabs({Panel::canvas, Panel::tracks}, 0));

  // The two entries use the two accepted shapes, an object and a three-element array. The integer
  // 240 becomes 240.0f, and null for the height means no height.
  auto stack = Workspace::deserialize(parse(with_root(
      R"({"Stack": {"entries": [{"panel": "midi", "open": false, "height": 240}, ["memory", true, null]]}})")));
  ASSERT_TRUE(stack) << stack.error();
  EXPECT_EQ(*stack->layout.root, Node::stack({{Panel::midi, false, 240.0f}, {Panel::memory, true, std::nullopt}}));

  // A Location array of five elements has an empty sibling list; "stack"
  // and "floating" pairs read.
  auto arr = Workspace::deserialize(parse(
      R"({"hidden": [["midi", [[1, 2, 3, 4], "tracks", {"Split": "Bottom"}, {"FixedSecond": 346}, [false, null]]]]})"));
  ASSERT_TRUE(arr) << arr.error();
  // Built member by member to follow the array positions: floating, anchor, placement, size,
  // stack. The sixth, sibling, is left as constructed, which is the empty list expected when the
  // array stops after five.
  Location want;
  want.floating = WindowRect{1, 2, 3, 4};
  want.anchor = Panel::tracks;
  want.placement = SplitPlacement{Zone::Bottom};
  want.size = SplitSize::fixed_second(346);
  want.stack = Location::StackState{false, std::nullopt};
  // at() throws on an empty list, so a lost entry is reported as a test failure instead of reading
  // out of bounds.
  EXPECT_EQ(arr->hidden.at(0).second, want);

  // A magnitude beyond f32 becomes infinite (the checks refuse it later).
  auto huge = Workspace::deserialize(parse(with_root(
      R"({"Split": {"axis": "Vertical", "size": {"Ratio": 1e39}, "first": {"Tabs": {"panels": [], "active": 0}}, "second": {"Tabs": {"panels": [], "active": 0}}}})")));
  ASSERT_TRUE(huge) << huge.error();
  // The largest finite float is about 3.4e38, so 1e39 does not fit and narrows to infinity. The
  // read itself must still succeed.
  EXPECT_TRUE(std::isinf(huge->layout.root->as_split()->size.value));
}

TEST(DockingJson, WritesEveryKeyInFieldOrderAndReadsItBack) {
  Workspace ws = default_mix_workspace();
  // Wraps the existing tree as the first child of a new vertical split, with a one-entry stack as
  // the second. The right-hand side is complete before root is assigned, so the old root is still
  // intact when it is read. The share 0.25 is exact in binary and is written back as 0.25.
  ws.layout.root = Node::split(SplitAxis::Vertical, SizeKind::Ratio, *ws.layout.root,
                               Node::stack({{Panel::history, false, 240.0f}}), 0.25f);
  // Needs at least two floating windows in the mix workspace. Removing the second leaves the
  // memory window, the one in the expected text.
  ws.layout.floating.erase(ws.layout.floating.begin() + 1);
  // Pins the stored form: "layout" before "hidden", members in field order, absent optional parts
  // written as null and not dropped, and whole floats keeping their ".0", as in 168.0. The
  // adjacent literals join into one string without separators.
  EXPECT_EQ(
      written(ws),
      R"({"layout":{"root":{"Split":{"axis":"Vertical","size":{"Ratio":0.25},"first":{"Split":{"axis":"Horizontal","size":{"FixedFirst":168.0},)"
      R"("first":{"Tabs":{"panels":["tracks"],"active":0}},"second":{"Tabs":{"panels":["canvas"],"active":0}}}},)"
      R"("second":{"Stack":{"entries":[{"panel":"history","open":false,"height":240.0}]}}}},)"
      R"("floating":[{"panels":["memory"],"active":0,"rect":[160.0,120.0,480.0,280.0]}]},)"
      R"("hidden":[["clips",{"floating":null,"anchor":"canvas","placement":{"Split":"Right"},"size":{"FixedSecond":230.0},"stack":null,"sibling":["canvas"]}],)"
      R"(["midi",{"floating":null,"anchor":"tracks","placement":{"Split":"Bottom"},"size":{"FixedSecond":346.0},"stack":null,"sibling":["tracks","canvas"]}]]})");
  // Equality of the workspaces, not of the texts, is the round-trip rule: what serialize writes
  // must be readable without loss for finite numbers.
  auto back = Workspace::deserialize(parse(written(ws)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, ws);

  // The value form lists its keys sorted: "hidden" before "layout".
  nlohmann::json v = ws.to_value();
  // nlohmann::json keeps object keys in a sorted map by default, so the field order checked above
  // cannot survive in this form. Code that needs the stored order has to use serialize.
  EXPECT_EQ(v.begin().key(), "hidden");
  EXPECT_EQ(v["layout"]["floating"][0]["rect"][0], 160.0);
  // The reader looks members up by name, so the sorted order makes no difference to the result.
  auto from_value = Workspace::deserialize(v);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, ws);
}

TEST(DockingJson, NonFiniteNumbersAreWrittenAsNullAndDoNotReadBack) {
  Workspace ws = default_workspace();
  // Changes the width slot of the rect alone, so the other three numbers in the expected text show
  // that null replaces just the bad element.
  ws.layout.floating[0].rect[2] = std::numeric_limits<float>::infinity();
  std::string text = written(ws);
  EXPECT_NE(text.find(R"("rect":[160.0,120.0,null,280.0])"), std::string::npos) << text;
  // JSON has no infinity or NaN, and a rect element has no null form. A workspace holding such a
  // number can therefore be written but not loaded again, so values must be finite before they are
  // saved.
  EXPECT_EQ(read_error(text), "invalid type: null, expected f32");
  // The value form applies the same replacement as the text writer, so both routes agree on
  // non-finite numbers.
  EXPECT_TRUE(ws.to_value()["layout"]["floating"][0]["rect"][2].is_null());

  // A non-finite stack height reads back as none.
  Workspace st = default_workspace();
  st.layout.root = Node::stack({{Panel::canvas, true, std::numeric_limits<float>::quiet_NaN()}});
  auto back = Workspace::deserialize(parse(written(st)));
  ASSERT_TRUE(back);
  // Unlike a rect element, a height is optional and null already means none. The NaN is lost
  // without an error, and the read-back workspace differs from the one written.
  EXPECT_EQ(back->layout.root->as_stack()->entries[0].height, std::nullopt);
}

TEST(DockingJson, ReadsStraightFromTextToo) {
  Workspace ws = default_mix_workspace();
  // The pretty style puts whitespace between tokens, so this also checks that the text reader
  // skips it.
  mj::TextWriter w(mj::Style::Pretty);
  ws.serialize(w);
  auto back = mj::from_text<Workspace>(w.text());
  // The error on this route is an object with a message and a text() form, not the plain string
  // that Workspace::deserialize returns.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, ws);
  // Text keeps document order, so a repeated key inside a split is refused.
  auto twice = mj::from_text<Workspace>(
      with_root(R"({"Split": {"axis": "Vertical", "axis": "Vertical", "size": {"Ratio": 0.5}}})"));
  // The split also lacks both children, but the second "axis" is met first and ends the read. The
  // same document read through a value would have lost the repeat before the reader ran.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `axis`");
}

// These documents go through a value, whose keys come back sorted, so which of several faults is
// reported depends on key names and not on the order in the text. In the second document "layout"
// stands first and is wrong too, but its fault would have read "expected struct Layout".
TEST(DockingJson, FirstKeyInByteOrderDecides) {
  // A wrong "anchor" and no "placement": the anchor fault, not the missing key.
  EXPECT_EQ(read_error(R"({"hidden": [["clips", {"anchor": 1}]]})"),
            "invalid type: integer `1`, expected string or map");
  // "hidden" is read before "layout".
  EXPECT_EQ(read_error(R"({"layout": 1, "hidden": 1})"), "invalid type: integer `1`, expected a sequence");
}

// A chain of splits `levels` deep, each with a lone tab group beside it.
std::string deep_tree(std::size_t levels) {
  // The text before and after the innermost node is collected separately, so the nesting is built
  // by a loop. The count includes the innermost node: levels 1 gives the bare stack, and levels 3
  // gives split, split, stack.
  std::string open, close;
  for (std::size_t i = 1; i < levels; ++i) {
    // "second" is put before "first" so that the child still to be filled comes last. Each level
    // can then be closed by the same two braces, one for the split's body and one for its wrapper.
    open += R"({"Split": {"axis": "Vertical", "size": {"Ratio": 0.5}, "second": {"Tabs": {"panels": [)";
    // Only the outermost split's tab group names a panel; the others stay empty. However deep the
    // tree, canvas appears once and tracks, in the innermost stack, once.
    open += i == 1 ? R"("canvas")" : "";
    open += R"(], "active": 0}}, "first": )";
    close += "}}";
  }
  // The panel is written as {"tracks": null} instead of "tracks" because the object form nests one
  // level deeper, and the depth test needs the deepest document a tree of this height can give.
  return open + R"({"Stack": {"entries": [{"panel": {"tracks": null}, "open": true, "height": null}]}})" + close;
}

TEST(DockingJson, DeepTreesReadWithoutRecursionAndFitTheStatedDepth) {
  // A tree at the depth limit reads, and its document nests exactly as deep
  // as the bound that sizes the readers of enclosing documents.
  std::string doc = with_root(deep_tree(kMaxTreeDepth));
  auto deep = mj::parse(doc);
  // The parse is expected to fail, which is why the document is read with nlohmann's own parser
  // next. If the bound in mj::parse were raised past this depth, this line would fail first.
  ASSERT_FALSE(deep) << "the value reader's own bound is below the workspace bound";
  nlohmann::json v = nlohmann::json::parse(doc);
  std::size_t depth = 0;
  {
    // An explicit stack replaces recursion. It holds pointers into v, so v must not be changed
    // while the walk runs. The outermost object counts as depth 1.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> work{{&v, 1}};
    while (!work.empty()) {
      // The pair is copied out before pop_back destroys it; binding by reference here would leave
      // n and d dangling.
      auto [n, d] = work.back();
      work.pop_back();
      // Scalars and null add no depth, so only objects and arrays are counted.
      if (n->is_structured()) {
        depth = std::max(depth, d);
        for (const auto& c : *n) work.emplace_back(&c, d + 1);
      }
    }
  }
  // For a tree of L levels the count is 2L + 5: two for the document and layout objects, two for
  // each of the L - 1 splits, then five for the stack wrapper, its body, the entries array, the
  // entry and the panel object. With L = 1 that is 7. A new nesting layer in the stored form means
  // changing the constant too.
  EXPECT_EQ(depth, kWorkspaceJsonDepth);
  auto ws = Workspace::deserialize(v);
  ASSERT_TRUE(ws) << ws.error();
  // No value means no fault was found, so the depth limit is inclusive.
  EXPECT_EQ(validate_workspace(*ws), std::nullopt);
  // One level more reads (the reader checks form only) and fails the check.
  auto over = Workspace::deserialize(nlohmann::json::parse(with_root(deep_tree(kMaxTreeDepth + 1))));
  ASSERT_TRUE(over);
  EXPECT_EQ(validate_workspace(*over), "docking layout exceeds its size or depth limit");

  // A hostile tree far deeper than any call stack would take: read, copied,
  // compared, written and destroyed without recursion.
  const std::size_t hostile = 30000;  // deeper than a recursive walk could go
  Node n = Node::tabs({Panel::canvas});
  // Each round moves the tree so far into a new split as its first child. Copying it instead would
  // make the loop quadratic in the number of levels. The result is 30000 splits above one tab
  // group.
  for (std::size_t i = 0; i < hostile; ++i)
    n = Node::split(SplitAxis::Horizontal, SizeKind::Ratio, std::move(n), Node::tabs({}), 0.5f);
  Workspace big;
  big.layout.root = std::move(n);
  mj::TextWriter w(mj::Style::Compact);
  big.serialize(w);
  // Each split takes about 100 characters in compact form, so 60 per level is a loose lower bound
  // that still shows the whole chain was written and not cut short.
  EXPECT_GT(w.text().size(), hostile * 60);
  Workspace copy = big;
  EXPECT_EQ(copy, big);
  // The value form is used for the read-back because mj::parse already refuses text nested as deep
  // as the workspace limit.
  nlohmann::json value = big.to_value();
  auto read_back = Workspace::deserialize(value);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, big);
  // Reading does not enforce the limit, so code that takes in a workspace must run this check
  // itself before relying on its depth.
  EXPECT_EQ(validate_workspace(*read_back), "docking layout exceeds its size or depth limit");
}

TEST(DockingJson, ActionsRefusedWithTheReadersText) {
  // The variant list is shared by the rows with an unknown name. {"close": 5} shows that the name
  // is judged before the contents, since the 5 is not mentioned.
  const std::string ten =
      "one of `Move`, `Float`, `Close`, `Activate`, `Open`, `OpenAt`, `MoveFloating`, `ResizeSplit`, "
      "`SetStackOpen`, `ResizeStack`";
  // The Move row with both panel 1 and anchor 2 must report the 2, because "anchor" sorts before
  // "panel" in the value. A null anchor is refused for Move but is accepted for Open in the next
  // test, where the anchor is optional.
  const std::pair<std::string, std::string> table[] = {
      {R"("Close")", "invalid type: unit variant, expected struct variant"},
      {R"("close")", "unknown variant `close`, expected " + ten},
      {R"({"close": 5})", "unknown variant `close`, expected " + ten},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Close": {"panel": "tracks"}, "Open": {"panel": "clips"}})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"({"Close": []})", "invalid type: sequence, expected struct variant"},
      {R"({"Close": null})", "invalid type: null, expected struct variant"},
      {R"({"Close": {}})", "missing field `panel`"},
      {R"({"Move": {"placement": {"Split": "Left"}}})", "missing field `panel`"},
      {R"({"Move": {"panel": 1, "anchor": 2, "placement": {"Split": "Left"}}})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"Move": {"panel": "clips", "anchor": null, "placement": {"Split": "Left"}}})",
       "invalid type: null, expected string or map"},
      {R"({"Float": {"panel": "memory", "rect": [1, 2, 3]}})", "invalid length 3, expected an array of length 4"},
      {R"({"Float": {"panel": "memory", "rect": [1, 2, 3, 4, 5]}})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"Float": {"panel": "memory", "rect": [1, 2, "3", 4]}})", "invalid type: string \"3\", expected f32"},
      {R"({"ResizeSplit": {"path": [true, 0], "size": {"Ratio": 0.5}}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"ResizeSplit": {"path": {}, "size": {"Ratio": 0.5}}})", "invalid type: map, expected a sequence"},
      {R"({"ResizeSplit": {"path": []}})", "missing field `size`"},
      {R"({"ResizeStack": {"panel": "midi", "height": "200"}})", "invalid type: string \"200\", expected f32"},
      {R"({"SetStackOpen": {"panel": "midi", "open": 1}})", "invalid type: integer `1`, expected a boolean"},
  };
  // The document is printed because several rows share the same message and could not be told
  // apart by it.
  for (const auto& [doc, message] : table) EXPECT_EQ(action_error(doc), message) << doc;
}

TEST(DockingJson, ActionsReadAndWriteBack) {
  // The second row gives Close a "rect", which is a member of other actions but not of this one,
  // so it is passed over whatever its type. For optional members an absent key and an explicit
  // null must give the same action, as the Open and ResizeStack pairs show.
  const std::pair<std::string, Action> table[] = {
      {R"({"Close": {"panel": "tracks"}})", Action::Close{Panel::tracks}},
      {R"({"Close": {"panel": "tracks", "rect": 7, "zzz": null}})", Action::Close{Panel::tracks}},
      {R"({"Open": {"panel": "clips", "anchor": null}})", Action::Open{Panel::clips, std::nullopt}},
      {R"({"Open": {"panel": "clips"}})", Action::Open{Panel::clips, std::nullopt}},
      {R"({"Float": {"panel": "memory", "rect": [10, 20.5, 300, 2e2]}})",
       Action::Float{Panel::memory, {10, 20.5f, 300, 200}}},
      {R"({"ResizeSplit": {"path": [], "size": {"Ratio": 0.5}}})", Action::ResizeSplit{{}, SplitSize::ratio(0.5f)}},
      {R"({"ResizeStack": {"panel": "midi"}})", Action::ResizeStack{Panel::midi, std::nullopt}},
      {R"({"ResizeStack": {"panel": "midi", "height": null}})", Action::ResizeStack{Panel::midi, std::nullopt}},
      {R"({"Move": {"panel": "clips", "anchor": "tracks", "placement": {"Split": "Bottom"}}})",
       Action::Move{Panel::clips, Panel::tracks, SplitPlacement{Zone::Bottom}}},
  };
  for (const auto& [doc, want] : table) {
    auto a = Action::deserialize(parse(doc));
    // ASSERT leaves the whole test on the first refusal, so later rows and the write checks below
    // do not run.
    ASSERT_TRUE(a) << doc << ": " << a.error();
    EXPECT_EQ(*a, want) << doc;
  }

  // The written form holds every member; each reads back unchanged.
  const std::pair<Action, std::string> writes[] = {
      {Action::Move{Panel::clips, Panel::tracks, SplitPlacement{Zone::Bottom}},
       R"({"Move":{"anchor":"tracks","panel":"clips","placement":{"Split":"Bottom"}}})"},
      {Action::Open{Panel::history, std::nullopt}, R"({"Open":{"anchor":null,"panel":"history"}})"},
      {Action::ResizeSplit{{true, false}, SplitSize::fixed_first(168)},
       R"({"ResizeSplit":{"path":[true,false],"size":{"FixedFirst":168.0}}})"},
      {Action::ResizeStack{Panel::midi, std::nullopt}, R"({"ResizeStack":{"height":null,"panel":"midi"}})"},
      {Action::OpenAt{Panel::memory, Panel::canvas, TabPlacement{Panel::clips}},
       R"({"OpenAt":{"anchor":"canvas","panel":"memory","placement":{"Tab":{"before":"clips"}}}})"},
      {Action::Float{Panel::memory, {1, 2, 3, 4}}, R"({"Float":{"panel":"memory","rect":[1.0,2.0,3.0,4.0]}})"},
      {Action::MoveFloating{Panel::memory, {1, 2, 3, 4}},
       R"({"MoveFloating":{"panel":"memory","rect":[1.0,2.0,3.0,4.0]}})"},
      {Action::SetStackOpen{Panel::midi, true}, R"({"SetStackOpen":{"open":true,"panel":"midi"}})"},
      {Action::Activate{Panel::clips}, R"({"Activate":{"panel":"clips"}})"},
      {Action::Close{Panel::clips}, R"({"Close":{"panel":"clips"}})"},
  };
  for (const auto& [action, text] : writes) {
    auto v = action.to_value();
    // to_value can come back without a value, so the result is checked before it is used.
    ASSERT_TRUE(v);
    // Actions are written by way of a value, so their members come out sorted: "anchor" stands
    // before "panel" in Move and "height" before "panel" in ResizeStack, unlike the field order a
    // workspace keeps.
    EXPECT_EQ(mj::write(*v, mj::Style::Compact), text);
    auto back = Action::deserialize(*v);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, action);
  }

  // Non-finite numbers: a height reads back as none, a rect refuses.
  auto h = Action(Action::ResizeStack{Panel::midi, std::numeric_limits<float>::infinity()}).to_value();
  ASSERT_TRUE(h);
  auto hb = Action::deserialize(*h);
  ASSERT_TRUE(hb);
  // Infinity becomes null in to_value, and null is a valid height meaning none, so the request
  // changes from a set height to no height.
  EXPECT_EQ(*hb, Action(Action::ResizeStack{Panel::midi, std::nullopt}));
  auto r = Action(Action::Float{Panel::memory, {1, 2, std::numeric_limits<float>::quiet_NaN(), 4}}).to_value();
  ASSERT_TRUE(r);
  // The same null inside a rect has no meaning to fall back on, so the action is refused instead
  // of being read with a made-up number.
  EXPECT_EQ(Action::deserialize(*r).error(), "invalid type: null, expected f32");
}

}  // namespace docking_json_test
