// The DPF test plug-ins as the hosts find them: each product loads and
// exports its format's entry points only, lists its plug-in under the
// identifier the hosts' tests use, and processes in both formats (the gain's
// decibels, the synth's notes; the CLAP synth also keeps its waveform as its
// state). Driven through the formats' own C interfaces (the CLAP headers and
// travesty), without a host of ours, so a broken fixture build shows here.
#include <gtest/gtest.h>

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/events.h>
#include <travesty/factory.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace products_test {

namespace fs = std::filesystem;

// Loads the built plug-in binaries with dlopen and drives them through the bare CLAP and VST3 C
// interfaces. Product says where a binary lies and which identifiers it must report. Vst3Instance
// and ClapInstance each take a plug-in from entry point to running state in the constructor and
// back in the destructor, and their process methods feed one block at a time. The small tables of
// callbacks stand in for the host's side. Tests check `ready` first, because a failed constructor
// step only leaves it false.
struct Product {
  const char* name;
  const char* clap_id;
  const char* class_id;  // as 32 upper-case hexadecimal digits
};
const Product kGain{"DpfGain", "org.dravelin.tests.dpf-gain", "2046504473616C636E61674400000000"};
const Product kSynth{"DpfSynth", "org.dravelin.tests.dpf-synth", "2046504473616C636E79734400000000"};

// The product's name is also the file's name, as in DpfGain.clap.
fs::path clap_file(const Product& p) { return fs::path(DRAVELIN_DPF_CLAP_DIR) / (std::string(p.name) + ".clap"); }
// A VST3 plug-in is a folder: for the architecture x86_64 the binary is
// DpfGain.vst3/Contents/x86_64-linux/DpfGain.so.
fs::path vst3_file(const Product& p) {
  return fs::path(DRAVELIN_DPF_VST3_DIR) / (std::string(p.name) + ".vst3") / "Contents" /
         (std::string(DRAVELIN_DPF_VST3_ARCH) + "-linux") / (std::string(p.name) + ".so");
}

// A module kept open for one test.
struct Library {
  // RTLD_NOW makes an unresolved symbol fail the load itself rather than a later call. RTLD_LOCAL
  // keeps the equally named entry points of several plug-ins apart.
  explicit Library(const fs::path& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  // The check for null matters: on Linux a null handle means RTLD_DEFAULT, and dlsym would search
  // the whole process instead of failing.
  void* symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }
  void* handle;
};

// Writes the 16 bytes in memory order, high digit first, so 0x2F becomes "2F". The cast to an
// unsigned byte keeps the shifted value within 0 to 15, whatever the sign of the element type.
std::string hex(const v3_tuid id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[std::uint8_t(id[i]) >> 4];
    text += kDigits[std::uint8_t(id[i]) & 15];
  }
  return text;
}

TEST(DpfProducts, LoadAndExportTheirEntryPoints) {
  for (const auto* p : {&kGain, &kSynth}) {
    Library clap(clap_file(*p));
    // The message is evaluated only when the assertion fails, so dlerror still describes this
    // dlopen.
    ASSERT_TRUE(clap.handle) << clap_file(*p) << ": " << dlerror();
    EXPECT_TRUE(clap.symbol("clap_entry")) << p->name;
    Library vst3(vst3_file(*p));
    ASSERT_TRUE(vst3.handle) << vst3_file(*p) << ": " << dlerror();
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit"})
      EXPECT_TRUE(vst3.symbol(name)) << p->name << " " << name;
    // Nothing of DPF's own is exported.
    EXPECT_FALSE(vst3.symbol("createPlugin")) << p->name;
  }
}

// Without an editor DPF makes one class, the component, which is its own
// edit controller.
TEST(DpfProducts, Vst3FactoryListsTheComponent) {
  for (const auto* p : {&kGain, &kSynth}) {
    Library lib(vst3_file(*p));
    ASSERT_TRUE(lib.handle) << dlerror();
    // dlsym returns an untyped pointer, and these signatures are the ones the VST3 module
    // interface defines for Linux. ModuleEntry takes the dlopen handle.
    auto entry = reinterpret_cast<bool (*)(void*)>(lib.symbol("ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(lib.symbol("ModuleExit"));
    auto get_factory = reinterpret_cast<void* (*)()>(lib.symbol("GetPluginFactory"));
    ASSERT_TRUE(entry && exit && get_factory);
    // ModuleEntry has to succeed before the factory is asked for.
    ASSERT_TRUE(entry(lib.handle));
    auto** factory = static_cast<v3_plugin_factory**>(get_factory());
    ASSERT_TRUE(factory);
    v3_factory_info info{};
    ASSERT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &info), V3_OK);
    EXPECT_STREQ(info.vendor, "Dravelin");
    ASSERT_EQ(v3_cpp_obj(factory)->num_classes(factory), 1);
    v3_class_info component{};
    ASSERT_EQ(v3_cpp_obj(factory)->get_class_info(factory, 0, &component), V3_OK);
    EXPECT_STREQ(component.category, "Audio Module Class");
    // The class id is what a host stores to find the plug-in again, so it is compared digit by
    // digit with the expected text.
    EXPECT_EQ(hex(component.class_id), p->class_id);
    // Both products' display names begin with this prefix.
    EXPECT_EQ(std::string_view(component.name).substr(0, 4), "DPF ");
    // The factory is given back before ModuleExit, and the library closes only afterwards, at the
    // end of the loop body.
    v3_cpp_obj_unref(factory);
    EXPECT_TRUE(exit());
  }
}

// The largest absolute sample, or 0 for an empty block; a result of exactly 0 therefore means
// silence.
float peak(const std::vector<float>& samples) {
  float top = 0.0f;
  for (float s : samples) top = std::max(top, std::fabs(s));
  return top;
}

// --- a minimal VST3 host ------------------------------------------------

v3_result V3_API no_interface(void*, const v3_tuid, void** obj) {
  *obj = nullptr;
  return V3_NO_INTERFACE;
}
// Serves as both ref and unref. The host's objects live on the stack of the process call, so the
// plug-in's counting must neither free nor prolong them.
uint32_t V3_API one_ref(void*) { return 1; }

// One parameter change with one point at the block start.
struct ParamQueue {
  // Has to stay the first member. A VST3 object is seen as a pointer to a pointer to its
  // functions, and the casts of these structs rely on that layout; the same holds for ParamChanges
  // and EventList.
  const v3_param_value_queue_cpp* vtable;
  v3_param_id id;
  // VST3 passes parameter values as 0 to 1, not in the parameter's own unit.
  double normalised;
};
// The functions stand in the interface's order: the parameter's id, the number of points, reading
// a point and adding one. The first three entries are the base interface every VST3 object begins
// with.
const v3_param_value_queue_cpp kQueueTable{
    {no_interface, one_ref, one_ref},
    {[](void* self) -> v3_param_id { return static_cast<ParamQueue*>(self)->id; }, [](void*) -> int32_t { return 1; },
     [](void* self, int32_t, int32_t* offset, double* value) -> v3_result {
       *offset = 0;
       *value = static_cast<ParamQueue*>(self)->normalised;
       return V3_OK;
     },
     [](void*, int32_t, double, int32_t* index) -> v3_result {
       // Adding a point reports success but stores nothing; this is reached when the plug-in
       // writes to a sink queue.
       if (index) *index = 0;
       return V3_OK;
     }}};

// The parameter changes of one block: in, at most one; out, any (dropped).
struct ParamChanges {
  const v3_param_changes_cpp* vtable;
  ParamQueue* queue;  // none: no changes
  // Every output change gets this same queue, so the plug-in always has something valid to write
  // to.
  ParamQueue sink{&kQueueTable, 0, 0.0};
};
const v3_param_changes_cpp kChangesTable{
    {no_interface, one_ref, one_ref},
    {[](void* self) -> int32_t { return static_cast<ParamChanges*>(self)->queue ? 1 : 0; },
     [](void* self, int32_t) {
       // The index can be ignored, since the count function above reports at most one queue.
       return reinterpret_cast<v3_param_value_queue**>(static_cast<ParamChanges*>(self)->queue);
     },
     [](void* self, v3_param_id*, int32_t* index) {
       if (index) *index = 0;
       return reinterpret_cast<v3_param_value_queue**>(&static_cast<ParamChanges*>(self)->sink);
     }}};

struct EventList {
  const v3_event_list_cpp* vtable;
  std::vector<v3_event> events;
};
// In the interface's order: count, get, add. Adding is refused because the list only carries
// events to the plug-in.
const v3_event_list_cpp kEventsTable{
    {no_interface, one_ref, one_ref},
    {[](void* self) -> uint32_t { return uint32_t(static_cast<EventList*>(self)->events.size()); },
     [](void* self, int32_t i, v3_event* event) -> v3_result {
       *event = static_cast<EventList*>(self)->events.at(std::size_t(i));
       return V3_OK;
     },
     [](void*, v3_event*) -> v3_result { return V3_INVALID_ARG; }}};

// Builds a note on channel 0 with the id -1, meaning none. A note-on has full velocity, 1.0, which
// the synth turns into amplitude 1; any other type is filled in as a note-off.
v3_event note(uint16_t type, int16_t pitch, int32_t offset) {
  v3_event e{};
  e.sample_offset = offset;
  e.type = type;
  if (type == V3_EVENT_NOTE_ON)
    e.note_on = {0, pitch, 0.0f, 1.0f, 0, -1};
  else
    e.note_off = {0, pitch, 0.0f, -1, 0.0f};
  return e;
}

// Both the largest block announced in the setup and the length of every block processed. At 48000
// Hz one cycle of A4 lasts about 109 frames, so a block holds more than two and its peak reaches
// the wave's top.
constexpr int32_t kVst3Frames = 256;

// The component of a VST3 product, active and processing.
struct Vst3Instance {
  // Each step needs the one before it, and the first failure returns with `ready` still false.
  // Pointers not reached stay null, which tells the destructor what there is to undo.
  explicit Vst3Instance(const Product& p) : lib(vst3_file(p)) {
    if (!lib.handle) return;
    auto entry = reinterpret_cast<bool (*)(void*)>(lib.symbol("ModuleEntry"));
    exit = reinterpret_cast<bool (*)()>(lib.symbol("ModuleExit"));
    auto get_factory = reinterpret_cast<void* (*)()>(lib.symbol("GetPluginFactory"));
    // The exit function is looked up before entry is called, so the module is not entered without
    // a way to leave it.
    if (!entry || !exit || !get_factory || !entry(lib.handle)) return;
    factory = static_cast<v3_plugin_factory**>(get_factory());
    v3_class_info info{};
    if (!factory || v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK) return;
    void* made = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &made) != V3_OK) return;
    component = static_cast<v3_component**>(made);
    // The C interface has no classes: the component points to a pointer to its function table, and
    // this cast gives typed access to it.
    auto* c = *reinterpret_cast<v3_component_cpp**>(component);
    if (c->base.initialize(component, nullptr) != V3_OK) return;
    void* iface = nullptr;
    // Each successful query adds a reference of its own, which the destructor releases separately
    // from the component's.
    if (c->query_interface(component, v3_audio_processor_iid, &iface) != V3_OK) return;
    processor = static_cast<v3_audio_processor**>(iface);
    if (c->query_interface(component, v3_edit_controller_iid, &iface) != V3_OK) return;
    controller = static_cast<v3_edit_controller**>(iface);
    // DPF starts with its buses off, as a VST3 host expects.
    inputs = c->comp.get_bus_count(component, V3_AUDIO, V3_INPUT);
    // Buses are switched on while the component is still inactive. The loop covers inputs and
    // outputs alike, and runs zero times for the synth's inputs.
    for (int32_t dir : {V3_INPUT, V3_OUTPUT})
      for (int32_t bus = 0; bus < c->comp.get_bus_count(component, V3_AUDIO, dir); ++bus)
        c->comp.activate_bus(component, V3_AUDIO, dir, bus, true);
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kVst3Frames, 48000.0};
    auto* proc = *reinterpret_cast<v3_audio_processor_cpp**>(processor);
    // The order is fixed by VST3: setup, then active, then processing. The && chain keeps it and
    // stops at the first refusal.
    ready = proc->proc.setup_processing(processor, &setup) == V3_OK && c->comp.set_active(component, true) == V3_OK &&
            proc->proc.set_processing(processor, true) == V3_OK;
  }
  // Undoes the constructor in reverse: stop processing, release the extra interfaces, deactivate
  // and terminate the component, then release it and the factory.
  ~Vst3Instance() {
    if (processor) {
      (*reinterpret_cast<v3_audio_processor_cpp**>(processor))->proc.set_processing(processor, false);
      v3_cpp_obj_unref(processor);
    }
    if (controller) v3_cpp_obj_unref(controller);
    if (component) {
      auto* c = *reinterpret_cast<v3_component_cpp**>(component);
      c->comp.set_active(component, false);
      c->base.terminate(component);
      v3_cpp_obj_unref(component);
    }
    if (factory) v3_cpp_obj_unref(factory);
    // ModuleExit comes after the last reference is gone. The library itself is closed later still,
    // when the member `lib` is destroyed after this body.
    if (exit) exit();
  }
  // Follows the controller pointer unchecked, so call it only once `ready` has been confirmed.
  v3_edit_controller_cpp* edit() const { return *reinterpret_cast<v3_edit_controller_cpp**>(controller); }

  // Runs one block of kVst3Frames and returns the two output channels. A null `change` means no
  // parameter change, and an empty `input` suits the synth. The result code goes to `status` for
  // the caller to check.
  std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& input, ParamQueue* change,
                                          std::vector<v3_event> events = {}) {
    // The output starts at 9.0, a value no test expects, so samples the plug-in failed to write
    // show up. The input is copied because the interface wants pointers to non-const samples.
    std::vector<std::vector<float>> in = input, out(2, std::vector<float>(kVst3Frames, 9.0f));
    float* in_ptrs[2] = {in.empty() ? nullptr : in[0].data(), in.empty() ? nullptr : in[1].data()};
    float* out_ptrs[2] = {out[0].data(), out[1].data()};
    v3_audio_bus_buffers in_bus{2, 0, {in_ptrs}};
    v3_audio_bus_buffers out_bus{2, 0, {out_ptrs}};
    ParamChanges changes{&kChangesTable, change}, changed{&kChangesTable, nullptr};
    EventList list{&kEventsTable, std::move(events)};
    auto* changes_ptr = reinterpret_cast<v3_param_changes**>(&changes);
    auto* list_ptr = reinterpret_cast<v3_event_list**>(&list);
    // The number of input buses and the bus pointer agree: both are empty for an instrument.
    v3_process_data data{V3_REALTIME,
                         V3_SAMPLE_32,
                         kVst3Frames,
                         inputs,
                         1,
                         inputs ? &in_bus : nullptr,
                         &out_bus,
                         changes_ptr,
                         reinterpret_cast<v3_param_changes**>(&changed),
                         list_ptr,
                         nullptr,
                         nullptr};
    status = (*reinterpret_cast<v3_audio_processor_cpp**>(processor))->proc.process(processor, &data);
    return out;
  }

  Library lib;
  bool (*exit)() = nullptr;
  v3_plugin_factory** factory = nullptr;
  v3_component** component = nullptr;
  v3_audio_processor** processor = nullptr;
  v3_edit_controller** controller = nullptr;
  int32_t inputs = 0;
  bool ready = false;
  // Begins as an error, so V3_OK can only come from a real process call.
  v3_result status = V3_INVALID_ARG;
};

TEST(DpfProducts, Vst3GainAppliesItsDecibels) {
  Vst3Instance gain(kGain);
  ASSERT_TRUE(gain.ready);
  ASSERT_EQ(gain.edit()->ctrl.get_parameter_count(gain.controller), 1);
  v3_param_info info{};
  ASSERT_EQ(gain.edit()->ctrl.get_parameter_info(gain.controller, 0, &info), V3_OK);
  EXPECT_EQ(info.param_id, 0u);
  // The two ends of the normalised range must map to -60 and 24 dB; the change sent below is
  // scaled by the same limits.
  EXPECT_NEAR(gain.edit()->ctrl.normalised_parameter_to_plain(gain.controller, 0, 0.0), -60.0, 1e-9);
  EXPECT_NEAR(gain.edit()->ctrl.normalised_parameter_to_plain(gain.controller, 0, 1.0), 24.0, 1e-9);

  // The channels differ in size and sign, so swapped or copied channels would be noticed.
  const std::vector<std::vector<float>> input{std::vector<float>(kVst3Frames, 1.0f),
                                              std::vector<float>(kVst3Frames, -0.5f)};
  // Without any change the default of 0 dB applies, a factor of 1, and the input comes back as it
  // was.
  auto out = gain.process(input, nullptr);
  EXPECT_EQ(gain.status, V3_OK);
  EXPECT_FLOAT_EQ(out[0][0], 1.0f);
  EXPECT_FLOAT_EQ(out[1][kVst3Frames - 1], -0.5f);
  // -6 dB lies 54 dB above the bottom of the 84 dB range, so about 0.643 is sent.
  ParamQueue minus6{&kQueueTable, info.param_id, (-6.0 + 60.0) / 84.0};
  out = gain.process(input, &minus6);
  const float expected = std::pow(10.0f, -6.0f / 20.0f);  // 0.5012
  EXPECT_NEAR(out[0][0], expected, 1e-5);
  EXPECT_NEAR(out[1][kVst3Frames - 1], -0.5f * expected, 1e-5);
}

TEST(DpfProducts, Vst3SynthPlaysNotes) {
  Vst3Instance synth(kSynth);
  ASSERT_TRUE(synth.ready);
  EXPECT_EQ(synth.inputs, 0);
  // DPF puts 16 x 130 hidden MIDI controller parameters before the
  // plug-in's own one ("Level", id 2080).
  ASSERT_EQ(synth.edit()->ctrl.get_parameter_count(synth.controller), 2081);
  v3_param_info info{};
  ASSERT_EQ(synth.edit()->ctrl.get_parameter_info(synth.controller, 2080, &info), V3_OK);
  EXPECT_EQ(info.param_id, 2080u);
  // The plug-in's own parameter has to stay visible to users, while the MIDI controller ones are
  // flagged as hidden.
  EXPECT_FALSE(info.flags & V3_PARAM_IS_HIDDEN);
  ASSERT_EQ(synth.edit()->ctrl.get_parameter_info(synth.controller, 0, &info), V3_OK);
  EXPECT_TRUE(info.flags & V3_PARAM_IS_HIDDEN);

  // Pitch 69 is A4, 440 Hz, starting at frame 100 of the block.
  auto out = synth.process({}, nullptr, {note(V3_EVENT_NOTE_ON, 69, 100)});
  EXPECT_EQ(synth.status, V3_OK);
  EXPECT_EQ(peak(std::vector<float>(out[0].begin(), out[0].begin() + 100)), 0.0f);
  // Frame 100 itself is 0, because the sine starts at phase 0. Frame 101 is the first to sound: a
  // step of 440/48000 of a cycle at level 0.25 gives about 0.0144.
  EXPECT_NEAR(out[0][101], 0.25f * std::sin(2.0 * M_PI * 440.0 / 48000.0), 1e-5);
  // No event is sent here, so this also shows that a held note goes on into the next block.
  EXPECT_NEAR(peak(synth.process({}, nullptr)[1]), 0.25f, 0.01f);
  // The synth has no release phase, so a note-off at frame 0 leaves the whole block silent.
  EXPECT_EQ(peak(synth.process({}, nullptr, {note(V3_EVENT_NOTE_OFF, 69, 0)})[0]), 0.0f);
}

// --- a minimal CLAP host -------------------------------------------------

const void* no_extension(const clap_host_t*, const char*) { return nullptr; }
// Fills the host's three request callbacks (restart, process and main-thread callback), which
// these tests have no need to act on.
void no_request(const clap_host_t*) {}
// Lives for the whole program, since a CLAP plug-in may keep the pointer it is created with. Every
// extension lookup returns null, so the plug-ins have to work without host extensions.
const clap_host_t kHost{CLAP_VERSION_INIT, nullptr,    "products test", "Dravelin", "", "1.0",
                        no_extension,      no_request, no_request,      no_request};

struct Events {
  // The events are borrowed, not owned; the structs behind these headers must live until process
  // returns.
  std::vector<const clap_event_header_t*> list;
  // The context points at this very object. A copy would still read the original's list, so pass
  // Events by reference.
  clap_input_events_t input{this, size, get};
  static uint32_t size(const clap_input_events_t* in) {
    return uint32_t(static_cast<const Events*>(in->ctx)->list.size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* in, uint32_t i) {
    return static_cast<const Events*>(in->ctx)->list[i];
  }
};
// Returning true tells the plug-in that its event was accepted, though it is thrown away.
bool drop_output(const clap_output_events_t*, const clap_event_header_t*) { return true; }
const clap_output_events_t kOutput{nullptr, drop_output};

// A raw MIDI message on port 0 at time 0; set header.time afterwards to place it later in the
// block.
clap_event_midi_t midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return {{sizeof(clap_event_midi_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0}, 0, {status, data1, data2}};
}

constexpr uint32_t kFrames = 256;

// One instance of a CLAP product, activated and processing.
struct ClapInstance {
  // Goes through the CLAP life cycle: entry, factory, plug-in, init, activate, start. A failed
  // step returns early and leaves `ready` false.
  explicit ClapInstance(const Product& p) : lib(clap_file(p)) {
    if (!lib.handle) return;
    entry = static_cast<const clap_plugin_entry_t*>(lib.symbol("clap_entry"));
    if (!entry || !entry->init(clap_file(p).c_str())) return;
    auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // Each binary has to offer exactly one plug-in.
    if (!factory || factory->get_plugin_count(factory) != 1) return;
    descriptor = factory->get_plugin_descriptor(factory, 0);
    // Created by the expected identifier rather than the listed one, so a product under another id
    // does not become ready.
    plugin = factory->create_plugin(factory, &kHost, p.clap_id);
    // Activated at 48000 Hz for blocks of 1 to kFrames; the || chain stops at the first step that
    // fails.
    if (!plugin || !plugin->init(plugin) || !plugin->activate(plugin, 48000.0, 1, kFrames) ||
        !plugin->start_processing(plugin))
      return;
    ready = true;
  }
  ~ClapInstance() {
    if (plugin) {
      // Only a plug-in that got through every step is stopped and deactivated, in the reverse of
      // the starting order.
      if (ready) {
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
      }
      plugin->destroy(plugin);
    }
    // Comes after the plug-in is destroyed and before the member `lib` unloads the binary.
    if (entry) entry->deinit();
  }
  // Null when the plug-in does not offer the extension. T has to be the struct that belongs to
  // `id`, as the cast cannot check it.
  template <class T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin->get_extension(plugin, id));
  }
  // One block: `inputs` (none for an instrument) to two output channels.
  std::vector<std::vector<float>> process(std::vector<std::vector<float>> inputs, Events& events) {
    // As in the VST3 host, 9.0 marks samples that were never written.
    std::vector<std::vector<float>> outputs(2, std::vector<float>(kFrames, 9.0f));
    float* in[2] = {inputs.empty() ? nullptr : inputs[0].data(), inputs.empty() ? nullptr : inputs[1].data()};
    float* out[2] = {outputs[0].data(), outputs[1].data()};
    clap_audio_buffer_t in_buffer{in, nullptr, 2, 0, 0};
    clap_audio_buffer_t out_buffer{out, nullptr, 2, 0, 0};
    // An instrument gets an input count of 0, so the input buffer with its null channels is not
    // announced. The transport is null as well.
    const clap_process_t process{std::int64_t(steady),     kFrames, nullptr,       &in_buffer, &out_buffer,
                                 inputs.empty() ? 0u : 1u, 1,       &events.input, &kOutput};
    // The steady time counts frames over the instance's life: 0 for the first block, then 256,
    // then 512.
    steady += kFrames;
    status = plugin->process(plugin, &process);
    return outputs;
  }
  std::string save() const {
    std::string bytes;
    // The stream appends whatever it is handed and reports all of it as written, so the plug-in
    // may save in pieces of any size.
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                         static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
                         return int64_t(size);
                       }};
    // The text for a failed save holds no state, so the tests' searches in it come up empty.
    return extension<clap_plugin_state_t>(CLAP_EXT_STATE)->save(plugin, &out) ? bytes : "(failed)";
  }
  bool load(std::string bytes) const {
    // The view serves as the read position, while the by-value parameter keeps the bytes alive
    // during the load.
    std::string_view rest = bytes;
    clap_istream_t in{&rest, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                        auto& left = *static_cast<std::string_view*>(s->ctx);
                        // Hands out at most what is left: with 10 bytes remaining and 4 requested
                        // it gives 4 and keeps 6. At the end it returns 0, which CLAP reads as end
                        // of file.
                        const auto n = std::min<std::size_t>(size, left.size());
                        std::memcpy(data, left.data(), n);
                        left.remove_prefix(n);
                        return int64_t(n);
                      }};
    return extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(plugin, &in);
  }

  Library lib;
  const clap_plugin_entry_t* entry = nullptr;
  const clap_plugin_descriptor_t* descriptor = nullptr;
  const clap_plugin_t* plugin = nullptr;
  bool ready = false;
  std::uint64_t steady = 0;
  clap_process_status status = CLAP_PROCESS_ERROR;
};

TEST(DpfProducts, ClapGainAppliesItsDecibels) {
  ClapInstance gain(kGain);
  ASSERT_TRUE(gain.ready);
  EXPECT_STREQ(gain.descriptor->id, kGain.clap_id);
  const auto* params = gain.extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
  ASSERT_TRUE(params);
  ASSERT_EQ(params->count(gain.plugin), 1u);
  clap_param_info_t info{};
  ASSERT_TRUE(params->get_info(gain.plugin, 0, &info));
  EXPECT_STREQ(info.name, "Gain");
  // CLAP carries parameters in their own unit, so the limits are plain decibels here, not 0 to 1.
  EXPECT_EQ(info.min_value, -60.0);
  EXPECT_EQ(info.max_value, 24.0);
  EXPECT_EQ(info.default_value, 0.0);
  const auto* ports = gain.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_TRUE(ports);
  clap_audio_port_info_t port{};
  ASSERT_EQ(ports->count(gain.plugin, true), 1u);
  ASSERT_EQ(ports->count(gain.plugin, false), 1u);
  ASSERT_TRUE(ports->get(gain.plugin, 0, true, &port));
  EXPECT_EQ(port.channel_count, 2u);

  const std::vector<std::vector<float>> input{std::vector<float>(kFrames, 1.0f), std::vector<float>(kFrames, -0.5f)};
  Events none;
  auto out = gain.process(input, none);
  EXPECT_EQ(gain.status, CLAP_PROCESS_CONTINUE);
  EXPECT_FLOAT_EQ(out[0][0], 1.0f);
  EXPECT_FLOAT_EQ(out[1][kFrames - 1], -0.5f);

  // The four -1 values stand for any note, port, channel and key, so the change applies to the
  // whole plug-in. The value is -6 dB itself.
  const clap_event_param_value_t minus6{
      {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
      info.id,
      info.cookie,
      -1,
      -1,
      -1,
      -1,
      -6.0};
  Events change;
  change.list = {&minus6.header};
  out = gain.process(input, change);
  const float expected = std::pow(10.0f, -6.0f / 20.0f);  // 0.5012
  // The tolerance is tighter than in the VST3 test, as no conversion to 0 to 1 and back is
  // involved. The first and last frames show that the change holds for the whole block.
  EXPECT_NEAR(out[0][0], expected, 1e-6);
  EXPECT_NEAR(out[0][kFrames - 1], expected, 1e-6);
  EXPECT_NEAR(out[1][kFrames / 2], -0.5f * expected, 1e-6);
  double value = 0.0;
  ASSERT_TRUE(params->get_value(gain.plugin, info.id, &value));
  EXPECT_EQ(value, -6.0);
}

TEST(DpfProducts, ClapSynthPlaysNotesAndKeepsItsWaveform) {
  ClapInstance synth(kSynth);
  ASSERT_TRUE(synth.ready);
  EXPECT_STREQ(synth.descriptor->id, kSynth.clap_id);
  EXPECT_STREQ(synth.descriptor->features[0], "instrument");
  const auto* notes = synth.extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->count(synth.plugin, true), 1u);
  clap_note_port_info_t note_port{};
  ASSERT_TRUE(notes->get(synth.plugin, 0, true, &note_port));
  // The note events below are raw MIDI messages, so the port has to accept that dialect.
  EXPECT_TRUE(note_port.supported_dialects & CLAP_NOTE_DIALECT_MIDI);

  Events none;
  // Silent before any note has been played, which also shows that the 9.0 filler was overwritten.
  EXPECT_EQ(peak(synth.process({}, none)[0]), 0.0f);

  // A4 at full velocity, a sine at the level 0.25, from the note-on's frame.
  auto on = midi(0x90, 69, 127);
  // `on` is not const because its time is changed again further down.
  on.header.time = 100;
  Events play;
  play.list = {&on.header};
  auto out = synth.process({}, play);
  EXPECT_EQ(peak(std::vector<float>(out[0].begin(), out[0].begin() + 100)), 0.0f);
  EXPECT_NEAR(out[0][100], 0.0f, 1e-6);
  EXPECT_NEAR(out[0][101], 0.25f * std::sin(2.0 * M_PI * 440.0 / 48000.0), 1e-5);
  EXPECT_NEAR(peak(synth.process({}, none)[1]), 0.25f, 0.01f);

  // A note-off left at time 0 ends the voice before the first frame, so the saw note below is the
  // only one sounding.
  const auto off = midi(0x80, 69, 0);
  Events stop;
  stop.list = {&off.header};
  EXPECT_EQ(peak(synth.process({}, stop)[0]), 0.0f);

  // The waveform is the kept state: saved, replaced by "saw", saved again.
  using namespace std::string_literals;
  // The s suffix makes std::string values that keep the embedded zero bytes; a plain literal would
  // end at the first one. Key and value are each closed by such a byte.
  EXPECT_NE(synth.save().find("waveform\0sine\0"s), std::string::npos);
  ASSERT_TRUE(synth.load("__dpf_state_begin__\0waveform\0saw\0__dpf_state_end__\0\xfe"s));
  EXPECT_NE(synth.save().find("waveform\0saw\0"s), std::string::npos);
  // `play` holds a pointer to this header, so sending it again now starts the note at frame 0.
  on.header.time = 0;
  out = synth.process({}, play);
  EXPECT_NEAR(out[0][0], -0.25f, 1e-6);  // a saw starts at its bottom
  // One step on, the phase is 440/48000, so the saw has risen from -0.25 to about -0.2454.
  EXPECT_NEAR(out[1][1], 0.25f * (2.0f * 440.0f / 48000.0f - 1.0f), 1e-5);
}

}  // namespace products_test
