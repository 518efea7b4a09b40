/*
 * Ties each session type to its JSON shape at compile time, through constexpr overloads picked by
 * a `json::tag_t<T>` argument and specialisations of `Description` and `Codec`. Plain enumerations
 * pair a name table with `unit_enum`, variants say for each alternative whether it carries
 * nothing, one member or a record, and records list their fields with the fallback each may take.
 * The descriptions build on each other, from small values such as notes and fades up to the whole
 * `Session`. The record codecs are only declared here, so code using them must link with their
 * definitions, while the `Cow<T>` codec is a template and therefore complete here.
 */
#pragma once
// The JSON form of every model record and enumeration: one description per
// type (json_record.hpp) drives reading it from a value tree or straight
// from text, writing it as text in declaration order, and putting it into
// an in-memory value (`json::to_value`, keys then in byte order, 32-bit
// floats widened, non-finite numbers as null).
//
//   auto mixer = json::from_value<Mixer>(tree);   // Result<Mixer>
//   nlohmann::json v = json::to_value(mixer);     // needs <nlohmann/json.hpp>
//   std::string text = json::to_text(clip);       // pretty, declaration order
//
// Enumerations are written by exact variant name; a variant with data as an
// object with the name as its single key. Records read from an object (keys
// in any order, unknown keys skipped) or from an array of their values.
// Reading checks JSON kinds and integer widths only: ranges, orders and
// cross references are the business of the repair after loading
// (`Session::sanitize`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/group_file.hpp"
#include "model/json_record.hpp"
#include "model/recording.hpp"
#include "model/session.hpp"

namespace dravelin::model {

// ---------------------------------------------------------------------------
// Variant spellings, in declaration order (the other enumerations keep theirs
// beside their types: kFileFormatNames, kChannelFormatNames, kRouteNames,
// kAutomationModeNames, kAutoParamNames, kMarkerKindNames).

inline constexpr std::array<std::string_view, 5> kEditModeNames = {"Shuffle", "Slip", "Spot", "Grid", "GridRelative"};
// The sizes of these tables are written out. One name too many does not compile, but one too few
// leaves an empty text at the end without any complaint, so the size has to be raised together
// with the names and the enumerators.
inline constexpr std::array<std::string_view, 7> kToolNames = {"Zoom",     "Trim",   "Selector", "Grabber",
                                                               "Scrubber", "Pencil", "Smart"};
inline constexpr std::array<std::string_view, 3> kBitDepthSettingNames = {"Int16", "Int24", "Float32"};
inline constexpr std::array<std::string_view, 5> kTimeFormatNames = {"BarsBeats", "MinSecs", "Timecode", "FeetFrames",
                                                                     "Samples"};
// The position of a name is the numeric value of its rate, because `frame_rate_from_name` casts
// the index: "Fps25" at index 2 gives the enumerator of value 2. A rate inserted in the
// enumeration must take the same place here, or the names after it give a neighbouring rate.
inline constexpr std::array<std::string_view, 15> kFrameRateNames = {
    "Fps23_976", "Fps24",    "Fps25",        "Fps29_97", "Fps29_97Drop", "Fps30",     "Fps47_952", "Fps48",
    "Fps50",     "Fps59_94", "Fps59_94Drop", "Fps60",    "Fps100",       "Fps119_88", "Fps120"};
// Exact variant name to rate; nothing for any other text.
constexpr std::optional<FrameRate> frame_rate_from_name(std::string_view s) noexcept {
  // Compares the whole text, case included: "Fps24" stops at index 1 and gives the rate of value
  // 1, while "fps24" or "24" runs through the table without a match.
  for (std::size_t i = 0; i < kFrameRateNames.size(); ++i)
    if (kFrameRateNames[i] == s) return static_cast<FrameRate>(i);
  // Unknown text is an ordinary outcome and not replaced by some default rate; the caller decides
  // what to use instead.
  return std::nullopt;
}
inline constexpr std::array<std::string_view, 7> kNoteValueNames = {"Bar",       "Half",         "Quarter",    "Eighth",
                                                                    "Sixteenth", "ThirtySecond", "SixtyFourth"};
inline constexpr std::array<std::string_view, 5> kFadeShapeNames = {"Linear", "EqualPower", "SCurve", "Exponential",
                                                                    "Logarithmic"};
inline constexpr std::array<std::string_view, 8> kTrackKindNames = {"Audio",      "Aux", "Master", "Midi",
                                                                    "Instrument", "Vca", "Folder", "Video"};
// `TrackHeight` has no `json_enum` below, because "Custom" and "Fit" carry a pixel count; its
// hand-written codec takes the place of a `unit_enum`.
inline constexpr std::array<std::string_view, 9> kTrackHeightNames = {"Custom", "Micro", "Mini",    "Small", "Medium",
                                                                      "Large",  "Jumbo", "Extreme", "Fit"};
// `Description<CtrlKind>` picks these by index and gives 0 and 3 a data member. A name inserted in
// the middle shifts the later ones, so the indexes there must be changed in the same step.
inline constexpr std::array<std::string_view, 5> kCtrlKindNames = {"Cc", "PitchBend", "ChannelPressure", "PolyPressure",
                                                                   "Program"};
// These become the single key around a clip's content. The same words stand in `kTrackKindNames`
// at other positions ("Midi" is 1 here and 3 there), so an index into one table means nothing in
// the other.
inline constexpr std::array<std::string_view, 3> kClipContentNames = {"Audio", "Midi", "Video"};
inline constexpr std::array<std::string_view, 4> kGridValueNames = {"Note", "Seconds", "Frames", "Samples"};

// The spellings are what stored texts contain, so changing one in a table makes texts already
// written with the old name unreadable. Renaming only the C++ enumerator leaves the stored form as
// it was.
constexpr auto json_enum(json::tag_t<EditMode>) { return json::unit_enum<EditMode>(kEditModeNames); }
constexpr auto json_enum(json::tag_t<Tool>) { return json::unit_enum<Tool>(kToolNames); }
constexpr auto json_enum(json::tag_t<BitDepthSetting>) {
  return json::unit_enum<BitDepthSetting>(kBitDepthSettingNames);
}
constexpr auto json_enum(json::tag_t<TimeFormat>) { return json::unit_enum<TimeFormat>(kTimeFormatNames); }
constexpr auto json_enum(json::tag_t<FrameRate>) { return json::unit_enum<FrameRate>(kFrameRateNames); }
constexpr auto json_enum(json::tag_t<NoteValue>) { return json::unit_enum<NoteValue>(kNoteValueNames); }
constexpr auto json_enum(json::tag_t<FadeShape>) { return json::unit_enum<FadeShape>(kFadeShapeNames); }
constexpr auto json_enum(json::tag_t<TrackKind>) { return json::unit_enum<TrackKind>(kTrackKindNames); }
// This table and those of `AutomationMode` and `MarkerKind` stand beside their types in other
// headers; the order and spelling rules of the tables above hold for them too.
constexpr auto json_enum(json::tag_t<FileFormat>) { return json::unit_enum<FileFormat>(kFileFormatNames); }
constexpr auto json_enum(json::tag_t<AutomationMode>) { return json::unit_enum<AutomationMode>(kAutomationModeNames); }
constexpr auto json_enum(json::tag_t<MarkerKind>) { return json::unit_enum<MarkerKind>(kMarkerKindNames); }

}  // namespace dravelin::model

// ---------------------------------------------------------------------------
// Hand-written codecs: values whose C++ shape differs from their JSON shape.

namespace dravelin::model::json {

// The codecs of the records are declared here and built once, from the
// descriptions below, in json_forms.cpp: a file that reads or writes a
// session does not compile the whole record machinery again.
// clang-format off
#define DRAVELIN_JSON_FORM_RECORDS(X)                                                                  \
  X(Range) X(TempoEvent) X(MeterEvent) X(TempoMap) X(Fade) X(Note) X(CtrlEvent) X(Sequence) X(Clip)   \
  X(SurroundPan) X(Insert) X(SendSlot) X(Mixer) X(AutomationPoint) X(AutomationLane) X(Playlist)      \
  X(Track) X(Source) X(VideoSource) X(MovieInfo) X(Bus) X(OutputPath) X(MemoryLocation) X(Group) X(ZoomState)      \
  X(ZoomToggle) X(EditState) X(Session) X(GroupFile) X(Take) X(Recording)
// clang-format on

#define DRAVELIN_JSON_DECLARE_CODEC(T)                   \
  template <>                                            \
  struct Codec<T> {                                      \
    [[nodiscard]] static Status read(Reader& r, T& out); \
    static void write(Sink& s, const T& v);              \
  };
// Each expansion is an explicit specialisation with two undefined members. It has to come before
// anything that would instantiate `Codec` for the same type, which is why the list stands ahead of
// the descriptions. A type added to the list also needs its `read` and `write` defined in exactly
// one source file, or users fail to link.
DRAVELIN_JSON_FORM_RECORDS(DRAVELIN_JSON_DECLARE_CODEC)
DRAVELIN_JSON_DECLARE_CODEC(AutoParam)
DRAVELIN_JSON_DECLARE_CODEC(GridValue)
#undef DRAVELIN_JSON_DECLARE_CODEC

// [r, g, b], three u8 ("an array of length 3").
template <>
struct Codec<Rgb> {
  [[nodiscard]] static Status read(Reader& r, Rgb& out);
  static void write(Sink& s, const Rgb& v);
};

// A gain envelope point: [offset (i64), gain dB (f32)] ("a tuple of size 2").
template <>
struct Codec<GainPoint> {
  [[nodiscard]] static Status read(Reader& r, GainPoint& out);
  static void write(Sink& s, const GainPoint& v);
};

// A layout name ("Stereo"), or {"Ambisonics": order}.
template <>
struct Codec<ChannelFormat> {
  // The two shapes differ in JSON kind, a text against an object, so the kind of the value already
  // tells whether an order follows: "Stereo" has none, {"Ambisonics": 3} has order 3.
  [[nodiscard]] static Status read(Reader& r, ChannelFormat& out);
  static void write(Sink& s, const ChannelFormat& v);
};

// A preset name ("Medium"), or {"Custom": px} / {"Fit": px} with a u16.
template <>
struct Codec<TrackHeight> {
  // {"Custom": 72} is a height of 72 pixels. The u16 limits the stored number to 65535.
  [[nodiscard]] static Status read(Reader& r, TrackHeight& out);
  static void write(Sink& s, const TrackHeight& v);
};

// An insert's parameters: an object of numbers, written in key order. On
// reading, an entry that is null, or not finite once narrowed to 32 bits, is
// dropped; any other kind of value fails.
struct InsertParams {
  // `InsertParams` is named on the `Insert::params` field instead of specialising `Codec`, so any
  // other map from text to float keeps the general map codec and its stricter reading. For example
  // {"gain": 1e39, "mix": 0.5, "q": null} gives only "mix": 1e39 is beyond the largest 32-bit
  // float (about 3.4e38) and becomes infinite when narrowed.
  [[nodiscard]] static Status read(Reader& r, std::map<std::string, float>& out);
  static void write(Sink& s, const std::map<std::string, float>& v);
};

// A shared text is stored as the text itself.
template <>
struct Codec<SharedText> {
  [[nodiscard]] static Status read(Reader& r, SharedText& out);
  static void write(Sink& s, const SharedText& v);
};

// A copy-on-write value is stored as the value itself.
template <class T>
struct Codec<Cow<T>> {
  // Reads into a fresh value and then replaces `out` as a whole, so the old contents are not
  // edited in place. `T` must be default-constructible for this.
  [[nodiscard]] static Status read(Reader& r, Cow<T>& out) {
    T v{};
    // Returning here leaves `out` as it was. The list and map codecs behave differently: they
    // clear their output first and may leave it partly filled after a failure.
    if (auto s = Codec<T>::read(r, v); !s) return s;
    out = Cow<T>(std::move(v));
    return {};
  }
  // Only the contained value reaches the sink, so whether a value is wrapped in `Cow` cannot be
  // seen in the text, and a field can gain or lose the wrapper without changing the stored form.
  static void write(Sink& s, const Cow<T>& v) { Codec<T>::write(s, v.get()); }
};

// Variants whose alternatives live in namespaces of their own.

template <>
struct Description<CtrlKind> {
  // The entries follow the order of the alternatives of `CtrlKind`. `newtype` names the one member
  // that is stored, so controller 7 is {"Cc": 7}, while a `unit` entry has nothing to store and is
  // just its name, "PitchBend".
  static constexpr auto get() {
    return variant_enum<CtrlKind>(newtype<&ctrl::Cc::controller>(kCtrlKindNames[0]), unit(kCtrlKindNames[1]),
                                  unit(kCtrlKindNames[2]), newtype<&ctrl::PolyPressure::key>(kCtrlKindNames[3]),
                                  unit(kCtrlKindNames[4]));
  }
};

template <>
struct Description<Route> {
  // Only the bus id or the hardware name is stored for the last two alternatives. Nothing in this
  // description looks up whether such a bus or output exists, so a route that has just been read
  // may point nowhere until the repair after loading.
  static constexpr auto get() {
    return variant_enum<Route>(unit(kRouteNames[0]), unit(kRouteNames[1]), newtype<&route::Bus::id>(kRouteNames[2]),
                               newtype<&route::Hardware::name>(kRouteNames[3]));
  }
};

}  // namespace dravelin::model::json

// ---------------------------------------------------------------------------
// Records, each after the records it holds.

namespace dravelin::model {

// The return type is deduced, so a description must be defined before code that uses it. It sits
// in the namespace of its type, where argument-dependent lookup on the tag can find it, and `using
// namespace json` stays inside the body to keep names such as `field` and `record` out of the
// model namespace.
constexpr auto json_record(json::tag_t<Range>) {
  using namespace json;
  // The member pointer and the JSON key are independent. Renaming the C++ member changes only the
  // pointer, whereas changing the quoted key changes the stored form.
  return record<Range>("Range", field<&Range::start>("start"), field<&Range::end>("end"));
}

constexpr auto json_record(json::tag_t<TempoEvent>) {
  using namespace json;
  return record<TempoEvent>("TempoEvent", field<&TempoEvent::tick>("tick"), field<&TempoEvent::bpm>("bpm"));
}

constexpr auto json_record(json::tag_t<MeterEvent>) {
  using namespace json;
  return record<MeterEvent>("MeterEvent", field<&MeterEvent::tick>("tick"), field<&MeterEvent::numerator>("numerator"),
                            field<&MeterEvent::denominator>("denominator"));
}

constexpr auto json_record(json::tag_t<TempoMap>) {
  using namespace json;
  // The order of the events and the presence of a first one are not checked here, so code that
  // searches the map must not rely on either before the repair after loading.
  return record<TempoMap>("TempoMap", field<&TempoMap::tempos>("tempos"), field<&TempoMap::meters>("meters"));
}

constexpr auto json_record(json::tag_t<Fade>) {
  using namespace json;
  // `curvature` has a fallback while `len` and `shape` have none: {"len": 480, "shape": "Linear"}
  // reads with a curvature of 0.0, but a fade without its shape fails.
  return record<Fade>("Fade", field<&Fade::len>("len"), field<&Fade::shape>("shape"),
                      field<&Fade::curvature>("curvature", or_value(0.0f)));
}

constexpr auto json_record(json::tag_t<Note>) {
  using namespace json;
  // The order of the fields is also the meaning of the array form: [60, 100, 64, 0, 0, 480] is
  // pitch 60, velocity 100, release velocity 64, channel 0, start 0, length 480. Swapping two
  // fields here would still read such an array, but into the wrong members.
  return record<Note>("Note", field<&Note::pitch>("pitch"), field<&Note::velocity>("velocity"),
                      field<&Note::release_velocity>("release_velocity"), field<&Note::channel>("channel"),
                      field<&Note::start>("start"), field<&Note::length>("length"));
}

constexpr auto json_record(json::tag_t<CtrlEvent>) {
  using namespace json;
  // `kind` holds only which controller or key is meant; the amount lies beside it in `value`, so
  // the two have to be read together.
  return record<CtrlEvent>("CtrlEvent", field<&CtrlEvent::tick>("tick"), field<&CtrlEvent::channel>("channel"),
                           field<&CtrlEvent::kind>("kind"), field<&CtrlEvent::value>("value"));
}

constexpr auto json_record(json::tag_t<Sequence>) {
  using namespace json;
  return record<Sequence>("Sequence", field<&Sequence::notes>("notes"), field<&Sequence::ctrls>("ctrls"));
}

namespace content {
// `Audio` is here `content::Audio`. The three overloads stay in this inner namespace because that
// is where lookup on their tags leads.
constexpr auto json_record(json::tag_t<Audio>) {
  using namespace json;
  return record<Audio>("ClipContent::Audio", field<&Audio::source>("source"), field<&Audio::offset>("offset"));
}
constexpr auto json_record(json::tag_t<Midi>) {
  using namespace json;
  return record<Midi>("ClipContent::Midi", field<&Midi::sequence>("sequence"));
}
constexpr auto json_record(json::tag_t<Video>) {
  using namespace json;
  return record<Video>("ClipContent::Video", field<&Video::source>("source"), field<&Video::offset>("offset"));
}
}  // namespace content

}  // namespace dravelin::model

namespace dravelin::model::json {
template <>
struct Description<ClipContent> {
  static constexpr auto get() {
    // `struct_variant` names no member, since the fields come from the records described just
    // above. A MIDI clip's content is therefore {"Midi": {"sequence": ...}}, one level deeper than
    // a `newtype` entry. The order must match the alternatives of `ClipContent`.
    return variant_enum<ClipContent>(struct_variant(kClipContentNames[0]), struct_variant(kClipContentNames[1]),
                                     struct_variant(kClipContentNames[2]));
  }
};
}  // namespace dravelin::model::json

namespace dravelin::model {

constexpr auto json_record(json::tag_t<Clip>) {
  using namespace json;
  // Identity, place and content must be present; the rest falls back, so a clip of only `id`,
  // `name`, `start`, `length` and `content` still reads. `stretch` names 1.0 explicitly because a
  // value-initialised double would be 0.0. A field added later needs a fallback too if texts
  // without it are to load.
  return record<Clip>("Clip", field<&Clip::id>("id"), field<&Clip::name>("name"), field<&Clip::start>("start"),
                      field<&Clip::length>("length"), field<&Clip::content>("content"),
                      field<&Clip::gain_db>("gain_db", or_value(0.0f)), field<&Clip::gain_env>("gain_env", or_default),
                      field<&Clip::fade_in>("fade_in", or_default), field<&Clip::fade_out>("fade_out", or_default),
                      field<&Clip::muted>("muted", or_default), field<&Clip::edit_locked>("edit_locked", or_default),
                      field<&Clip::time_locked>("time_locked", or_default), field<&Clip::rating>("rating", or_default),
                      field<&Clip::sync_point>("sync_point", or_default), field<&Clip::color>("color", or_default),
                      field<&Clip::stretch>("stretch", or_value(1.0)), field<&Clip::group>("group", or_default),
                      field<&Clip::loop_id>("loop_id", or_default));
}

constexpr auto json_record(json::tag_t<SurroundPan>) {
  using namespace json;
  // Every field has a fallback, so {} reads as x 0, y 1, z 0, divergence 0, center 100 and the
  // lowest level for `lfe_db`. That last one matters: 0 dB would mean full level, not silence.
  // When `surround` is missing as a whole, the `or_default` of the field in `Mixer` or `SendSlot`
  // applies instead of these values.
  return record<SurroundPan>("SurroundPan", field<&SurroundPan::x>("x", or_value(0.0f)),
                             field<&SurroundPan::y>("y", or_value(1.0f)), field<&SurroundPan::z>("z", or_value(0.0f)),
                             field<&SurroundPan::divergence>("divergence", or_value(0.0f)),
                             field<&SurroundPan::center>("center", or_value(100.0f)),
                             field<&SurroundPan::lfe_db>("lfe_db", or_value(kMinLevelDb)));
}

constexpr auto json_record(json::tag_t<Insert>) {
  using namespace json;
  // `active` falls back to true, because a value-initialised bool would switch off an insert whose
  // text lacks the key. `state` and `sample` need both of their options: `omit_if_none` leaves the
  // key out when there is nothing to store, and `or_default` lets the same text be read back.
  return record<Insert>(
      "Insert", field<&Insert::plugin>("plugin"), field<&Insert::params, InsertParams>("params", or_default),
      field<&Insert::bypass>("bypass", or_default), field<&Insert::active>("active", or_value(true)),
      field<&Insert::preset>("preset", or_default), field<&Insert::state>("state", or_default, omit_if_none),
      field<&Insert::sample>("sample", or_default, omit_if_none));
}

constexpr auto json_record(json::tag_t<SendSlot>) {
  using namespace json;
  // `follow_main_pan` and `surround` may be missing. The level, pan, mute and pre-fader settings
  // have no fallback, so a send without one of them is refused instead of being given a guessed
  // level.
  return record<SendSlot>("SendSlot", field<&SendSlot::target>("target"), field<&SendSlot::level_db>("level_db"),
                          field<&SendSlot::pan>("pan"), field<&SendSlot::mute>("mute"),
                          field<&SendSlot::pre_fader>("pre_fader"),
                          field<&SendSlot::follow_main_pan>("follow_main_pan", or_value(true)),
                          field<&SendSlot::surround>("surround", or_default));
}

constexpr auto json_record(json::tag_t<Mixer>) {
  using namespace json;
  // `solo` and `mute` must be present, but `solo_safe`, `record_arm`, `input_monitor` and
  // `phase_invert` may be missing. A missing `trim_db` becomes 0.0 dB, which leaves the gain
  // unchanged.
  return record<Mixer>(
      "Mixer", field<&Mixer::volume_db>("volume_db"), field<&Mixer::pan>("pan"), field<&Mixer::mute>("mute"),
      field<&Mixer::solo>("solo"), field<&Mixer::solo_safe>("solo_safe", or_default),
      field<&Mixer::record_arm>("record_arm", or_default), field<&Mixer::input_monitor>("input_monitor", or_default),
      field<&Mixer::phase_invert>("phase_invert", or_default), field<&Mixer::input>("input"),
      field<&Mixer::output>("output"), field<&Mixer::inserts>("inserts"), field<&Mixer::sends>("sends"),
      field<&Mixer::automation_mode>("automation_mode"), field<&Mixer::trim_db>("trim_db", or_value(0.0f)),
      field<&Mixer::vca>("vca", or_default), field<&Mixer::surround>("surround", or_default));
}

constexpr auto json_record(json::tag_t<AutomationPoint>) {
  using namespace json;
  return record<AutomationPoint>("AutomationPoint", field<&AutomationPoint::at>("at"),
                                 field<&AutomationPoint::value>("value"));
}

namespace auto_param {
constexpr auto json_record(json::tag_t<Plugin>) {
  using namespace json;
  // `slot` is a position in a list of inserts and is stored as it stands, so reading cannot tell
  // whether an insert is there or whether it knows `param`.
  return record<Plugin>("AutoParam::Plugin", field<&Plugin::slot>("slot"), field<&Plugin::param>("param"));
}
}  // namespace auto_param

}  // namespace dravelin::model

namespace dravelin::model::json {

template <>
struct Description<AutoParam::Value> {
  static constexpr auto get() {
    // The send level, pan and mute entries all store a `slot`, so only the name tells them apart.
    // If two of their indexes were exchanged, the text would still read without an error, but the
    // automation would land on the wrong parameter.
    return variant_enum<AutoParam::Value>(
        unit(kAutoParamNames[0]), newtype<&auto_param::Pan::index>(kAutoParamNames[1]), unit(kAutoParamNames[2]),
        newtype<&auto_param::SendLevel::slot>(kAutoParamNames[3]),
        newtype<&auto_param::SendPan::slot>(kAutoParamNames[4]),
        newtype<&auto_param::SendMute::slot>(kAutoParamNames[5]), struct_variant(kAutoParamNames[6]));
  }
};

}  // namespace dravelin::model::json

namespace dravelin::model {

constexpr auto json_record(json::tag_t<AutomationLane>) {
  using namespace json;
  // The points are taken in the order of the text, without sorting or dropping duplicates at the
  // same position; code that searches them has to wait for the repair after loading.
  return record<AutomationLane>("AutomationLane", field<&AutomationLane::param>("param"),
                                field<&AutomationLane::points>("points"),
                                field<&AutomationLane::enabled>("enabled", or_default));
}

constexpr auto json_record(json::tag_t<Playlist>) {
  using namespace json;
  return record<Playlist>("Playlist", field<&Playlist::name>("name"), field<&Playlist::clips>("clips"));
}

constexpr auto json_record(json::tag_t<Track>) {
  using namespace json;
  // `active_playlist` is read on its own and not compared with `playlists`, so it must not be used
  // to reach a playlist before the repair. `folder_open` falls back to true, so a folder track
  // stored without the key shows its contents.
  return record<Track>(
      "Track", field<&Track::id>("id"), field<&Track::name>("name"), field<&Track::kind>("kind"),
      field<&Track::format>("format"), field<&Track::color>("color"), field<&Track::height>("height"),
      field<&Track::playlists>("playlists"), field<&Track::active_playlist>("active_playlist"),
      field<&Track::mixer>("mixer"), field<&Track::automation>("automation"), field<&Track::view>("view"),
      field<&Track::hidden>("hidden", or_default), field<&Track::inactive>("inactive", or_default),
      field<&Track::frozen>("frozen", or_default), field<&Track::comments>("comments", or_default),
      field<&Track::folder>("folder", or_default), field<&Track::folder_open>("folder_open", or_value(true)),
      field<&Track::instrument>("instrument", or_default), field<&Track::ticks_timebase>("ticks_timebase", or_default),
      field<&Track::elastic>("elastic", or_default), field<&Track::pinned>("pinned", or_default));
}

constexpr auto json_record(json::tag_t<Source>) {
  using namespace json;
  // The channel count, length and sample rate are taken from the text, not from the file at
  // `path`, so after reading they describe that file only as far as it is unchanged.
  return record<Source>("Source", field<&Source::id>("id"), field<&Source::name>("name"), field<&Source::path>("path"),
                        field<&Source::channels>("channels"), field<&Source::frames>("frames"),
                        field<&Source::sample_rate>("sample_rate"), field<&Source::format>("format"),
                        field<&Source::time_reference>("time_reference", or_default),
                        field<&Source::unsaved>("unsaved", or_default));
}

constexpr auto json_record(json::tag_t<VideoSource>) {
  using namespace json;
  // A video needs only `id`, `name` and `path`. `frame_rate` and `duration` then read as 0.0, so
  // code that divides by the rate must allow for zero.
  return record<VideoSource>(
      "VideoSource", field<&VideoSource::id>("id"), field<&VideoSource::name>("name"),
      field<&VideoSource::path>("path"), field<&VideoSource::width>("width", or_default),
      field<&VideoSource::height>("height", or_default), field<&VideoSource::frame_rate>("frame_rate", or_value(0.0)),
      field<&VideoSource::duration>("duration", or_value(0.0)), field<&VideoSource::codec>("codec", or_default));
}

constexpr auto json_record(json::tag_t<MovieInfo>) {
  using namespace json;
  // No field has a fallback, unlike the similar ones of `VideoSource`: a missing `duration` is not
  // turned into 0.0 here.
  return record<MovieInfo>("MovieInfo", field<&MovieInfo::width>("width"), field<&MovieInfo::height>("height"),
                           field<&MovieInfo::pixel_aspect>("pixel_aspect"), field<&MovieInfo::duration>("duration"),
                           field<&MovieInfo::frame_rate>("frame_rate"), field<&MovieInfo::frame_count>("frame_count"),
                           field<&MovieInfo::codec>("codec"), field<&MovieInfo::codec_detail>("codec_detail"),
                           field<&MovieInfo::decodable>("decodable"), field<&MovieInfo::has_audio>("has_audio"),
                           field<&MovieInfo::quicktime>("quicktime"));
}

constexpr auto json_record(json::tag_t<Bus>) {
  using namespace json;
  return record<Bus>("Bus", field<&Bus::id>("id"), field<&Bus::name>("name"), field<&Bus::format>("format"));
}

constexpr auto json_record(json::tag_t<OutputPath>) {
  using namespace json;
  return record<OutputPath>("OutputPath", field<&OutputPath::name>("name"),
                            field<&OutputPath::first_channel>("first_channel"), field<&OutputPath::format>("format"));
}

constexpr auto json_record(json::tag_t<MemoryLocation>) {
  using namespace json;
  // A marker stored without `ruler` goes to `kFirstMarkerRuler`, a named constant, so the fallback
  // follows if that constant changes. `start` and `end` are not compared with each other here.
  return record<MemoryLocation>(
      "MemoryLocation", field<&MemoryLocation::id>("id"), field<&MemoryLocation::number>("number"),
      field<&MemoryLocation::name>("name"), field<&MemoryLocation::kind>("kind"),
      field<&MemoryLocation::start>("start"), field<&MemoryLocation::end>("end"),
      field<&MemoryLocation::comments>("comments", or_default), field<&MemoryLocation::color>("color", or_default),
      field<&MemoryLocation::ruler>("ruler", or_value(kFirstMarkerRuler)),
      field<&MemoryLocation::track>("track", or_default));
}

constexpr auto json_record(json::tag_t<Group>) {
  using namespace json;
  // `members` are stored as references and not matched against the tracks, so a group may name a
  // track that no longer exists until the repair after loading.
  return record<Group>("Group", field<&Group::id>("id"), field<&Group::name>("name"), field<&Group::letter>("letter"),
                       field<&Group::members>("members"), field<&Group::edit>("edit"), field<&Group::mix>("mix"),
                       field<&Group::active>("active"), field<&Group::color>("color"),
                       field<&Group::attributes>("attributes", or_default));
}

namespace grid {
// Inside this namespace `Note` is `grid::Note`, a note length, and not the MIDI note described
// earlier. The tag type differs, so the two overloads do not collide.
constexpr auto json_record(json::tag_t<Note>) {
  using namespace json;
  return record<Note>("GridValue::Note", field<&Note::value>("value"), field<&Note::dotted>("dotted"),
                      field<&Note::triplet>("triplet"));
}
}  // namespace grid

}  // namespace dravelin::model

namespace dravelin::model::json {

template <>
struct Description<GridValue::Kind> {
  static constexpr auto get() {
    // "Note" holds an object with `value`, `dotted` and `triplet`, while the other three hold one
    // bare number. Since those three all store a member called `value`, the name is all that
    // separates half a second from half a frame.
    return variant_enum<GridValue::Kind>(
        struct_variant(kGridValueNames[0]), newtype<&grid::Seconds::value>(kGridValueNames[1]),
        newtype<&grid::Frames::value>(kGridValueNames[2]), newtype<&grid::Samples::value>(kGridValueNames[3]));
  }
};

}  // namespace dravelin::model::json

namespace dravelin::model {

constexpr auto json_record(json::tag_t<ZoomState>) {
  using namespace json;
  return record<ZoomState>("ZoomState", field<&ZoomState::samples_per_px>("samples_per_px"),
                           field<&ZoomState::scroll>("scroll"), field<&ZoomState::waveform_zoom>("waveform_zoom"),
                           field<&ZoomState::presets>("presets"));
}

constexpr auto json_record(json::tag_t<ZoomToggle>) {
  using namespace json;
  return record<ZoomToggle>("ZoomToggle", field<&ZoomToggle::samples_per_px>("samples_per_px"),
                            field<&ZoomToggle::scroll>("scroll"), field<&ZoomToggle::heights>("heights"));
}

constexpr auto json_record(json::tag_t<EditState>) {
  using namespace json;
  using E = EditState;
  // The fields with a fallback are spread among the required ones, so the object form tolerates
  // their absence wherever they stand. A missing required key, such as `nudge`, fails the edit
  // state, and with it the session, whose `edit` has no fallback. A new setting therefore needs a
  // fallback if existing sessions are to open.
  return record<E>(
      "EditState", field<&E::tool>("tool"), field<&E::edit_mode>("edit_mode"), field<&E::selection>("selection"),
      field<&E::selected_tracks>("selected_tracks"), field<&E::selected_clips>("selected_clips", or_default),
      field<&E::selected_sources>("selected_sources", or_default), field<&E::playhead>("playhead"),
      field<&E::grid>("grid"), field<&E::nudge>("nudge"), field<&E::grid_lines>("grid_lines", or_value(true)),
      field<&E::main_counter>("main_counter"), field<&E::sub_counter>("sub_counter", or_default),
      field<&E::zoom>("zoom"), field<&E::zoom_toggle>("zoom_toggle", or_default), field<&E::rulers>("rulers"),
      field<&E::link_timeline_edit>("link_timeline_edit"), field<&E::link_track_edit>("link_track_edit"),
      field<&E::insertion_follows_playback>("insertion_follows_playback"), field<&E::loop_playback>("loop_playback"),
      field<&E::pre_post_roll>("pre_post_roll"), field<&E::pre_roll>("pre_roll"), field<&E::post_roll>("post_roll"),
      field<&E::tab_to_transient>("tab_to_transient"), field<&E::automation_follows_edit>("automation_follows_edit"),
      field<&E::markers_follow_edit>("markers_follow_edit"), field<&E::layered_editing>("layered_editing"),
      field<&E::mirrored_midi>("mirrored_midi"), field<&E::click>("click"), field<&E::countoff>("countoff"),
      field<&E::countoff_bars>("countoff_bars"), field<&E::midi_merge>("midi_merge"),
      field<&E::record_mode>("record_mode"), field<&E::loop_record>("loop_record"), field<&E::quickpunch>("quickpunch"),
      field<&E::scrolling>("scrolling"), field<&E::solo_mode>("solo_mode"),
      field<&E::pre_fader_metering>("pre_fader_metering"), field<&E::delay_compensation>("delay_compensation"),
      field<&E::keyboard_focus>("keyboard_focus"), field<&E::timeline_selection>("timeline_selection"),
      field<&E::flags>("flags", or_default), field<&E::values>("values", or_default));
}

constexpr auto json_record(json::tag_t<Session>) {
  using namespace json;
  using S = Session;
  // `format_version` is written first but read like any other field: nothing here compares it or
  // chooses another layout by it. `next_id` is likewise taken as stored, without a check against
  // the ids in use, so new ids should be handed out only after the repair.
  return record<S>("Session", field<&S::format_version>("format_version"), field<&S::name>("name"),
                   field<&S::sample_rate>("sample_rate"), field<&S::bit_depth>("bit_depth"),
                   field<&S::frame_rate>("frame_rate"), field<&S::timecode_start>("timecode_start"),
                   field<&S::tempo>("tempo"), field<&S::key_signatures>("key_signatures", or_default),
                   field<&S::tracks>("tracks"), field<&S::sources>("sources"), field<&S::videos>("videos", or_default),
                   field<&S::busses>("busses"), field<&S::outputs>("outputs"), field<&S::markers>("markers"),
                   field<&S::groups>("groups"), field<&S::edit>("edit"), field<&S::next_id>("next_id"),
                   field<&S::comments>("comments", or_default),
                   field<&S::midi_originals>("midi_originals", or_default));
}

// The two documents read straight from text.

constexpr auto json_record(json::tag_t<GroupFile>) {
  using namespace json;
  // `format` and `version` are read as plain values and matched against nothing here, so whoever
  // reads a group file must compare them before relying on the lanes.
  return record<GroupFile>("GroupFile", field<&GroupFile::format>("format"), field<&GroupFile::version>("version"),
                           field<&GroupFile::sample_rate>("sample_rate"), field<&GroupFile::length>("length"),
                           field<&GroupFile::lanes>("lanes"), field<&GroupFile::audio>("audio"));
}

constexpr auto json_record(json::tag_t<Take>) {
  using namespace json;
  return record<Take>("Take", field<&Take::track>("track"), field<&Take::path>("path"),
                      field<&Take::channels>("channels"));
}

// `pass` and `punch` read as none when absent from the object, but the array
// form must hold them (null allowed).
constexpr auto json_record(json::tag_t<Recording>) {
  using namespace json;
  // Neither `pass` nor `punch` has `omit_if_none`, so an absent one is written as null and its key
  // stays in the text. This differs from `Insert::state`, whose key disappears.
  return record<Recording>("Recording", field<&Recording::start>("start"), field<&Recording::pass>("pass"),
                           field<&Recording::punch>("punch"), field<&Recording::rate>("rate"),
                           field<&Recording::takes>("takes"));
}

}  // namespace dravelin::model
