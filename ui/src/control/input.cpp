// The synthetic input of the `ui.*` input methods: parameters turned into
// the toolkit's own events, queued in the App for the following frames.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <string>
#include <utility>

#include "ui/control/methods.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::ui::control {

namespace {

using uitk::Event;
using uitk::Key;

// Turns one named input request with JSON parameters into toolkit events and appends them to the
// App's synthetic input queue. The small readers at the top are lenient: a missing or wrongly
// typed parameter gives a fallback value. `queue_input` reads position, step count and modifiers
// first, then branches on the method name to push events, with `key_from_name` resolving keys for
// `ui.key`. Finally it stamps the events it added, using the App's last frame time and its
// synthetic clock, so successive requests keep increasing times.
constexpr double kSyntheticEventGap = 0.010;  // seconds between the events of one request

// Integers and floating-point numbers both count; a numeric string such as "5" gives the fallback.
double number_or(const nlohmann::json& params, std::string_view name, double fallback) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(name);
  if (it == params.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

// The result points into `params`, so it is valid only while that object lives unchanged. Null
// means the member is absent or `params` is not an object; a member holding JSON null still gives
// a pointer.
const nlohmann::json* input_member(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

// A non-negative integer clamped to [1, top]; `fallback` for anything else.
std::uint32_t count_or(const nlohmann::json* value, std::uint32_t top, std::uint32_t fallback) {
  // A float such as 8.0 is not an integer to the JSON library and takes the fallback.
  if (!value || !value->is_number_integer()) return fallback;
  // With top 200, 0 becomes 1 and 500 becomes 200. The lower bound of 1 matters because callers
  // divide by the result.
  if (value->is_number_unsigned()) return std::uint32_t(std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, top));
  // The library can also hold a non-negative integer as signed, for instance when the value was
  // built in code, so the sign has to be tested here.
  const std::int64_t v = value->get<std::int64_t>();
  if (v < 0) return fallback;
  return std::uint32_t(std::clamp<std::int64_t>(v, 1, top));
}

bool is_string(const nlohmann::json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

struct Named {
  std::string_view name;
  Key key;
};

// The toolkit's own names, the key codes of web browsers and the
// characters that do not come from `uitk::key_name`.
// clang-format off
constexpr std::array kNames = {
    Named{"ArrowDown", Key::ArrowDown},     Named{"ArrowLeft", Key::ArrowLeft},
    Named{"ArrowRight", Key::ArrowRight},   Named{"ArrowUp", Key::ArrowUp},
    Named{"OpenBracket", Key::OpenBracket}, Named{"CloseBracket", Key::CloseBracket},
    Named{"Colon", Key::Colon},             Named{"Comma", Key::Comma},
    Named{"Backslash", Key::Backslash},     Named{"Slash", Key::Slash},
    Named{"Pipe", Key::Pipe},               Named{"Questionmark", Key::Questionmark},
    Named{"Backtick", Key::Backtick},       Named{"Minus", Key::Minus},
    Named{"Period", Key::Period},           Named{"Plus", Key::Plus},
    Named{"Equals", Key::Equals},           Named{"Semicolon", Key::Semicolon},
    Named{"Quote", Key::Quote},             Named{"BracketLeft", Key::OpenBracket},
    Named{"BracketRight", Key::CloseBracket}, Named{"Backquote", Key::Backtick},
    Named{"Equal", Key::Equals},            Named{"NumpadAdd", Key::Plus},
    Named{"NumpadSubtract", Key::Minus},    Named{"NumpadDecimal", Key::Period},
    Named{"NumpadDivide", Key::Slash},      Named{"NumpadEnter", Key::Enter},
    Named{"NumpadEqual", Key::Equals},
};
// clang-format on

}  // namespace

// Anything but a JSON boolean counts as absent. `cmd` and `command` are alternatives, and either
// one being true is enough.
uitk::Modifiers parse_modifiers(const nlohmann::json& params) {
  uitk::Modifiers m;
  if (!params.is_object()) return m;
  const auto flag = [&](std::string_view name) -> std::optional<bool> {
    const nlohmann::json* v = input_member(params, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  };
  m.command = flag("cmd") == true ? true : flag("command").value_or(false);
  m.alt = flag("alt").value_or(false);
  m.shift = flag("shift").value_or(false);
  // Command implies ctrl: {"cmd": true} sets both `command` and `ctrl`, while {"ctrl": true}
  // leaves `command` off.
  m.ctrl = flag("ctrl") == true || m.command;
  m.mac_cmd = false;
  return m;
}

// Tries exact, case-sensitive names first, then the patterned browser codes, and the
// case-insensitive aliases last. None when nothing matches, including for an empty name.
std::optional<Key> key_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Walks the enumerators by number, so keys outside ArrowDown to F20 are not found here; a key
  // added to the enum must lie within that range.
  for (auto k = std::uint16_t(Key::ArrowDown); k <= std::uint16_t(Key::F20); ++k)
    if (name == uitk::key_name(Key(k))) return Key(k);
  for (const Named& n : kNames)
    if (n.name == name) return n.key;
  const auto ascii_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto ascii_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The offset arithmetic needs A to Z to be consecutive in `Key`: "KeyC" gives A + 2. The digit
  // forms below need the same of Num0 to Num9.
  if (name.size() == 4 && name.starts_with("Key") && ascii_upper(name[3]))
    return Key(std::uint16_t(Key::A) + (name[3] - 'A'));
  if (name.size() == 6 && name.starts_with("Digit") && ascii_digit(name[5]))
    return Key(std::uint16_t(Key::Num0) + (name[5] - '0'));
  if (name.size() == 7 && name.starts_with("Numpad") && ascii_digit(name[6]))
    return Key(std::uint16_t(Key::Num0) + (name[6] - '0'));
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return Key(std::uint16_t(Key::A) + (name[0] - 'a'));
  if (name == " ") return Key::Space;

  std::string lower(name);
  for (char& c : lower)
    if (ascii_upper(c)) c = char(c - 'A' + 'a');
  static constexpr std::array kAliases = {
      Named{"=", Key::Equals},    Named{"esc", Key::Escape},  Named{"escape", Key::Escape},
      Named{"tab", Key::Tab},     Named{"enter", Key::Enter}, Named{"return", Key::Enter},
      Named{"space", Key::Space}, Named{"home", Key::Home},   Named{"end", Key::End},
  };
  // Compared with the lowercased name, so the table entries must be lowercase themselves: "ESC"
  // and "Return" both match.
  for (const Named& n : kAliases)
    if (n.name == lower) return n.key;
  return std::nullopt;
}

// Returns none on success, else the error text. Each failure returns before its branch pushes
// anything, so a rejected request leaves the queue and the clock untouched.
std::optional<std::string> queue_input(App& app, std::string_view method, const nlohmann::json& params) {
  const float x = float(number_or(params, "x", 0)), y = float(number_or(params, "y", 0));
  const std::uint32_t steps = count_or(input_member(params, "steps"), 200, 8);
  const uitk::Modifiers mods = parse_modifiers(params);
  auto& q = app.synthetic_input;
  // Marks where this request's events begin; the stamping loop at the end must not retime those
  // queued earlier.
  const std::size_t first = q.size();
  const uitk::Vec2 at{x, y};

  // Moves carry the modifiers too: the frames of a gesture see them held.
  const auto moved = [&mods](uitk::Vec2 p) {
    Event e = Event::pointer_moved(p);
    e.modifiers = mods;
    return e;
  };
  if (method == "ui.move") {
    q.push_back(moved(at));
  } else if (method == "ui.click") {
    const nlohmann::json* button = input_member(params, "button");
    // Any other button name, or none, means the primary button.
    const auto which = is_string(button, "secondary") || is_string(button, "right") ? uitk::PointerButton::Secondary
                                                                                    : uitk::PointerButton::Primary;
    const std::uint32_t count = count_or(input_member(params, "count"), 3, 1);
    q.push_back(moved(at));
    // A count of 2 gives five events, the move and two press and release pairs, spanning 40 ms.
    for (std::uint32_t i = 0; i < count; ++i) {
      q.push_back(Event::pointer_button(at, which, true, mods));
      q.push_back(Event::pointer_button(at, which, false, mods));
    }
  } else if (method == "ui.drag") {
    const float to_x = float(number_or(params, "to_x", 0)), to_y = float(number_or(params, "to_y", 0));
    q.push_back(moved(at));
    q.push_back(Event::pointer_button(at, uitk::PointerButton::Primary, true, mods));
    // Starts at 1 so that the last move lands on the target before the release: from x 0 to 80 in
    // 8 steps the moves go to 10, 20, up to 80.
    for (std::uint32_t j = 1; j <= steps; ++j) {
      const float t = float(j) / float(steps);
      q.push_back(moved({x + (to_x - x) * t, y + (to_y - y) * t}));
    }
    q.push_back(Event::pointer_button({to_x, to_y}, uitk::PointerButton::Primary, false, mods));
  } else if (method == "ui.scroll") {
    const double dx = std::clamp(number_or(params, "dx", 0), -100000.0, 100000.0);
    const double dy = std::clamp(number_or(params, "dy", 0), -100000.0, 100000.0);
    const bool lines = is_string(input_member(params, "unit"), "line");
    const auto unit = lines ? uitk::MouseWheelUnit::Line : uitk::MouseWheelUnit::Point;
    const auto wheel = [&](uitk::Vec2 delta, uitk::TouchPhase phase) {
      Event e = Event::wheel(delta, unit, mods);
      e.phase = phase;
      q.push_back(std::move(e));
    };
    q.push_back(Event::pointer_moved(at));
    // Only point scrolling is framed by zero-delta Start and End events; line scrolling sends its
    // Move events alone.
    if (!lines) wheel({0, 0}, uitk::TouchPhase::Start);
    // The total is split evenly: dy 80 in 8 steps sends eight deltas of 10.
    for (std::uint32_t i = 0; i < steps; ++i) wheel({float(dx / steps), float(dy / steps)}, uitk::TouchPhase::Move);
    if (!lines) wheel({0, 0}, uitk::TouchPhase::End);
  } else if (method == "ui.zoom") {
    const nlohmann::json* f = input_member(params, "factor");
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (!f || !f->is_number() || !(f->get<double>() > 0))
      return std::string("ui.zoom needs a positive factor (> 1 zooms in)");
    const double factor = std::clamp(f->get<double>(), 0.001, 1000.0);
    // Zoom steps multiply, so each takes the steps-th root: factor 2 in 8 steps sends about 1.09
    // eight times.
    const float per_step = float(std::pow(factor, 1.0 / double(steps)));
    q.push_back(Event::pointer_moved(at));
    for (std::uint32_t i = 0; i < steps; ++i) q.push_back(Event::zoom(per_step));
  } else if (method == "ui.key") {
    const nlohmann::json* k = input_member(params, "key");
    const std::string name = k && k->is_string() ? k->get<std::string>() : std::string();
    const std::optional<Key> key = key_from_name(name);
    // A missing or non-string key arrives here as an empty name and is reported as unknown.
    if (!key) return fmt::format("unknown key `{}`", name);
    q.push_back(Event::key_event(*key, true, mods));
    q.push_back(Event::key_event(*key, false, mods));
  } else if (method == "ui.text") {
    const nlohmann::json* t = input_member(params, "text");
    q.push_back(Event::text_event(t && t->is_string() ? t->get<std::string>() : std::string()));
  } else {
    return fmt::format("unknown method `{}`", method);
  }
  // The request's events, 10 ms apart, after the last frame and after the events queued before.
  double t = std::max(app.input_frame_time, app.synthetic_clock + kSyntheticEventGap);
  // With the last frame at 5.00 and the clock at 4.00, three events get 5.00, 5.01 and 5.02. The
  // clock stays at 5.02, so a request queued before the next frame starts at 5.03.
  for (std::size_t i = first; i < q.size(); ++i, t += kSyntheticEventGap) {
    q[i].time = t;
    app.synthetic_clock = t;
  }
  return std::nullopt;
}

}  // namespace dravelin::ui::control
