/*
 * Turns audio settings and what a device reports into a concrete stream configuration, converts
 * samples between device formats and float, and writes settings and devices as JSON. For playback,
 * find_device resolves the configured name, then choose_output_config picks rate, format, channel
 * count and the buffer sizes to try in turn. The ranking in format_rank ties the parts together:
 * selection, listing and conversion must agree on which formats are supported. No state is kept
 * between calls. Unavailable names are logged and replaced by the default, while malformed
 * settings and unusable outputs come back as error strings.
 */
#include "playback/devices.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "common/log.hpp"
#include "playback/samples.hpp"

namespace dravelin::playback {

namespace {
constexpr std::string_view kDevicesLogTarget = "dravelin_playback::devices";

// An absent value is written as an explicit null, which audio_config_from_json reads back as not
// set, so settings survive a round trip.
nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
nlohmann::json opt(const std::optional<std::uint32_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
}  // namespace

std::string_view format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

// The limit must stay equal to the default rank in format_rank: a format is usable when it has a
// rank of its own there.
bool is_usable(SampleFormat format) noexcept { return format_rank(format) < 3; }

// Lower is better. A rank below 3 makes a format selectable for streams, so write_samples and
// read_samples need a matching case before another format is ranked here.
int format_rank(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::F32: return 0;
    case SampleFormat::I32: return 1;
    case SampleFormat::I16: return 2;
    default: return 3;
  }
}

// Gives storage size, not precision: I24 counts as 4 bytes like I32, so 100 such samples take 400
// bytes, not 300.
std::size_t sample_bytes(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

// Of the named kinds only BackendSpecific shows detail; the others return fixed text and drop it.
std::string DeviceError::text() const {
  switch (kind) {
    case Kind::DeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case Kind::StreamTypeNotSupported: return "The requested stream type is not supported by the device.";
    case Kind::StreamConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case Kind::InvalidArgument: return "The requested device does not support this capability (invalid argument)";
    case Kind::StreamIdOverflow: return "Adding a new stream ID would cause an overflow";
    case Kind::BackendSpecific: return fmt::format("A backend-specific error has occurred: {}", detail);
  }
  return detail;
}

// Offset and n count single samples across channels, not frames or bytes, because the pointer is
// cast to the sample type before the offset is added. The caller must keep offset + n within the
// buffer's sample count.
void write_samples(SampleBuffer out, std::size_t offset, const float* in, std::size_t n) noexcept {
  switch (out.format) {
    case SampleFormat::F32: std::memcpy(static_cast<float*>(out.data) + offset, in, n * sizeof(float)); return;
    case SampleFormat::I32: {
      auto* d = static_cast<std::int32_t*>(out.data) + offset;
      for (std::size_t i = 0; i < n; ++i) d[i] = float_to_i32(in[i]);
      return;
    }
    case SampleFormat::I16: {
      auto* d = static_cast<std::int16_t*>(out.data) + offset;
      for (std::size_t i = 0; i < n; ++i) d[i] = float_to_i16(in[i]);
      return;
    }
    default:
      std::memset(static_cast<std::byte*>(out.data) + offset * sample_bytes(out.format), 0,
                  n * sample_bytes(out.format));
  }
}

// The reverse of write_samples, with the same offset rule. A format without a conversion yields
// zeros, so out is filled on every path.
void read_samples(SampleBuffer in, std::size_t offset, float* out, std::size_t n) noexcept {
  switch (in.format) {
    case SampleFormat::F32: std::memcpy(out, static_cast<const float*>(in.data) + offset, n * sizeof(float)); return;
    case SampleFormat::I32: {
      const auto* s = static_cast<const std::int32_t*>(in.data) + offset;
      for (std::size_t i = 0; i < n; ++i) out[i] = i32_to_float(s[i]);
      return;
    }
    case SampleFormat::I16: {
      const auto* s = static_cast<const std::int16_t*>(in.data) + offset;
      for (std::size_t i = 0; i < n; ++i) out[i] = i16_to_float(s[i]);
      return;
    }
    default: std::fill(out, out + n, 0.0f);
  }
}

nlohmann::json to_json(const AudioConfig& c) {
  return nlohmann::json{{"system", opt(c.system)},
                        {"output", opt(c.output)},
                        {"input", opt(c.input)},
                        {"sample_rate", opt(c.sample_rate)},
                        {"buffer_size", opt(c.buffer_size)}};
}

nlohmann::json to_json(const DeviceInfo& d) {
  return nlohmann::json{{"name", d.name},
                        {"is_default", d.is_default},
                        {"max_channels", d.max_channels},
                        {"sample_rates", d.sample_rates},
                        {"buffer_min", opt(d.buffer_min)},
                        {"buffer_max", opt(d.buffer_max)}};
}

nlohmann::json to_json(const DeviceList& l) {
  nlohmann::json outs = nlohmann::json::array(), ins = nlohmann::json::array();
  for (const auto& d : l.outputs) outs.push_back(to_json(d));
  for (const auto& d : l.inputs) ins.push_back(to_json(d));
  return nlohmann::json{{"name", l.name}, {"is_default", l.is_default}, {"outputs", outs}, {"inputs", ins}};
}

std::expected<AudioConfig, std::string> audio_config_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::unexpected(std::string("the audio settings must be an object"));
  AudioConfig c;
  auto text = [&](const char* key, std::optional<std::string>& out) -> std::expected<void, std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string()) return std::unexpected(fmt::format("audio setting `{}` must be a string", key));
    out = it->get<std::string>();
    return {};
  };
  auto number = [&](const char* key, std::optional<std::uint32_t>& out) -> std::expected<void, std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    // The parser stores non-negative integers as unsigned, so -1 and 48000.0 fail the first test
    // and 4294967296 fails the second. The value is read as 64 bits because a 32-bit read would
    // wrap that last one to 0 before the range check.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      return std::unexpected(fmt::format("audio setting `{}` must be an integer from 0 to 4294967295", key));
    out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return {};
  };
  // The five reads run while the list is built, before a result is looked at. With several bad
  // settings, the first in this order is reported.
  for (auto r : {text("system", c.system), text("output", c.output), text("input", c.input),
                 number("sample_rate", c.sample_rate), number("buffer_size", c.buffer_size)})
    if (!r) return std::unexpected(r.error());
  return c;
}

namespace devices {

// Ignores ASCII case, so `ALSA` passes. Another name leads to a warning, not a failure, and the
// settings stay unchanged.
void check_system(const AudioConfig& config) {
  if (!config.system) return;
  std::string lower = *config.system;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower != "alsa")
    log::log(log::Level::Warn, kDevicesLogTarget, "audio system `{}` is not available; using the default",
             *config.system);
}

// A failed query counts the same as an empty list, so a device that cannot be asked is passed
// over.
static bool offers(const Device& device, Direction direction) {
  auto configs = device.supported_configs(direction);
  return configs && !configs->empty();
}

// The result can be null when there is no default device, so callers must check it. A device with
// the right name but no configuration for the direction is skipped, and the search goes on before
// falling back.
std::shared_ptr<Device> find_device(DeviceLayer& layer, const std::optional<std::string>& name, Direction direction) {
  if (!name) return layer.default_device(direction);
  for (auto& d : layer.devices())
    if (d && d->name() == *name && offers(*d, direction)) return d;
  log::log(log::Level::Warn, kDevicesLogTarget, "audio device `{}` is not available; using the default", *name);
  return layer.default_device(direction);
}

// One pass keeps the best candidate: format rank decides, channel count breaks ties, and a full
// tie keeps the earlier entry. F32 with 2 channels beats I16 with 8, while F32 with 4 beats F32
// with 2.
std::optional<DeviceConfig> choose_input_config(const std::vector<SupportedConfig>& configs, std::uint32_t rate) {
  const SupportedConfig* kept = nullptr;
  for (const auto& c : configs) {
    if (!is_usable(c.format) || c.min_rate > rate || rate > c.max_rate) continue;
    if (!kept || format_rank(c.format) < format_rank(kept->format) ||
        (format_rank(c.format) == format_rank(kept->format) && c.channels > kept->channels))
      kept = &c;
  }
  if (!kept) return std::nullopt;
  return DeviceConfig{kept->channels, rate, kept->buffer, kept->format};
}

std::optional<DeviceInfo> describe_device(const Device& device, Direction direction,
                                          const std::optional<std::string>& default_name) {
  auto configs = device.supported_configs(direction);
  if (!configs) return std::nullopt;
  DeviceInfo info;
  info.name = device.name();
  for (const auto& c : *configs) {
    if (!is_usable(c.format)) continue;
    info.max_channels = std::max(info.max_channels, c.channels);
    if (c.buffer) {
      // Widens the range over the usable configurations: 64 to 1024 and 256 to 4096 give 64 to
      // 4096. A size inside it may still not fit one particular configuration, so
      // choose_output_config checks the chosen one's own limits.
      info.buffer_min = info.buffer_min ? std::min(*info.buffer_min, c.buffer->min) : c.buffer->min;
      info.buffer_max = info.buffer_max ? std::max(*info.buffer_max, c.buffer->max) : c.buffer->max;
    }
  }
  for (std::uint32_t r : kStandardRates)
    if (std::any_of(configs->begin(), configs->end(), [&](const SupportedConfig& c) {
          return is_usable(c.format) && c.min_rate <= r && r <= c.max_rate;
        }))
      info.sample_rates.push_back(r);
  info.is_default = default_name && *default_name == info.name;
  return info;
}

std::vector<DeviceList> device_infos(DeviceLayer& layer) {
  DeviceList list{"ALSA", true, {}, {}};
  auto name_of = [&](Direction d) -> std::optional<std::string> {
    auto dev = layer.default_device(d);
    return dev ? std::optional(dev->name()) : std::nullopt;
  };
  const auto default_out = name_of(Direction::Output);
  const auto default_in = name_of(Direction::Input);
  const auto all = layer.devices();
  // The tuples carry pointers so that results land directly in list. A device that both plays and
  // records appears in both lists.
  for (auto [direction, default_name, out] : {std::tuple{Direction::Output, &default_out, &list.outputs},
                                              std::tuple{Direction::Input, &default_in, &list.inputs}}) {
    for (const auto& d : all) {
      if (!d || !offers(*d, direction)) continue;
      if (auto info = describe_device(*d, direction, *default_name)) out->push_back(std::move(*info));
    }
  }
  return {std::move(list)};
}

std::vector<std::uint32_t> buffer_sizes_within(const std::optional<DeviceInfo>& info) {
  std::vector<std::uint32_t> sizes;
  // A missing bound sets no limit, and without device info the full standard list is offered.
  for (std::uint32_t s : kStandardBufferSizes)
    if (!info || ((!info->buffer_min || s >= *info->buffer_min) && (!info->buffer_max || s <= *info->buffer_max)))
      sizes.push_back(s);
  return sizes;
}

std::expected<OutputChoice, std::string> choose_output_config(const Device& device, const AudioConfig& config,
                                                              std::uint32_t session_rate, std::uint16_t main_width) {
  std::vector<std::uint32_t> rates;
  // The requested rate goes first and the first rate with a match ends the search. With 96000
  // requested and a 48000 session, an I16 match at 96000 wins over F32 at 48000.
  if (config.sample_rate) rates.push_back(*config.sample_rate);
  rates.push_back(session_rate);
  std::optional<DeviceConfig> chosen;
  if (auto configs = device.supported_configs(Direction::Output)) {
    for (std::uint32_t r : rates) {
      const SupportedConfig* kept = nullptr;
      for (const auto& c : *configs) {
        // With a main width of 6, entries of 2 to 6 channels qualify and one of 8 does not. A
        // width below 2 matches nothing and leads to the device default.
        if (!is_usable(c.format) || c.min_rate > r || r > c.max_rate || c.channels < 2 || c.channels > main_width)
          continue;
        if (!kept || format_rank(c.format) < format_rank(kept->format) ||
            (format_rank(c.format) == format_rank(kept->format) && c.channels > kept->channels))
          kept = &c;
      }
      if (kept) {
        chosen = DeviceConfig{kept->channels, r, kept->buffer, kept->format};
        break;
      }
    }
  }
  // The default is taken as it stands, so its rate and channel count may differ from what was
  // asked. Its format is checked because write_samples must be able to convert to it.
  if (!chosen) {
    auto def = device.default_config(Direction::Output);
    if (!def) return std::unexpected(def.error().text());
    if (!is_usable(def->format))
      return std::unexpected(fmt::format("unsupported device sample format {}", format_name(def->format)));
    chosen = *def;
  }
  OutputChoice choice{*chosen, {}};
  if (const auto b = config.buffer_size) {
    // A size outside the limits is dropped without an error. Since nullopt, the device's own
    // default, is added afterwards, the caller has something to try: with limits 64 to 1024, a
    // request for 256 gives 256 then nullopt, and 32 gives nullopt alone.
    const bool valid = chosen->buffer ? chosen->buffer->min <= *b && *b <= chosen->buffer->max : 16 <= *b && *b <= 8192;
    if (valid) choice.attempts.push_back(*b);
  }
  choice.attempts.push_back(std::nullopt);
  return choice;
}

}  // namespace devices
}  // namespace dravelin::playback
