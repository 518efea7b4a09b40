// The audio device settings: the Playback Engine window's choices over a
// draft, and `ui.audio_device` over a fake application.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ui/lib/app.hpp"
#include "ui/menus/ui_commands.hpp"
#include "ui/panels/audio_settings.hpp"

namespace panels_audio_test {

namespace panels = dravelin::ui::panels;
using dravelin::playback::AudioConfig;
using dravelin::playback::DeviceInfo;
using dravelin::playback::DeviceList;
using json = nlohmann::json;

// Two systems built so that a wrong fallback shows. The default output is the second of its list,
// so "default" and "first" differ, and the second system has no devices at all. Card B and the
// microphone leave out some limits, which covers devices that report less.
std::vector<DeviceList> two_systems() {
  DeviceInfo a{.name = "Card A",
               .is_default = false,
               .max_channels = 8,
               .sample_rates = {44100, 96000},
               .buffer_min = 64,
               .buffer_max = 1024};
  DeviceInfo b{.name = "Card B", .is_default = true, .max_channels = 2, .sample_rates = {48000}};
  DeviceInfo mic{.name = "Mic", .is_default = true, .max_channels = 1};
  return {DeviceList{.name = "ALSA", .is_default = true, .outputs = {a, b}, .inputs = {mic}},
          DeviceList{.name = "Other", .is_default = false, .outputs = {}, .inputs = {}}};
}

// The draft's names are resolved in two steps, the system first and then the output within it.
// With "ALSA" and "card a" the system is found, the output is not, and the choice falls to the
// output marked as default, Card B.
TEST(PanelsAudioChoices, SystemIgnoresCaseOutputMatchesExactly) {
  const std::vector<DeviceList> systems = two_systems();
  struct Case {
    // An empty value is a draft that leaves the choice to the default.
    std::optional<std::string> system, output;
    const char* want_system;
    const char* want_output;  // nullptr: none
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ALSA", "Card B"}, {"alsa", "Card A", "ALSA", "Card A"},
      {"ALSA", "card a", "ALSA", "Card B"},  // the output's case matters: the default
      {"Gone", "Card A", "ALSA", "Card A"},  // an unlisted system: the default system
      {"other", std::nullopt, "Other", nullptr},
  };
  for (const Case& c : cases) {
    // Names the case in a failure's message, with "-" for an empty choice.
    SCOPED_TRACE(c.system.value_or("-") + "/" + c.output.value_or("-"));
    const AudioConfig draft{.system = c.system, .output = c.output};
    const DeviceList* s = panels::chosen_system(systems, draft);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, c.want_system);
    // The system found above is passed on, so "Gone" with "Card A" still finds Card A: the default
    // system happens to list it.
    const DeviceInfo* out = panels::chosen_output(s, draft);
    if (c.want_output == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->name, c.want_output);
    }
  }
  // With no system marked as default there is no choice, rather than the first of the list. A null
  // system in turn gives a null output, so the two calls can be chained without a check.
  std::vector<DeviceList> no_default = systems;
  no_default[0].is_default = false;
  EXPECT_EQ(panels::chosen_system(no_default, AudioConfig{}), nullptr);
  EXPECT_EQ(panels::chosen_output(nullptr, AudioConfig{}), nullptr);
}

// In each box the first entry has an empty value and stands for the default. Comparing whole lists
// checks the order, the label shown and the value stored.
TEST(PanelsAudioChoices, EntriesOfTheFiveBoxes) {
  const std::vector<DeviceList> systems = two_systems();
  using Names = std::vector<panels::AudioChoice<std::string>>;
  using Numbers = std::vector<panels::AudioChoice<std::uint32_t>>;
  EXPECT_EQ(panels::system_choices(systems), (Names{{"Default (ALSA)", {}}, {"ALSA", "ALSA"}, {"Other", "Other"}}));
  // The label carries the channel count, but the value is the bare name, which is what
  // `chosen_output` compares exactly.
  EXPECT_EQ(panels::device_choices(&systems[0], false),
            (Names{{"Default (Card B)", {}}, {"Card A (8 ch)", "Card A"}, {"Card B (2 ch)", "Card B"}}));
  EXPECT_EQ(panels::device_choices(&systems[0], true), (Names{{"Default (Mic)", {}}, {"Mic (1 ch)", "Mic"}}));
  // A system without devices, a null system and an empty list of systems all keep the default
  // entry, so a box is never empty.
  EXPECT_EQ(panels::device_choices(&systems[1], false), (Names{{"Default (none)", {}}}));
  EXPECT_EQ(panels::device_choices(nullptr, true), (Names{{"Default (none)", {}}}));
  EXPECT_EQ(panels::system_choices({}), (Names{{"Default (none)", {}}}));

  const DeviceInfo& card_a = systems[0].outputs[0];
  EXPECT_EQ(panels::rate_choices(&card_a), (Numbers{{"Device default", {}}, {"44100 Hz", 44100}, {"96000 Hz", 96000}}));
  EXPECT_EQ(panels::rate_choices(nullptr), (Numbers{{"Device default", {}}}));
  // The sizes double within the device's limits, both ends included: from 64 to 1024 gives five,
  // after the default entry.
  EXPECT_EQ(panels::buffer_choices(&card_a), (Numbers{{"Device default", {}},
                                                      {"64 samples", 64},
                                                      {"128 samples", 128},
                                                      {"256 samples", 256},
                                                      {"512 samples", 512},
                                                      {"1024 samples", 1024}}));
  // Without a device no limits apply: the default entry and nine sizes.
  EXPECT_EQ(panels::buffer_choices(nullptr).size(), 10u);
  // Card B states no buffer limits, so its list goes on up to 8192.
  EXPECT_EQ(panels::buffer_choices(&systems[0].outputs[1]).back(),
            (panels::AudioChoice<std::uint32_t>{"8192 samples", 8192}));

  // The texts follow the order system, output, input, rate, buffer size. An empty configuration
  // names the devices that the defaults lead to.
  EXPECT_EQ(panels::closed_texts(systems, AudioConfig{}),
            (panels::AudioClosedTexts{"Default (ALSA)", "Default (Card B)", "Default (Mic)", "Device default",
                                      "Device default"}));
  // Names that are not listed are shown as they are stored. Here the boxes differ from
  // `chosen_system`, which would fall back to the default for "Gone".
  EXPECT_EQ(panels::closed_texts(systems, AudioConfig{"Gone", "Lost", "alsa-in", 48000, 256}),
            (panels::AudioClosedTexts{"Gone", "Lost", "alsa-in", "48000 Hz", "256 samples"}));
}

// Device names belong to a system, so both go when it changes, while the sample rate stays.
TEST(PanelsAudioChoices, ChangingTheSystemResetsBothDevices) {
  struct Case {
    std::optional<std::string> before, picked;
    bool reset;
  };
  // The stored values are compared, not the systems they lead to: going from empty to "ALSA"
  // resets the devices even where ALSA is the default system.
  const Case cases[] = {
      {std::nullopt, "ALSA", true}, {"ALSA", std::nullopt, true},        {"ALSA", "Other", true},
      {"ALSA", "ALSA", false},      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    AudioConfig draft{.system = c.before, .output = "Card A", .input = "Mic", .sample_rate = 48000};
    panels::pick_system(draft, c.picked);
    EXPECT_EQ(draft.system, c.picked);
    EXPECT_EQ(draft.output.has_value(), !c.reset);
    EXPECT_EQ(draft.input.has_value(), !c.reset);
    EXPECT_EQ(draft.sample_rate, 48000u);
  }
}

// ---- `ui.audio_device`

class FakeAudioHost final : public panels::AudioDeviceHost {
 public:
  // The same values as `start` in the merge test, which expects them back wherever a command
  // changes nothing.
  AudioConfig config{.system = "ALSA", .output = "Card A", .sample_rate = 44100};
  // One entry for each accepted reopening; a refused one leaves no trace.
  std::vector<AudioConfig> reopened;
  // When set, every reopening fails with this text.
  std::optional<std::string> refusal;
  int listed = 0;

  const AudioConfig& audio() const override { return config; }
  // The refusal comes first, so a failure leaves both the log and the settings alone. The log
  // takes its copy before `next` is moved from; the other way round it could record an emptied
  // configuration.
  std::expected<void, std::string> reopen_audio(AudioConfig next) override {
    if (refusal) return std::unexpected(*refusal);
    reopened.push_back(next);
    config = std::move(next);
    return {};
  }
  // The name is taken from the current settings, so a reply shows whether the device was read
  // before or after the reopening.
  json running_device() const override {
    return json{{"name", config.output.value_or("default")},
                {"sample_rate", 48000},
                {"channels", 2},
                {"buffer_size", nullptr},
                {"silent", false}};
  }
  // Counted, because a command must list devices only when asked to.
  std::vector<DeviceList> device_infos() override {
    ++listed;
    return two_systems();
  }
};

// A key that is missing keeps its setting and null clears it. A system that is not a string, such
// as 3, clears it as well, while bad numbers are refused. Naming any setting reopens the device,
// even with unchanged values.
TEST(PanelsAudioCommand, ChangesMergeOverTheSettingsAndReopen) {
  struct Case {
    json params;
    AudioConfig want;
    bool reopens;
  };
  const AudioConfig start{.system = "ALSA", .output = "Card A", .sample_rate = 44100};
  const Case cases[] = {
      {json::object(), start, false},
      {json::array({1, 2}), start, false},
      {json{{"list", true}}, start, false},
      {json{{"list", false}, {"other", 1}}, start, false},
      {json{{"buffer_size", 256}},
       {.system = "ALSA", .output = "Card A", .sample_rate = 44100, .buffer_size = 256},
       true},
      {json{{"sample_rate", nullptr}}, {.system = "ALSA", .output = "Card A"}, true},
      {json{{"system", nullptr}}, {.output = "Card A", .sample_rate = 44100}, true},
      {json{{"system", 3}, {"output", "X"}, {"input", "Y"}}, {.output = "X", .input = "Y", .sample_rate = 44100}, true},
      {json{{"system", "ALSA"}, {"output", "Card A"}}, start, true},  // the same settings still reopen
      {json{{"sample_rate", 8000}, {"buffer_size", 8192}},
       {.system = "ALSA", .output = "Card A", .sample_rate = 8000, .buffer_size = 8192},
       true},
      {json{{"sample_rate", 768000}, {"buffer_size", 16}},
       {.system = "ALSA", .output = "Card A", .sample_rate = 768000, .buffer_size = 16},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // A new host for each case, so that merges do not build on one another and the counts start
    // from zero.
    FakeAudioHost host;
    auto r = panels::audio_device_command(host, c.params);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(host.config, c.want);
    EXPECT_EQ(host.reopened.size(), c.reopens ? 1u : 0u);
    EXPECT_EQ(r->at("config"), dravelin::playback::to_json(c.want));
    // After a change of output this is the new name, so the device is described after the
    // reopening.
    EXPECT_EQ(r->at("device").at("name"), c.want.output.value_or("default"));
    // Only a literal true asks for the list. The object test must come first, since `value` throws
    // on the array case.
    const bool list = c.params.is_object() && c.params.value("list", json()) == json(true);
    EXPECT_EQ(r->contains("systems"), list);
    EXPECT_EQ(host.listed, list ? 1 : 0);
    if (list) {
      // Card A's lower buffer limit, as the first output of the first system.
      EXPECT_EQ(r->at("systems").at(0).at("outputs").at(0).at("buffer_min"), 64);
    }
  }
}

// Values are checked before anything is applied: the case with "Other", "X" and 8193 has two good
// changes, and neither may get through.
TEST(PanelsAudioCommand, RefusalsChangeNothing) {
  struct Case {
    json params;
    std::string error;
  };
  // The limits themselves are accepted, as the merge test shows, and the values one step outside
  // them are refused. Whole numbers written as 48000.0 or 256.0 are refused too. With both
  // settings wrong, the rate's error is the one reported.
  const std::string rate = "`sample_rate` must be a number in 8000..=768000 or null";
  const std::string size = "`buffer_size` must be a number in 16..=8192 or null";
  const Case cases[] = {
      {json{{"sample_rate", 48000.0}}, rate},
      {json{{"sample_rate", -48000}}, rate},
      {json{{"sample_rate", "48000"}}, rate},
      {json{{"sample_rate", 7999}}, rate},
      {json{{"sample_rate", 768001}}, rate},
      {json{{"sample_rate", true}}, rate},
      {json{{"system", "Other"}, {"output", "X"}, {"buffer_size", 8193}}, size},
      {json{{"buffer_size", 15}}, size},
      {json{{"buffer_size", 256.0}}, size},
      {json{{"sample_rate", 48000.5}, {"buffer_size", 15}}, rate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    FakeAudioHost host;
    // A copy, so that a change made in the host would show in the comparison.
    const AudioConfig before = host.config;
    auto r = panels::audio_device_command(host, c.params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(host.config, before);
    EXPECT_TRUE(host.reopened.empty());
  }
  FakeAudioHost host;
  host.refusal = "stop recording before changing the audio device";
  // The request itself is valid, so the error can come only from the host. It is passed on word
  // for word, and the devices are not listed although `list` is true.
  auto r = panels::audio_device_command(host, json{{"buffer_size", 256}, {"list", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop recording before changing the audio device");
  EXPECT_EQ(host.listed, 0);
}

// The same command by way of the shell's dispatcher, with a real App in place of the fake host.
TEST(PanelsAudioCommand, TheShellsRowStoresTheSettingsAndReportsTheEngine) {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  int started = 0;
  // Stands in for opening a device: it counts the attempts and gives back no output, so the test
  // needs no sound hardware.
  app.devices.start_output = [&](dravelin::ui::SessionRef, const AudioConfig&) {
    ++started;
    return std::unique_ptr<dravelin::ui::AudioOutput>();
  };
  auto r =
      dravelin::ui::menus::handle_ui_command(app, "ui.audio_device", json{{"output", "hw:1"}, {"buffer_size", 512}});
  // Two layers: the outer value says that the dispatcher knows the command, the inner one whether
  // it succeeded.
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(*r) << r->error();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(app.ui.audio, (AudioConfig{.output = "hw:1", .buffer_size = 512}));
  // Null because the starter above returned no output, though the settings were stored all the
  // same.
  EXPECT_EQ((**r).at("device"), nullptr);
  EXPECT_EQ((**r).at("config").at("buffer_size"), 512);
  auto listed = dravelin::ui::menus::handle_ui_command(app, "ui.audio_device", json{{"list", true}});
  ASSERT_TRUE(listed.has_value() && *listed);
  EXPECT_EQ((**listed).at("systems"), json::array());  // no way to enumerate here: none
  // Still one: asking for the list alone does not start the output again.
  EXPECT_EQ(started, 1);
}

}  // namespace panels_audio_test
