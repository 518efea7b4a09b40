// The JSON forms of the dock types: one description per record drives both
// reading and writing. A tree node is read and written by hand with an
// explicit stack, so that the depth of a document never becomes the depth
// of the call stack.

#include "ui/docking/dock_json.hpp"

#include "model/json_record.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace dravelin::model::json {

// An explicit specialization must be declared before any use that would instantiate the primary
// template, so the declaration stands here and the bodies follow the record descriptions.
template <>
struct Codec<docking::SplitSize> {
  static Status read(Reader& r, docking::SplitSize& out);
  static void write(Sink& s, const docking::SplitSize& v);
};

template <>
struct Codec<docking::Node> {
  static Status read(Reader& r, docking::Node& out);
  static void write(Sink& s, const docking::Node& v);
};

// A split's path: a list of booleans.
struct PathCodec {
  // Clears `out` first, then appends one step per element, so [true, false] yields two steps and
  // [] an empty path. After a failure `out` holds the steps read so far.
  static Status read(Reader& r, std::vector<bool>& out) {
    if (auto s = open_array(r, expect::kSequence); !s) return s;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      // Elements of std::vector<bool> are proxies that cannot bind to a bool reference, so each
      // value is read into a local and then appended.
      bool b = false;
      if (auto s = Codec<bool>::read(r, b); !s) return s;
      out.push_back(b);
    }
  }
  static void write(Sink& s, const std::vector<bool>& v) {
    s.begin_array();
    for (bool b : v) s.boolean(b);
    s.end_array();
  }
};

}  // namespace dravelin::model::json

namespace docking {

namespace json = dravelin::model::json;

// The position of a name stands for the enumerator's value, so a change to the order of Panel must
// be made here too.
constexpr std::array<std::string_view, 6> kPanelNames{"canvas", "tracks", "clips", "midi", "memory", "history"};
constexpr std::array<std::string_view, 5> kZoneNames{"Center", "Left", "Right", "Top", "Bottom"};
constexpr std::array<std::string_view, 2> kAxisNames{"Horizontal", "Vertical"};
// Codec<SplitSize> casts the index in this array to SizeKind when reading and uses the kind as the
// index when writing, so both orders must agree.
constexpr std::array<std::string_view, 3> kSizeNames{"Ratio", "FixedFirst", "FixedSecond"};
// Codec<Node>::read branches on these positions: 0 is a split, 1 is tabs and the remaining one is
// a stack.
constexpr std::array<std::string_view, 3> kNodeNames{"Split", "Tabs", "Stack"};
// The positions are used as field numbers in Codec<Node>::read and in Frame::seen. They also set
// which missing field is reported first.
constexpr std::array<std::string_view, 4> kSplitFields{"axis", "size", "first", "second"};

constexpr auto json_enum(json::tag_t<Panel>) { return json::unit_enum<Panel>(kPanelNames); }
constexpr auto json_enum(json::tag_t<Zone>) { return json::unit_enum<Zone>(kZoneNames); }
constexpr auto json_enum(json::tag_t<SplitAxis>) { return json::unit_enum<SplitAxis>(kAxisNames); }

constexpr auto json_record(json::tag_t<TabPlacement>) {
  return json::record<TabPlacement>("Placement::Tab", json::field<&TabPlacement::before>("before"));
}
// The descriptions are matched to the alternatives of Placement by position. A tab is an object
// with a "before" field, while a split wraps its zone directly, as in {"Split": "Left"}.
constexpr auto json_enum(json::tag_t<Placement>) {
  return json::variant_enum<Placement>(json::struct_variant("Tab"), json::newtype<&SplitPlacement::zone>("Split"));
}

constexpr auto json_record(json::tag_t<StackEntry>) {
  return json::record<StackEntry>("StackEntry", json::field<&StackEntry::panel>("panel"),
                                  json::field<&StackEntry::open>("open"), json::field<&StackEntry::height>("height"));
}
constexpr auto json_record(json::tag_t<Tabs>) {
  return json::record<Tabs>("Node::Tabs", json::field<&Tabs::panels>("panels"),
                            json::field<&Tabs::active, json::Usize>("active"));
}
constexpr auto json_record(json::tag_t<Stack>) {
  return json::record<Stack>("Node::Stack", json::field<&Stack::entries>("entries"));
}
constexpr auto json_record(json::tag_t<Floating>) {
  return json::record<Floating>("Floating", json::field<&Floating::panels>("panels"),
                                json::field<&Floating::active, json::Usize>("active"),
                                json::field<&Floating::rect>("rect"));
}
// `sibling` is the one field here with a fallback, so a location stored without it can still be
// read.
constexpr auto json_record(json::tag_t<Location>) {
  return json::record<Location>(
      "Location", json::field<&Location::floating>("floating"), json::field<&Location::anchor>("anchor"),
      json::field<&Location::placement>("placement"), json::field<&Location::size>("size"),
      json::field<&Location::stack>("stack"), json::field<&Location::sibling>("sibling", json::or_default));
}
constexpr auto json_record(json::tag_t<Layout>) {
  return json::record<Layout>("Layout", json::field<&Layout::root>("root"), json::field<&Layout::floating>("floating"));
}

// The fallback is given as a function address, so the default is built when it is called. Each of
// the two helpers builds a whole default workspace and keeps one part.
Layout default_layout_part() { return default_workspace().layout; }
std::vector<std::pair<Panel, Location>> default_hidden_part() { return default_workspace().hidden; }

// Each field falls back on its own, so a document with only "layout" gets the hidden list of the
// default workspace.
constexpr auto json_record(json::tag_t<Workspace>) {
  return json::record<Workspace>("Workspace",
                                 json::field<&Workspace::layout>("layout", json::or_else(&default_layout_part)),
                                 json::field<&Workspace::hidden>("hidden", json::or_else(&default_hidden_part)));
}

// Actions: each variant's members, in member order.
using A = Action;
// The serialized key is "anchor", while the flat form in build_change calls the same panel
// "target".
constexpr auto json_record(json::tag_t<A::Move>) {
  return json::record<A::Move>("Move", json::field<&A::Move::panel>("panel"), json::field<&A::Move::anchor>("anchor"),
                               json::field<&A::Move::placement>("placement"));
}
constexpr auto json_record(json::tag_t<A::Float>) {
  return json::record<A::Float>("Float", json::field<&A::Float::panel>("panel"), json::field<&A::Float::rect>("rect"));
}
constexpr auto json_record(json::tag_t<A::Close>) {
  return json::record<A::Close>("Close", json::field<&A::Close::panel>("panel"));
}
constexpr auto json_record(json::tag_t<A::Activate>) {
  return json::record<A::Activate>("Activate", json::field<&A::Activate::panel>("panel"));
}
constexpr auto json_record(json::tag_t<A::Open>) {
  return json::record<A::Open>("Open", json::field<&A::Open::panel>("panel"), json::field<&A::Open::anchor>("anchor"));
}
constexpr auto json_record(json::tag_t<A::OpenAt>) {
  return json::record<A::OpenAt>("OpenAt", json::field<&A::OpenAt::panel>("panel"),
                                 json::field<&A::OpenAt::anchor>("anchor"),
                                 json::field<&A::OpenAt::placement>("placement"));
}
constexpr auto json_record(json::tag_t<A::MoveFloating>) {
  return json::record<A::MoveFloating>("MoveFloating", json::field<&A::MoveFloating::panel>("panel"),
                                       json::field<&A::MoveFloating::rect>("rect"));
}
// The path names its codec explicitly. read_split_path uses the same one, so both forms of the
// command accept the same path.
constexpr auto json_record(json::tag_t<A::ResizeSplit>) {
  return json::record<A::ResizeSplit>("ResizeSplit", json::field<&A::ResizeSplit::path, json::PathCodec>("path"),
                                      json::field<&A::ResizeSplit::size>("size"));
}
constexpr auto json_record(json::tag_t<A::SetStackOpen>) {
  return json::record<A::SetStackOpen>("SetStackOpen", json::field<&A::SetStackOpen::panel>("panel"),
                                       json::field<&A::SetStackOpen::open>("open"));
}
constexpr auto json_record(json::tag_t<A::ResizeStack>) {
  return json::record<A::ResizeStack>("ResizeStack", json::field<&A::ResizeStack::panel>("panel"),
                                      json::field<&A::ResizeStack::height>("height"));
}
// Apart from the names nothing ties an entry to its type, so the entries must stay in the order of
// the alternatives in A::Variant.
constexpr auto json_enum(json::tag_t<A::Variant>) {
  using namespace json;
  return variant_enum<A::Variant>(struct_variant("Move"), struct_variant("Float"), struct_variant("Close"),
                                  struct_variant("Activate"), struct_variant("Open"), struct_variant("OpenAt"),
                                  struct_variant("MoveFloating"), struct_variant("ResizeSplit"),
                                  struct_variant("SetStackOpen"), struct_variant("ResizeStack"));
}

}  // namespace docking

namespace dravelin::model::json {

namespace {

// The largest std::size_t can never be an index into one of the name tables, so it is free to mean
// no match.
constexpr std::size_t kNotFound = std::size_t(-1);

template <std::size_t N>
std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == key) return i;
  return kNotFound;
}

Status fail(const Reader& r, std::string msg) { return std::unexpected(r.fail(std::move(msg))); }

// After the data of a single-key enumeration object: the object must end.
Status close_enum_object(Reader& r) {
  // Reading one more key is how a second entry is detected: {"Tabs": {...}, "Stack": {...}} fails
  // here, after the tabs were read.
  std::string_view key;
  auto more = r.next_key(key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
  return {};
}

}  // namespace

Status Codec<docking::SplitSize>::read(Reader& r, docking::SplitSize& out) {
  // Each of the three kinds wraps a single number, so all are newtypes.
  static constexpr std::array<detail::AltKind, 3> kinds{detail::AltKind::Newtype, detail::AltKind::Newtype,
                                                        detail::AltKind::Newtype};
  // The callback gets the target as a void pointer and the matched name's index. For
  // {"FixedFirst": 240} the index is 1, so kind becomes SizeKind(1) and value becomes 240.
  static constexpr detail::EnumOps ops{std::span<const std::string_view>(docking::kSizeNames),
                                       std::span<const detail::AltKind>(kinds),
                                       [](Reader& rd, void* value, std::size_t alt) -> Status {
                                         auto* size = static_cast<docking::SplitSize*>(value);
                                         size->kind = static_cast<docking::SizeKind>(alt);
                                         return Codec<float>::read(rd, size->value);
                                       }};
  return detail::read_enum(r, &out, ops);
}

void Codec<docking::SplitSize>::write(Sink& s, const docking::SplitSize& v) {
  auto i = static_cast<std::size_t>(v.kind);
  s.begin_object();
  // A kind outside the table is written under the first name, which keeps the lookup within
  // bounds.
  s.key(i < docking::kSizeNames.size() ? docking::kSizeNames[i] : docking::kSizeNames[0]);
  s.f32(v.value);
  s.end_object();
}

// Each pass of the outer loop reads the start of one node into `target`, and the inner loop then
// continues the innermost open split. For a split with two tab children that is three passes: the
// split up to its first child, that child and the keys up to the second, then the second child and
// the split's end.
Status Codec<docking::Node>::read(Reader& r, docking::Node& out) {
  using docking::Node;
  // One split whose body is being read: which of its fields were seen.
  struct Frame {
    // Children are owned through unique_ptr, so this address stays valid when the vector of frames
    // grows.
    Node* node;
    std::array<bool, 4> seen{};
  };
  std::vector<Frame> open;
  Node* target = &out;
  const std::string list = variant_list(docking::kNodeNames.data(), docking::kNodeNames.size());
  while (true) {
    // The start of a node, into `target`.
    auto t = r.peek();
    if (!t) return std::unexpected(std::move(t.error()));
    // A bare string is an error either way: an unknown name is reported as an unknown variant, a
    // known one as lacking its body.
    if (t->kind == Kind::String) {
      if (find_name(docking::kNodeNames, t->s) == kNotFound) return fail(r, unknown_variant(t->s, list));
      r.take();
      return fail(r, invalid_type(found::kUnitVariant, expect::kStructVariant));
    }
    if (t->kind != Kind::Object) return fail(r, invalid_type(describe(*t), expect::kStringOrMap));
    // A reader over a parsed value may know the object's size in advance and can refuse a wrong
    // count early. For text, an empty object is caught by the first next_key and an extra key by
    // close_enum_object.
    if (!r.from_text()) {
      auto size = r.peeked_size();
      if (size && *size != 1) return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
    }
    if (auto s = r.begin_object(); !s) return s;
    std::string_view key;
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
    const std::size_t alt = find_name(docking::kNodeNames, key);
    if (alt == kNotFound) return fail(r, unknown_variant(key, list));
    if (alt == 0) {
      auto body = r.peek();
      if (!body) return std::unexpected(std::move(body.error()));
      if (body->kind != Kind::Object) return fail(r, invalid_type(describe(*body), expect::kStructVariant));
      // This opens the split's body inside the single-key object. Both stay open while the
      // children are read, and the inner loop ends them.
      if (auto s = r.begin_object(); !s) return s;
      *target = Node(docking::Split{});
      open.push_back(Frame{target, {}});
    } else if (alt == 1) {
      // The record is read into a local, so `*target` is replaced only once the whole body has
      // been read.
      docking::Tabs tabs;
      if (auto s = detail::RecordInfo<docking::Tabs>::read(r, tabs, detail::BodyOf::Variant); !s) return s;
      *target = Node(std::move(tabs));
      if (auto s = close_enum_object(r); !s) return s;
    } else {
      docking::Stack stack;
      if (auto s = detail::RecordInfo<docking::Stack>::read(r, stack, detail::BodyOf::Variant); !s) return s;
      *target = Node(std::move(stack));
      if (auto s = close_enum_object(r); !s) return s;
    }

    // The fields of the innermost open split, until a child starts or every
    // open split has ended.
    bool child = false;
    // Also runs after a tabs or stack node, where it resumes the parent split. If that node was
    // the root, no split is open and the loop is skipped.
    while (!open.empty() && !child) {
      Frame& f = open.back();
      docking::Split& split = *f.node->as_split();
      auto next = r.next_key(key);
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) {
        for (std::size_t i = 0; i < docking::kSplitFields.size(); ++i)
          if (!f.seen[i]) return fail(r, missing_field(docking::kSplitFields[i]));
        // `f` and `split` are invalid from here on. The body has ended, so what remains is the
        // closing of the single-key object around it.
        open.pop_back();
        if (auto s = close_enum_object(r); !s) return s;
        continue;
      }
      const std::size_t field = find_name(docking::kSplitFields, key);
      // Unknown keys are skipped with their values, whereas a repeated known key is refused below.
      if (field == kNotFound) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      if (f.seen[field]) return fail(r, duplicate_field(key));
      f.seen[field] = true;
      if (field == 0) {
        if (auto s = Codec<docking::SplitAxis>::read(r, split.axis); !s) return s;
      } else if (field == 1) {
        if (auto s = Codec<docking::SplitSize>::read(r, split.size); !s) return s;
      } else {
        auto& slot = field == 2 ? split.first : split.second;
        // The new node is only a place for the next outer pass to fill. The split's other keys are
        // read after the child returns, so "first" may come before "axis" in the document.
        slot = std::make_unique<Node>();
        target = slot.get();
        child = true;
      }
    }
    // Without a new child the inner loop can only have stopped because no split is open, which
    // means the root is complete.
    if (!child) return {};
  }
}

// For a split S with children A and B the steps run S0, A0, S1, B0, S2, where the digit is the
// stage. Output is therefore in document order although the work list is last in, first out.
void Codec<docking::Node>::write(Sink& s, const docking::Node& root) {
  // Each step: a node to start (stage 0), or an open split to continue with
  // its second child (stage 1) or to close (stage 2).
  std::vector<std::pair<const docking::Node*, int>> work{{&root, 0}};
  while (!work.empty()) {
    // The pair is copied out before the pop, since later emplace_back calls may reallocate the
    // list.
    auto [n, stage] = work.back();
    work.pop_back();
    // Null for tabs and stacks. Stages 1 and 2 are pushed only for splits, so the later uses of
    // `split` in those stages do not meet a null.
    const auto* split = n->as_split();
    if (stage == 1) {
      s.key("second");
      // The closing step is pushed before the child so that it is popped after the child's whole
      // subtree.
      work.emplace_back(n, 2);
      // An empty child slot is written as null, because the key is already out and needs a value.
      if (split->second)
        work.emplace_back(split->second.get(), 0);
      else
        s.null();
      continue;
    }
    if (stage == 2) {
      // Two ends are needed: one for the split's body and one for the single-key object around it.
      s.end_object();
      s.end_object();
      continue;
    }
    s.begin_object();
    if (split) {
      s.key("Split");
      s.begin_object();
      s.key("axis");
      Codec<docking::SplitAxis>::write(s, split->axis);
      s.key("size");
      Codec<docking::SplitSize>::write(s, split->size);
      s.key("first");
      work.emplace_back(n, 1);
      if (split->first)
        work.emplace_back(split->first.get(), 0);
      else
        s.null();
    } else if (const auto* tabs = n->as_tabs()) {
      s.key("Tabs");
      detail::RecordInfo<docking::Tabs>::write(s, *tabs);
      s.end_object();
    } else {
      // A node that is neither split nor tabs is taken to be a stack, so a fourth kind of node
      // would need its own branch here.
      s.key("Stack");
      detail::RecordInfo<docking::Stack>::write(s, *n->as_stack());
      s.end_object();
    }
  }
}

Status Codec<docking::Workspace>::read(Reader& r, docking::Workspace& out) {
  return detail::RecordInfo<docking::Workspace>::read(r, out, detail::BodyOf::Record);
}

void Codec<docking::Workspace>::write(Sink& s, const docking::Workspace& v) {
  detail::RecordInfo<docking::Workspace>::write(s, v);
}

}  // namespace dravelin::model::json

namespace docking {

// Checks only that the JSON has the right form. The layout rules are separate, and
// apply_dock_command runs validate_workspace for them. Only the message of a read error is passed
// on.
std::expected<Workspace, std::string> Workspace::deserialize(const nlohmann::json& value) {
  auto ws = json::from_value<Workspace>(value);
  if (!ws) return std::unexpected(std::move(ws.error().message));
  return std::move(*ws);
}

void Workspace::serialize(json::Sink& sink) const { json::Codec<Workspace>::write(sink, *this); }

nlohmann::json Workspace::to_value() const { return json::to_value(*this); }

// Reads the bare variant and then puts it into an Action, so the JSON has no level of its own for
// the Action wrapper.
std::expected<Action, std::string> Action::deserialize(const nlohmann::json& value) {
  auto v = json::from_value<Action::Variant>(value);
  if (!v) return std::unexpected(std::move(v.error().message));
  Action a;
  a.v = std::move(*v);
  return a;
}

// Calls PathCodec directly because a plain std::vector<bool> is not tied to that codec by its
// type. Only the error's message is kept.
std::expected<std::vector<bool>, std::string> read_split_path(const nlohmann::json& value) {
  json::TreeReader r(value);
  std::vector<bool> out;
  if (auto s = json::PathCodec::read(r, out); !s) return std::unexpected(std::move(s.error().message));
  return out;
}

// Takes the same form as the "size" field of a serialized ResizeSplit, for example {"Ratio": 0.5}.
std::expected<SplitSize, std::string> read_split_size(const nlohmann::json& value) {
  auto size = json::from_value<SplitSize>(value);
  if (!size) return std::unexpected(std::move(size.error().message));
  return *size;
}

// Exceptions derived from std::exception become the error text here, whereas Workspace::to_value
// lets them reach its caller.
std::expected<nlohmann::json, std::string> Action::to_value() const {
  try {
    return json::to_value(v);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace docking
