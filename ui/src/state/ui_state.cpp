// The user-interface state's one record description, driving the settings
// document, the state value and reading.

#include "ui/state/ui_state.hpp"

#include "model/json_record.hpp"
#include "ui/docking/dock_json.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace dravelin::model::json {

// The audio device settings: five optional members, each absent one none.
template <>
struct Description<playback::AudioConfig> {
  static constexpr auto get() {
    using playback::AudioConfig;
    return record<AudioConfig>("AudioConfig", field<&AudioConfig::system>("system", or_default),
                               field<&AudioConfig::output>("output", or_default),
                               field<&AudioConfig::input>("input", or_default),
                               field<&AudioConfig::sample_rate>("sample_rate", or_default),
                               field<&AudioConfig::buffer_size>("buffer_size", or_default));
  }
};

template <>
struct Codec<ui::StoredValue> {
  // A reader that already walks a parsed tree hands over its node, which is copied before skip()
  // steps past it. Otherwise the value is first read into a new tree, and `out` keeps its old
  // value if that fails.
  static Status read(Reader& r, ui::StoredValue& out) {
    if (const nlohmann::json* node = r.peeked_tree()) {
      out = ui::StoredValue(*node);
      return r.skip();
    }
    nlohmann::json v;
    if (auto s = read_value_tree(r, v); !s) return s;
    out = ui::StoredValue(std::move(v));
    return {};
  }
  static void write(Sink& s, const ui::StoredValue& v) { s.value(v.get()); }
};

}  // namespace dravelin::model::json

namespace dravelin::ui {

namespace json = model::json;

// The document, the member and the workspace's own levels; inside a saved
// configuration three more.
static_assert(docking::kWorkspaceJsonDepth + 1 + 3 <= kMaxDocumentDepth);

// These overloads are found by argument-dependent lookup through the tag's template argument, so
// they belong in the namespace of the enums.
constexpr auto json_enum(json::tag_t<MainWindow>) { return json::unit_enum<MainWindow>(kMainWindowNames); }
constexpr auto json_enum(json::tag_t<ThemeMode>) { return json::unit_enum<ThemeMode>(kThemeModeNames); }

namespace {

// The open plug-in windows: pairs of the track's id ("u64") and the slot's
// index ("usize").
struct PluginWindowsCodec {
  // Reads an array of pairs such as [[7, 0], [7, 2]]. Each window is added first and then filled
  // in place, so after a failure `out` still holds what was read until then, the unfinished pair
  // included.
  static json::Status read(json::Reader& r, std::vector<PluginWindow>& out) {
    if (auto s = json::open_array(r, json::expect::kSequence); !s) return s;
    out.clear();
    const std::string pair_text = json::tuple_text(2);
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      PluginWindow& w = out.emplace_back();
      auto s = json::detail::read_fixed<2>(r, pair_text, [&](std::size_t i) {
        return i == 0 ? json::read(r, w.first) : json::Usize::read(r, w.second);
      });
      if (!s) return s;
    }
  }
  static void write(json::Sink& s, const std::vector<PluginWindow>& windows) {
    s.begin_array();
    for (const auto& [track, slot] : windows) {
      s.begin_array();
      s.u64(track);
      s.u64(slot);
      s.end_array();
    }
    s.end_array();
  }
};

// A 32-bit float member: a number beyond its range would read as infinity,
// which nothing could store again, so it is refused like any damage.
struct FiniteF32Codec {
  // Checks the token while it is only peeked at, so that read() can still take it. 1e39 is a valid
  // double but lies beyond the float limit of about 3.4e38 and is refused. Integers need no check,
  // since no 64-bit integer comes near that limit.
  static json::Status read(json::Reader& r, float& out) {
    auto t = r.peek();
    if (!t) return std::unexpected(std::move(t.error()));
    // The reader's own form, its expectation said in words (not a type a user would know).
    if (t->kind == json::Kind::Float && !std::isfinite(float(t->f)))
      return std::unexpected(r.fail(json::invalid_value(json::describe(*t), "a number in range")));
    return json::read(r, out);
  }
  static void write(json::Sink& s, float v) { s.f32(v); }
};

// Each of the two numbers goes through FiniteF32Codec, so one bad number refuses the pair. Writing
// uses the ordinary array form; on that side check_storable() looks for numbers that are not
// finite.
struct WindowSizeCodec {
  static json::Status read(json::Reader& r, std::array<float, 2>& out) {
    const std::string expected = json::array_text(2);
    return json::detail::read_fixed<2>(r, expected, [&](std::size_t i) { return FiniteF32Codec::read(r, out[i]); });
  }
  static void write(json::Sink& s, const std::array<float, 2>& v) { json::Codec<std::array<float, 2>>::write(s, v); }
};

// These fallbacks are taken from a default UiState, so that its own initial values remain their
// one source.
std::vector<std::string> default_mix_views() { return UiState{}.mix_views; }
std::vector<std::string> default_edit_views() { return UiState{}.edit_views; }
std::array<float, 2> default_window_size() { return UiState{}.window_size; }

}  // namespace

// The members in document order; every one may be absent and then keeps its
// default.
constexpr auto json_record(json::tag_t<UiState>) {
  using namespace json;
  using S = UiState;
  // A member without an entry here is neither written nor read. The last argument of an entry says
  // what an absent member gets, with or_value naming a constant and or_else a function to call.
  // The float members name codecs of their own, so that a number too large for a float is refused
  // on reading.
  return record<S>(
      "UiState", field<&S::recent_sessions>("recent_sessions", or_default),
      field<&S::docking>("docking", or_else(&docking::default_workspace)),
      field<&S::mix_docking>("mix_docking", or_else(&docking::default_mix_workspace)),
      field<&S::window>("window", or_value(MainWindow::Edit)),
      field<&S::show_tracks_list>("show_tracks_list", or_value(true)),
      field<&S::show_clip_list>("show_clip_list", or_value(true)),
      field<&S::show_transport>("show_transport", or_default),
      field<&S::show_memory_locations>("show_memory_locations", or_default),
      field<&S::show_big_counter>("show_big_counter", or_default),
      field<&S::show_undo_history>("show_undo_history", or_default),
      field<&S::show_session_info>("show_session_info", or_default),
      field<&S::show_audio_health>("show_audio_health", or_default), field<&S::show_about>("show_about", or_default),
      field<&S::show_midi_editor>("show_midi_editor", or_default),
      field<&S::show_universe>("show_universe", or_default), field<&S::narrow_mix>("narrow_mix", or_default),
      field<&S::mix_views>("mix_views", or_else(&default_mix_views)),
      field<&S::edit_views>("edit_views", or_else(&default_edit_views)),
      field<&S::track_tint, FiniteF32Codec>("track_tint", or_value(0.5f)),
      field<&S::plugin_windows, PluginWindowsCodec>("plugin_windows", or_default),
      field<&S::darodeduzi>("darodeduzi", or_default), field<&S::status>("status", or_default),
      field<&S::show_automation>("show_automation", or_default),
      field<&S::show_color_palette>("show_color_palette", or_default),
      field<&S::show_disk_usage>("show_disk_usage", or_default),
      field<&S::show_system_usage>("show_system_usage", or_default),
      field<&S::show_task_manager>("show_task_manager", or_default),
      field<&S::show_metadata>("show_metadata", or_default), field<&S::show_event_list>("show_event_list", or_default),
      field<&S::show_midi_keyboard>("show_midi_keyboard", or_default),
      field<&S::show_workspace>("show_workspace", or_default),
      field<&S::show_configurations>("show_configurations", or_default),
      field<&S::show_playback_engine>("show_playback_engine", or_default), field<&S::audio>("audio", or_default),
      field<&S::mix_separate>("mix_separate", or_default), field<&S::show_io_setup>("show_io_setup", or_default),
      field<&S::show_shortcuts>("show_shortcuts", or_default),
      field<&S::show_clip_effects>("show_clip_effects", or_default),
      field<&S::show_beat_detective>("show_beat_detective", or_default),
      field<&S::show_tempo_ops>("show_tempo_ops", or_default), field<&S::show_time_ops>("show_time_ops", or_default),
      field<&S::show_midi_ops>("show_midi_ops", or_default), field<&S::show_rtp>("show_rtp", or_default),
      field<&S::show_score>("show_score", or_default), field<&S::show_search>("show_search", or_default),
      field<&S::show_video>("show_video", or_default),
      field<&S::show_video_universe>("show_video_universe", or_default),
      field<&S::video_burn_in>("video_burn_in", or_default), field<&S::workspace_dir>("workspace_dir", or_default),
      field<&S::configurations>("configurations", or_default), field<&S::theme>("theme", or_value(ThemeMode::Dark)),
      field<&S::window_size, WindowSizeCodec>("window_size", or_else(&default_window_size)),
      field<&S::window_maximized>("window_maximized", or_default),
      field<&S::ui_scale, FiniteF32Codec>("ui_scale", or_value(1.0f)));
}

// Holds a JSON null, not an empty pointer, so that operator== can dereference it without a test.
StoredValue::StoredValue() : value_(std::make_shared<const nlohmann::json>()) {}
// The tree is const once stored, so several holders can share it without one changing it for the
// others.
StoredValue::StoredValue(nlohmann::json value) : value_(std::make_shared<const nlohmann::json>(std::move(value))) {}
// Holders of the same tree are equal by the pointer test alone; only separate trees are compared
// in depth.
bool StoredValue::operator==(const StoredValue& other) const {
  return value_ == other.value_ || *value_ == *other.value_;
}

nlohmann::json theme_to_value(ThemeMode theme) { return json::to_value(theme); }

UiState UiState::make_default() { return UiState{}; }

void UiState::serialize(json::Sink& out) const { json::write(out, *this); }

// settable_fault() measures this same text against kMaxDocumentBytes, so a change of style or
// float form also changes which states pass there.
std::string UiState::to_text() const { return json::to_text(*this, json::Style::Pretty, json::FloatForm::Interface); }

// A failure hands back only the error's message. An absent member is no failure: it takes the
// fallback given in json_record().
std::expected<UiState, std::string> UiState::deserialize(const nlohmann::json& value) {
  auto state = json::from_value<UiState>(value);
  if (!state) return std::unexpected(std::move(state.error().message));
  return std::move(*state);
}

nlohmann::json UiState::to_value() const { return json::to_value(*this); }

// Moves `path` to the front: with a, b, c stored, putting c gives c, a, b and returns true, and
// putting c again returns false. `path` must not view a string of the list itself, since the erase
// would change that string before it is copied.
bool put_recent_session(UiState& state, std::string_view path) {
  auto& list = state.recent_sessions;
  const bool already_first = !list.empty() && list.front() == path;
  std::erase(list, path);
  list.insert(list.begin(), std::string(path));
  // The paths put longest ago stand at the end, so they are the ones dropped.
  if (list.size() > kMaxRecentSessions) list.resize(kMaxRecentSessions);
  return !already_first;
}

namespace {

// The nesting depth of a value, counting the value itself as one level when
// it is an array or an object; stops counting past `limit`. False also when
// the value holds a number that is not finite.
bool fits(const nlohmann::json& root, std::size_t limit, std::size_t& depth_out) {
  struct Frame {
    const nlohmann::json* value;
    std::size_t depth;
  };
  std::vector<Frame> todo{{&root, 0}};
  std::size_t deepest = 0;
  bool finite = true;
  while (!todo.empty()) {
    // Copied out and popped before the children are pushed, since push_back may move the stack's
    // storage.
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get_ref<const double&>())) finite = false;
    if (!v->is_structured()) continue;
    const std::size_t level = depth + 1;
    deepest = std::max(deepest, level);
    if (level > limit) break;
    for (const auto& child : *v) todo.push_back({&child, level});
  }
  depth_out = deepest;
  return finite;
}

std::string not_finite(std::string_view member) {
  return "Settings hold a number that is not finite: `" + std::string(member) + "`";
}

}  // namespace

// Reports the first fault found, numbers before nesting within each configuration. Finite numbers
// are required because JSON cannot express infinity or NaN. The size of the document is not looked
// at here; settable_fault() does that.
std::expected<void, std::string> check_storable(const UiState& state) {
  if (!std::isfinite(state.track_tint)) return std::unexpected(not_finite("track_tint"));
  if (!std::isfinite(state.window_size[0]) || !std::isfinite(state.window_size[1]))
    return std::unexpected(not_finite("window_size"));
  if (!std::isfinite(state.ui_scale)) return std::unexpected(not_finite("ui_scale"));
  // A configuration's value sits three levels down: the document, the list
  // and the pair.
  constexpr std::size_t kAbove = 3;
  for (const auto& [name, value] : state.configurations) {
    std::size_t depth = 0;
    // The whole limit serves only as the stopping point, and the levels above are added
    // afterwards. The deepest value allowed thus has kMaxDocumentDepth - 3 levels, and one past
    // the whole limit comes back as limit + 1 and is refused too.
    if (!fits(value.get(), kMaxDocumentDepth, depth)) return std::unexpected(not_finite("configurations"));
    if (depth + kAbove > kMaxDocumentDepth)
      return std::unexpected("Settings nest deeper than the " + std::to_string(kMaxDocumentDepth) + "-level limit");
  }
  return {};
}

// Makes the checks of check_storable() in the same order but with its own wording, then adds the
// size limit; nullopt means no fault. The shared checks have to change together, or a state could
// pass one function and fail the other.
std::optional<std::string> settable_fault(const UiState& state) {
  const auto not_a_number = [](std::string_view member) { return fmt::format("`{}` is not a finite number", member); };
  if (!std::isfinite(state.track_tint)) return not_a_number("track_tint");
  if (!std::isfinite(state.window_size[0]) || !std::isfinite(state.window_size[1])) return not_a_number("window_size");
  if (!std::isfinite(state.ui_scale)) return not_a_number("ui_scale");
  constexpr std::size_t kAbove = 3;  // the document, the list and the pair
  for (const auto& [name, value] : state.configurations) {
    std::size_t depth = 0;
    if (!fits(value.get(), kMaxDocumentDepth, depth)) return not_a_number("configurations");
    if (depth + kAbove > kMaxDocumentDepth)
      return fmt::format("the settings document would nest deeper than {} levels", kMaxDocumentDepth);
  }
  // Comes last because it writes out the whole document, which is worth doing only once the
  // numbers and the nesting have passed. A text of exactly kMaxDocumentBytes is still accepted.
  if (state.to_text().size() > kMaxDocumentBytes)
    return fmt::format("the settings document would pass its size limit of {} bytes", kMaxDocumentBytes);
  return std::nullopt;
}

}  // namespace dravelin::ui
