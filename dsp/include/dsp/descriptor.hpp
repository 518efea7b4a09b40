#pragma once
// Descriptors of processors: what a processor is called, how it is
// classified and which parameters it has, with their ranges, defaults, units
// and display tapers. The built-in processors have a static table of these
// (catalog.hpp); the plug-in hosts build one per hosted plug-in.
//
// Parameter values are 32-bit floats in the parameter's own unit (dB, Hz,
// ms, percent, ...), never normalised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

// Processor category; the names are the printed and serialised forms.
enum class Category : std::uint8_t {
  Eq = 0,
  Dynamics = 1,
  PitchShift = 2,
  Reverb = 3,
  Delay = 4,
  Modulation = 5,
  Harmonic = 6,
  Dither = 7,
  Instrument = 8,
  Other = 9,
};

// Unit of a parameter value. Toggle (0 or 1) and Choice (an index into the
// choice texts) hold whole numbers.
enum class ParamUnit : std::uint8_t {
  None = 0,
  Db = 1,
  Hz = 2,
  Ms = 3,
  Percent = 4,
  Ratio = 5,
  Semitones = 6,
  Cents = 7,
  Seconds = 8,
  Toggle = 9,
  Choice = 10,
};

// How a control spreads the range over its travel; processors ignore it.
enum class Taper : std::uint8_t { Linear = 0, Log = 1 };
using ParamTaper = Taper;

std::string_view category_name(Category c) noexcept;
std::string_view unit_name(ParamUnit u) noexcept;
std::string_view taper_name(Taper t) noexcept;

// One parameter description.
struct ParamInfo {
  std::string id;
  std::string name;
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;
  ParamUnit unit = ParamUnit::None;
  Taper taper = Taper::Linear;
  // The label of each choice index; empty unless `unit` is Choice.
  std::vector<std::string> choices;
  // Whole numbers only, whatever the unit: a hosted plug-in's stepped
  // parameter that is neither a toggle nor a list of choices.
  bool integer = false;

  // True for the units whose values are whole numbers (Toggle, Choice).
  bool stepped() const noexcept { return unit == ParamUnit::Toggle || unit == ParamUnit::Choice; }

  // The value made legal for this parameter: NaN becomes the default, the
  // value is limited to [min, max], and for stepped units and integer
  // parameters it is rounded to the nearest whole number (halves away from
  // zero) and limited again.
  float clamp(float value) const noexcept;

  // The display text of a value (clamped first), by unit: "-inf dB",
  // "12.00 kHz", "80.0 Hz", "10.0 ms", "50%", "4.0:1", "3 st", "7 ct",
  // "1.20 s", "On"/"Off", or the choice label.
  std::string format_value(float value) const;

  bool operator==(const ParamInfo&) const = default;
};

// The read-only descriptor of a processor.
struct PluginInfo {
  std::string id;
  std::string name;
  // A short form of the name (at most 8 characters for the built-ins).
  std::string short_name;
  std::vector<ParamInfo> params;
  Category category = Category::Other;
  bool is_instrument = false;
  // Set for every built-in effect except the time shift; clear for the
  // built-in instruments and for hosted plug-ins.
  bool offline = false;

  // The first parameter whose identifier equals `id` byte for byte.
  const ParamInfo* param(std::string_view id) const noexcept;
  // Its index in `params`.
  std::optional<std::size_t> param_index(std::string_view id) const noexcept;

  bool operator==(const PluginInfo&) const = default;
};

// What a plug-in host knows of a plug-in without making an instance: the
// descriptor an instance gave (`described`), else the catalogue's listing of
// it with no parameters (`failed` when an instance could not be made).
struct PluginListing {
  std::shared_ptr<const PluginInfo> info;
  bool described = false;
  bool failed = false;
};

// The stored parameter values of a built-in processor: one value per
// descriptor parameter, in descriptor order, starting at the defaults. The
// parameter list is the descriptor's (static, not owned).
class ParamValues {
 public:
  ParamValues() = default;
  explicit ParamValues(std::span<const ParamInfo> params);

  // Stores `value` made valid by ParamInfo::clamp into the first parameter
  // whose identifier matches byte for byte and whose index is below the
  // number of stored values; answers its index. Unknown identifiers change
  // nothing and answer nothing. Never allocates.
  std::optional<std::size_t> set(std::string_view id, float value) noexcept;
  // Stores a value by index (clamped); false when the index is out of range.
  bool set_index(std::size_t index, float value) noexcept;
  // The stored value of the first parameter with that identifier.
  std::optional<float> get(std::string_view id) const noexcept;
  // The stored value at an index, 0 when out of range.
  float at(std::size_t index) const noexcept { return index < values_.size() ? values_[index] : 0.0f; }
  float operator[](std::size_t index) const noexcept { return at(index); }

  std::span<const float> values() const noexcept { return values_; }
  std::span<const ParamInfo> params() const noexcept { return params_; }
  std::size_t size() const noexcept { return values_.size(); }

 private:
  std::span<const ParamInfo> params_;
  std::vector<float> values_;
};

}  // namespace dravelin::dsp
