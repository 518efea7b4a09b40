/*
 * Checks device lookup, configuration choice, device listing, JSON settings, sample conversion and
 * error texts against fake devices held in memory. Most tests fill a fake device with supported
 * configurations, call one function and compare the whole result, so an added field or changed
 * tie-break shows up as a mismatch. Warnings reach the tests through a log sink that appends to
 * one shared list, which must be emptied before each check that counts them. The last test
 * exercises the fake device itself: building, pumping, losing and releasing a stream.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "common/log.hpp"
#include "playback/devices.hpp"
#include "playback/fake_devices.hpp"
#include "playback/samples.hpp"

using namespace dravelin;
using namespace dravelin::playback;

namespace devices_test {

// Shared by the sink and the tests, because the sink is a plain function with no object of its own
// to write to.
std::vector<std::string> g_warnings;
void capture(log::Level level, std::string_view target, std::string_view message) {
  // Levels other than Warn are dropped, so unrelated logging cannot upset the counts. Target and
  // message are joined with ": " so that one string comparison covers both.
  if (level == log::Level::Warn) g_warnings.push_back(std::string(target) + ": " + std::string(message));
}
// Captures warnings for the length of a scope, starting from an empty list. Scopes must not be
// nested: the inner one clears the outer one's warnings and detaches the sink when it ends.
struct LogCapture {
  LogCapture() {
    g_warnings.clear();
    log::set_sink(capture);
  }
  ~LogCapture() { log::set_sink(nullptr); }
};

constexpr auto F32 = SampleFormat::F32;
constexpr auto I32 = SampleFormat::I32;
constexpr auto I16 = SampleFormat::I16;
// Appears in the tables as a format the choice functions cannot use, so its entries must lose even
// when they offer more channels.
constexpr auto U8 = SampleFormat::U8;

// Takes the buffer range last so that it can be left out, although the struct stores it before the
// format. No range means the device does not report its buffer limits. The rates lo and hi are
// both inclusive.
SupportedConfig cfg(std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f,
                    std::optional<BufferRange> b = std::nullopt) {
  return SupportedConfig{ch, lo, hi, b, f};
}

// Sets both directions explicitly, so a direction left out is a successful query with no
// configurations. That differs from a failed query, which tests create by assigning an
// std::unexpected.
std::shared_ptr<FakeDevice> device(std::string name, std::vector<SupportedConfig> out,
                                   std::vector<SupportedConfig> in = {}) {
  auto d = std::make_shared<FakeDevice>(std::move(name));
  d->configs[Direction::Output] = std::move(out);
  d->configs[Direction::Input] = std::move(in);
  return d;
}

}  // namespace devices_test

using namespace devices_test;

TEST(Devices, CheckSystemWarnsOnlyForOtherSystems) {
  // Letter case is ignored but nothing is trimmed: "ALSA" passes quietly, while "alsa " with its
  // trailing space counts as another system.
  for (auto [name, warns] :
       {std::pair{"alsa", false}, {"Alsa", false}, {"ALSA", false}, {"jack", true}, {"alsa ", true}}) {
    // A fresh capture for each name empties the list, so the expected count of one belongs to this
    // name alone.
    LogCapture log;
    devices::check_system(AudioConfig{.system = name});
    if (warns) {
      ASSERT_EQ(g_warnings.size(), 1u) << name;
      EXPECT_EQ(g_warnings[0],
                fmt::format("dravelin_playback::devices: audio system `{}` is not available; using the default", name));
    } else {
      EXPECT_TRUE(g_warnings.empty()) << name;
    }
  }
  // With no system configured there is nothing to compare, so no warning is due.
  LogCapture log;
  devices::check_system(AudioConfig{});
  EXPECT_TRUE(g_warnings.empty());
}

// A named device must match exactly and have configurations for the wanted direction. Otherwise
// the default for that direction is returned with one warning. Asking for no name gives the same
// default silently.
TEST(Devices, FindDeviceMatchesExactlyAmongThoseOfferingTheDirection) {
  FakeDeviceLayer layer;
  auto a = device("hw:A", {cfg(2, 8000, 96000, F32)});
  auto in_only = device("mic", {}, {cfg(1, 8000, 96000, I16)});
  auto def = device("default", {cfg(2, 8000, 96000, F32)}, {cfg(2, 8000, 96000, F32)});
  layer.list = {a, in_only, def};
  layer.defaults[Direction::Output] = def;
  layer.defaults[Direction::Input] = def;
  {
    LogCapture log;
    EXPECT_EQ(devices::find_device(layer, std::nullopt, Direction::Output), def);
    EXPECT_EQ(devices::find_device(layer, "hw:A", Direction::Output), a);
    EXPECT_EQ(devices::find_device(layer, "mic", Direction::Input), in_only);
    EXPECT_TRUE(g_warnings.empty());
  }
  // Three ways to miss: a difference in letter case, a device that exists but offers only input,
  // and a name that is not listed at all.
  for (auto [name, dir] :
       {std::pair{"HW:A", Direction::Output}, {"mic", Direction::Output}, {"gone", Direction::Input}}) {
    LogCapture log;
    EXPECT_EQ(devices::find_device(layer, std::string(name), dir), def) << name;
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0],
              fmt::format("dravelin_playback::devices: audio device `{}` is not available; using the default", name));
  }
  // Without a default to fall back on, the result is a null pointer, both for an unknown name and
  // for no name, so callers have to handle null.
  layer.defaults.clear();
  LogCapture log;
  EXPECT_EQ(devices::find_device(layer, std::string("gone"), Direction::Output), nullptr);
  EXPECT_EQ(devices::find_device(layer, std::nullopt, Direction::Input), nullptr);
}

// Configurations that do not contain the rate or have an unusable format drop out. The rest are
// ranked by format, F32 then I32 then I16, next by channel count, and finally by list order. Thus
// mono F32 beats stereo I16, and stereo I32 beats eight channels of I16.
TEST(Devices, ChooseInputConfigTable) {
  // Also serves as a marker: where two entries differ only in their range, finding this range in
  // the result proves that the first one was kept.
  const BufferRange b{64, 4096};
  struct Case {
    const char* what;
    std::vector<SupportedConfig> configs;
    std::uint32_t rate;
    // Holds the one requested rate rather than the supported span, and is empty when nothing fits.
    // At 48000, for example, spans ending at 44100 and starting at 48001 both miss.
    std::optional<DeviceConfig> want;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"format before channels", {cfg(2, 8000, 96000, I16), cfg(1, 8000, 96000, F32, b)}, 48000, DeviceConfig{1, 48000, b, F32}},
      {"more channels at equal rank", {cfg(2, 8000, 96000, F32), cfg(8, 8000, 96000, F32)}, 44100, DeviceConfig{8, 44100, {}, F32}},
      {"equal ones keep the first", {cfg(2, 8000, 96000, F32, b), cfg(2, 8000, 96000, F32)}, 44100, DeviceConfig{2, 44100, b, F32}},
      {"i32 before i16", {cfg(8, 8000, 96000, I16), cfg(2, 8000, 96000, I32)}, 96000, DeviceConfig{2, 96000, {}, I32}},
      {"rate bounds inclusive", {cfg(2, 48000, 48000, I16)}, 48000, DeviceConfig{2, 48000, {}, I16}},
      {"rate outside every configuration", {cfg(2, 8000, 44100, F32), cfg(2, 48001, 96000, F32)}, 48000, std::nullopt},
      {"unusable formats skipped", {cfg(8, 8000, 96000, U8), cfg(2, 8000, 96000, SampleFormat::I24)}, 48000, std::nullopt},
      {"nothing", {}, 48000, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(devices::choose_input_config(c.configs, c.rate), c.want) << c.what;
}

// Usable configurations of a device are merged per direction. For the card's outputs the channel
// maximum is 6, the buffer limits are min(64, 32) = 32 and max(2048, 8192) = 8192, and the U8
// entry adds neither its 16 channels nor its range of 1 to 100000.
TEST(Devices, DeviceInfosDescribeEachDirectionInOrder) {
  FakeDeviceLayer layer;
  auto card =
      device("card",
             {cfg(2, 40000, 50000, I16, BufferRange{64, 2048}), cfg(6, 8000, 192000, F32, BufferRange{32, 8192}),
              cfg(16, 8000, 192000, U8, BufferRange{1, 100000})},
             {cfg(1, 44100, 44100, I32)});
  // A device with only unusable formats is still listed, but with zero channels and no rates. One
  // with no configurations at all is left out.
  auto eight_bit = device("eight", {cfg(2, 8000, 48000, U8)});
  auto broken = device("broken", {cfg(2, 8000, 48000, F32)});
  // A failed query removes the device from the input list only; its outputs are still described.
  broken->configs[Direction::Input] = std::unexpected(DeviceError{DeviceError::Kind::DeviceNotAvailable, {}});
  auto none = device("none", {});
  layer.list = {card, eight_bit, broken, none};
  // Defaults are tracked per direction, so the card is the default among the inputs but not among
  // the outputs.
  layer.defaults[Direction::Output] = broken;
  layer.defaults[Direction::Input] = card;
  const auto lists = devices::device_infos(layer);
  ASSERT_EQ(lists.size(), 1u);
  const DeviceList want{
      "ALSA",
      true,
      {DeviceInfo{"card", false, 6, {44100, 48000, 88200, 96000, 176400, 192000}, 32, 8192},
       DeviceInfo{"eight", false, 0, {}, std::nullopt, std::nullopt},
       DeviceInfo{"broken", true, 2, {44100, 48000}, std::nullopt, std::nullopt}},
      {DeviceInfo{"card", true, 1, {44100}, std::nullopt, std::nullopt}},
  };
  EXPECT_EQ(lists[0], want);
  // A range of 40,000 to 50,000 Hz alone.
  auto narrow = device("narrow", {cfg(2, 40000, 50000, I16)});
  // The ends of the span, 40000 and 50000, are not reported themselves; only the known rates lying
  // between them are.
  EXPECT_EQ(devices::describe_device(*narrow, Direction::Output, std::nullopt)->sample_rates,
            (std::vector<std::uint32_t>{44100, 48000}));
  // Without defaults nothing is the default.
  layer.defaults.clear();
  for (const auto& d : devices::device_infos(layer)[0].outputs) EXPECT_FALSE(d.is_default) << d.name;
}

// The candidates are powers of two from 32 to 8192, filtered by inclusive limits. A missing limit
// leaves that side open, and a missing device leaves both open. Limits of 100 and 300 keep 128 and
// 256.
TEST(Devices, BufferSizesWithinTable) {
  using V = std::vector<std::uint32_t>;
  const V all{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};
  auto info = [](std::optional<std::uint32_t> lo, std::optional<std::uint32_t> hi) {
    return std::optional(DeviceInfo{"d", false, 2, {}, lo, hi});
  };
  EXPECT_EQ(devices::buffer_sizes_within(std::nullopt), all);
  EXPECT_EQ(devices::buffer_sizes_within(info(std::nullopt, std::nullopt)), all);
  EXPECT_EQ(devices::buffer_sizes_within(info(64, 1024)), (V{64, 128, 256, 512, 1024}));
  EXPECT_EQ(devices::buffer_sizes_within(info(100, 300)), (V{128, 256}));
  EXPECT_EQ(devices::buffer_sizes_within(info(2048, std::nullopt)), (V{2048, 4096, 8192}));
  EXPECT_EQ(devices::buffer_sizes_within(info(std::nullopt, 32)), (V{32}));
  // A range that falls between two candidates yields an empty list, not the nearest size.
  EXPECT_EQ(devices::buffer_sizes_within(info(300, 310)), V{});
}

// The expected texts list their keys alphabetically because nlohmann::json sorts object keys by
// default, whatever the order of the struct's fields.
TEST(Devices, JsonForms) {
  EXPECT_EQ(to_json(AudioConfig{}).dump(),
            R"({"buffer_size":null,"input":null,"output":null,"sample_rate":null,"system":null})");
  // The initializer is positional, with the output before the input: "hw:0" is the output and
  // "hw:1" the input.
  const AudioConfig full{"ALSA", "hw:0", "hw:1", 48000, 256};
  EXPECT_EQ(to_json(full).dump(),
            R"({"buffer_size":256,"input":"hw:1","output":"hw:0","sample_rate":48000,"system":"ALSA"})");
  // A device actually named "null" must stay a quoted string, distinct from the bare null written
  // for the absent buffer maximum.
  const DeviceInfo info{"null", true, 64, {44100, 48000}, 16, std::nullopt};
  EXPECT_EQ(
      to_json(info).dump(),
      R"({"buffer_max":null,"buffer_min":16,"is_default":true,"max_channels":64,"name":"null","sample_rates":[44100,48000]})");
  EXPECT_EQ(to_json(DeviceList{"ALSA", true, {info}, {}}).dump(),
            R"({"inputs":[],"is_default":true,"name":"ALSA","outputs":[)" + to_json(info).dump() + "]}");
  // Reading back: missing keys and null are absent; wrong types are refused.
  EXPECT_EQ(audio_config_from_json(to_json(full)), full);
  EXPECT_EQ(audio_config_from_json(to_json(AudioConfig{})), AudioConfig{});
  EXPECT_EQ(audio_config_from_json(nlohmann::json::object({{"output", "x"}})), AudioConfig{.output = "x"});
  struct Bad {
    nlohmann::json value;
    std::string error;
  };
  // The number cases probe the edges of an unsigned 32-bit field: below zero, 4294967296 as one
  // past the maximum, and a fraction. Each must be refused with a message naming the setting, not
  // wrapped or rounded.
  for (const auto& b : std::vector<Bad>{
           {nlohmann::json::array(), "the audio settings must be an object"},
           {{{"system", 3}}, "audio setting `system` must be a string"},
           {{{"sample_rate", -1}}, "audio setting `sample_rate` must be an integer from 0 to 4294967295"},
           {{{"buffer_size", 4294967296ull}}, "audio setting `buffer_size` must be an integer from 0 to 4294967295"},
           {{{"buffer_size", 1.5}}, "audio setting `buffer_size` must be an integer from 0 to 4294967295"},
       })
    EXPECT_EQ(audio_config_from_json(b.value).error(), b.error) << b.value.dump();
}

// Floats are scaled by 32768 or 2147483648, clamped and cut toward zero. For 16 bits, 1.0 gives
// 32768 and is clamped to 32767, while -1.5/32768 scales to -1.5 and becomes -1. Infinities clamp
// to the ends and NaN becomes silence.
TEST(Devices, SampleConversions) {
  struct Out {
    float x;
    std::int16_t i16;
    std::int32_t i32;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // clang-format off
  for (const auto& c : std::vector<Out>{{1.0f, 32767, 2147483647}, {-1.0f, -32768, INT32_MIN}, {0.0f, 0, 0},
                                        {0.5f, 16384, 1073741824}, {1.0f / 65536, 0, 32768}, {-1.5f / 32768, -1, -98304},
                                        {2.0f, 32767, 2147483647}, {-inf, -32768, INT32_MIN}, {nan, 0, 0}}) {
    EXPECT_EQ(float_to_i16(c.x), c.i16) << c.x;
    EXPECT_EQ(float_to_i32(c.x), c.i32) << c.x;
  }
  // clang-format on
  EXPECT_EQ(i16_to_float(-32768), -1.0f);
  EXPECT_EQ(i16_to_float(16384), 0.5f);
  // The divisor is 32768 for both signs, so the largest positive sample lands just below 1.0 while
  // the smallest gives exactly -1.0.
  EXPECT_EQ(i16_to_float(32767), 32767.0f / 32768.0f);
  // A float has 24 bits of precision, so 2147483647 rounds up to 2147483648 before scaling and the
  // result is exactly 1.0.
  EXPECT_EQ(i32_to_float(2147483647), 1.0f);
  EXPECT_EQ(i32_to_float(INT32_MIN), -1.0f);
  // Whole buffers, with an offset.
  const float in[3] = {1.0f, -1.0f, nan};
  // The sevens are sentinels: the first must survive a write that starts at offset 1.
  std::int16_t s16[4] = {7, 7, 7, 7};
  // The offset counts samples, not bytes, so 1 + 3 exactly fills the four-sample buffer.
  write_samples(SampleBuffer{I16, s16, 4}, 1, in, 3);
  EXPECT_EQ(std::vector<std::int16_t>(s16, s16 + 4), (std::vector<std::int16_t>{7, 32767, -32768, 0}));
  float back[3];
  // A round trip through 16 bits is not exact: 1.0 returns as 32767/32768, and the NaN stays the
  // zero it was written as.
  read_samples(SampleBuffer{I16, s16, 4}, 1, back, 3);
  EXPECT_EQ(std::vector<float>(back, back + 3), (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.0f}));
  std::int32_t s32[3];
  write_samples(SampleBuffer{I32, s32, 3}, 0, in, 3);
  EXPECT_EQ(std::vector<std::int32_t>(s32, s32 + 3), (std::vector<std::int32_t>{2147483647, INT32_MIN, 0}));
}

// The configured rate is tried first, then the session rate, then the device's default
// configuration. Within a rate, only usable formats with at least two channels and at most the
// main width compete, by format rank and then by width. With a main width of 6, six channels win
// over two, and eight are too many.
TEST(Devices, OutputConfigChoiceTable) {
  const BufferRange b{64, 1024};
  struct Case {
    const char* what;
    std::vector<SupportedConfig> configs;
    AudioConfig config;
    std::uint32_t session_rate;
    std::uint16_t width;
    // Besides the configuration it carries the buffer sizes: the configured size first if it is
    // accepted, then the empty entry for no fixed size. Acceptance uses the chosen configuration's
    // range, ends included, or 16 to 8192 when that is unknown.
    devices::OutputChoice want;
  };
  const std::optional<std::uint32_t> dflt;
  // clang-format off
  const std::vector<Case> cases{
      {"configured rate first", {cfg(2, 8000, 48000, I16), cfg(2, 88200, 96000, F32)}, {.sample_rate = 96000}, 48000, 2,
       {{2, 96000, {}, F32}, {dflt}}},
      {"session rate when the configured one fits nothing", {cfg(2, 8000, 48000, I16)}, {.sample_rate = 96000}, 44100, 2,
       {{2, 44100, {}, I16}, {dflt}}},
      {"format rank before channels", {cfg(2, 8000, 96000, I16), cfg(2, 8000, 96000, I32)}, {}, 48000, 8,
       {{2, 48000, {}, I32}, {dflt}}},
      {"widest up to the main width", {cfg(2, 8000, 96000, F32), cfg(6, 8000, 96000, F32), cfg(8, 8000, 96000, F32)}, {}, 48000, 6,
       {{6, 48000, {}, F32}, {dflt}}},
      {"mono and unusable skipped", {cfg(1, 8000, 96000, F32), cfg(2, 8000, 96000, U8), cfg(2, 8000, 96000, I16, b)}, {}, 48000, 2,
       {{2, 48000, b, I16}, {dflt}}},
      {"valid fixed buffer in a known range", {cfg(2, 8000, 96000, F32, b)}, {.buffer_size = 1024}, 48000, 2,
       {{2, 48000, b, F32}, {1024u, dflt}}},
      {"fixed buffer outside the range", {cfg(2, 8000, 96000, F32, b)}, {.buffer_size = 2048}, 48000, 2,
       {{2, 48000, b, F32}, {dflt}}},
      {"unknown range takes 16..8192", {cfg(2, 8000, 96000, F32)}, {.buffer_size = 16}, 48000, 2, {{2, 48000, {}, F32}, {16u, dflt}}},
      {"unknown range refuses 15", {cfg(2, 8000, 96000, F32)}, {.buffer_size = 15}, 48000, 2, {{2, 48000, {}, F32}, {dflt}}},
      {"unknown range refuses 8193", {cfg(2, 8000, 96000, F32)}, {.buffer_size = 8193}, 48000, 2, {{2, 48000, {}, F32}, {dflt}}},
      {"default config, channels not limited", {cfg(8, 8000, 96000, F32)}, {.buffer_size = 128}, 48000, 2,
       {{8, 44100, b, I16}, {128u, dflt}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    FakeDevice d("d");
    d.configs[Direction::Output] = c.configs;
    // Its eight channels at 44100 in I16 match no listed entry, so this result can only come from
    // the fallback. The fallback ignores both the session rate and the main width, but its range
    // still decides whether a fixed buffer of 128 is accepted.
    d.defaults[Direction::Output] = DeviceConfig{8, 44100, b, I16};
    auto got = devices::choose_output_config(d, c.config, c.session_rate, c.width);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(Devices, OutputConfigChoiceRefusals) {
  FakeDevice d("d");
  // This failure is not what the caller sees: the choice moves on to the default configuration,
  // and the error from there is reported. The entry stays in place, so the later calls also go
  // through the default.
  d.configs[Direction::Output] = std::unexpected(DeviceError{DeviceError::Kind::BackendSpecific, "busy"});
  d.defaults[Direction::Output] = std::unexpected(DeviceError{DeviceError::Kind::DeviceNotAvailable, {}});
  EXPECT_EQ(devices::choose_output_config(d, {}, 48000, 2).error(),
            "The requested device is no longer available. For example, it has been unplugged.");
  // The default may exceed the main width, but its sample format must still be usable; the refusal
  // names the format.
  d.defaults[Direction::Output] = DeviceConfig{2, 48000, {}, SampleFormat::I24};
  EXPECT_EQ(devices::choose_output_config(d, {}, 48000, 2).error(), "unsupported device sample format I24");
  d.defaults[Direction::Output] = DeviceConfig{2, 48000, {}, SampleFormat::F64};
  EXPECT_EQ(devices::choose_output_config(d, {}, 48000, 2).error(), "unsupported device sample format F64");
}

TEST(Devices, DeviceErrorTexts) {
  using K = DeviceError::Kind;
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ((DeviceError{K::StreamTypeNotSupported, {}}.text()),
            "The requested stream type is not supported by the device.");
  EXPECT_EQ((DeviceError{K::StreamConfigNotSupported, {}}.text()),
            "The requested stream configuration is not supported by the device.");
  EXPECT_EQ((DeviceError{K::InvalidArgument, {}}.text()),
            "The requested device does not support this capability (invalid argument)");
  EXPECT_EQ((DeviceError{K::StreamIdOverflow, {}}.text()), "Adding a new stream ID would cause an overflow");
  // The backend's own message is appended to the fixed text, so the original cause is not lost.
  EXPECT_EQ((DeviceError{K::BackendSpecific, "Input/output error"}.text()),
            "A backend-specific error has occurred: Input/output error");
}

TEST(FakeDevices, StreamsPumpLoseAndRefuse) {
  FakeDevice d("fake");
  // A queued refusal is used up by one build attempt, so the first build below fails and the
  // second succeeds.
  d.build_refusals.push_back(DeviceError{DeviceError::Kind::StreamConfigNotSupported, {}});
  int calls = 0;
  std::vector<DeviceError> errors;
  auto data = [&](SampleBuffer b) {
    ++calls;
    const float ones[4] = {1, 1, 1, 1};
    // The limit keeps the write inside the buffer when fewer than four samples are requested.
    write_samples(b, 0, ones, std::min<std::size_t>(b.samples, 4));
  };
  auto err = [&](const DeviceError& e) { errors.push_back(e); };
  EXPECT_FALSE(d.build_stream(Direction::Output, {2, 48000, 256u}, I16, data, err));
  auto s = d.build_stream(Direction::Output, {2, 48000, std::nullopt}, I16, data, err);
  ASSERT_TRUE(s);
  ASSERT_EQ(d.streams.size(), 1u);
  // Refused attempts are recorded as well, which lets tests check the order in which
  // configurations were tried.
  EXPECT_EQ(d.built, (std::vector<StreamConfig>{{2, 48000, 256u}, {2, 48000, std::nullopt}}));
  auto bytes = d.streams[0]->pump(2);
  // Two frames of two channels at two bytes per sample make 8 bytes, so index 3 below is the last
  // sample.
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(bytes.data())[3], 32767);
  // Losing the device reports an error without asking for more data, which is why the call count
  // is still one.
  d.streams[0]->lose();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, DeviceError::Kind::DeviceNotAvailable);
  EXPECT_EQ(calls, 1);
  // Resets the stream pointer held in the result. The device must then drop the stream from its
  // list, because the caller owns the stream's lifetime.
  s->reset();
  EXPECT_TRUE(d.streams.empty());
}
