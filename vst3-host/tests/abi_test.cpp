// The host's own declarations of the VST3 interface, checked at compile time
// against the independent C rendering in dpf-source (travesty): identifiers
// byte for byte, record sizes and field offsets, and the slot of every
// method the host calls or serves.

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/events.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/view.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "ffi/abi.hpp"

namespace abi_test {

namespace abi = dravelin::vst3_host::abi;

// An array parameter decays to a pointer, so the compiler does not check the length of theirs; the
// loop relies on it having 16 bytes. Being constexpr lets the assertions below call it, and a
// mismatch stops the build.
constexpr bool same_iid(const abi::Iid& ours, const v3_tuid theirs) {
  for (int i = 0; i < 16; ++i)
    if (ours[std::size_t(i)] != theirs[i]) return false;
  return true;
}

// A plug-in is asked for an interface by these 16 bytes alone. One wrong byte would still compile,
// but the query would come back without the interface.
static_assert(same_iid(abi::kFUnknownIid, v3_funknown_iid));
static_assert(same_iid(abi::kIPluginBaseIid, v3_plugin_base_iid));
static_assert(same_iid(abi::kIPluginFactoryIid, v3_plugin_factory_iid));
static_assert(same_iid(abi::kIPluginFactory2Iid, v3_plugin_factory_2_iid));
static_assert(same_iid(abi::kIComponentIid, v3_component_iid));
static_assert(same_iid(abi::kIAudioProcessorIid, v3_audio_processor_iid));
static_assert(same_iid(abi::kIEditControllerIid, v3_edit_controller_iid));
static_assert(same_iid(abi::kIMidiMappingIid, v3_midi_mapping_iid));
static_assert(same_iid(abi::kIConnectionPointIid, v3_connection_point_iid));
// From here on most of the interfaces are ones the host implements and the plug-in asks for, so an
// error would make the host deny an interface it does have.
static_assert(same_iid(abi::kIHostApplicationIid, v3_host_application_iid));
static_assert(same_iid(abi::kIComponentHandlerIid, v3_component_handler_iid));
static_assert(same_iid(abi::kIParameterChangesIid, v3_param_changes_iid));
static_assert(same_iid(abi::kIParamValueQueueIid, v3_param_value_queue_iid));
static_assert(same_iid(abi::kIEventListIid, v3_event_list_iid));
static_assert(same_iid(abi::kIBStreamIid, v3_bstream_iid));

// Records.
#define SAME_SIZE(ours, theirs) static_assert(sizeof(abi::ours) == sizeof(theirs), #ours)
// Compares positions only, not types or names, so the two sides may spell a field differently. The
// last argument makes the build error name the field.
#define SAME_FIELD(ours, of, theirs, tf) static_assert(offsetof(abi::ours, of) == offsetof(theirs, tf), #ours "." #of)

SAME_SIZE(PFactoryInfo, v3_factory_info);
// flags stands behind the text arrays, so its offset also confirms their combined length.
SAME_FIELD(PFactoryInfo, flags, v3_factory_info, flags);
SAME_SIZE(PClassInfo, v3_class_info);
SAME_FIELD(PClassInfo, name, v3_class_info, name);
// Each offset below confirms the length of the text before it; the total size then covers the last
// one, sdkVersion.
SAME_SIZE(PClassInfo2, v3_class_info_2);
SAME_FIELD(PClassInfo2, classFlags, v3_class_info_2, class_flags);
SAME_FIELD(PClassInfo2, subCategories, v3_class_info_2, sub_categories);
SAME_FIELD(PClassInfo2, vendor, v3_class_info_2, vendor);
SAME_FIELD(PClassInfo2, version, v3_class_info_2, version);
SAME_FIELD(PClassInfo2, sdkVersion, v3_class_info_2, sdk_version);
SAME_SIZE(BusInfo, v3_bus_info);
SAME_FIELD(BusInfo, channelCount, v3_bus_info, channel_count);
// Lies behind the bus name, so a name array of the wrong length shows up here.
SAME_FIELD(BusInfo, flags, v3_bus_info, flags);
SAME_SIZE(ParameterInfo, v3_param_info);
SAME_FIELD(ParameterInfo, units, v3_param_info, units);
SAME_FIELD(ParameterInfo, stepCount, v3_param_info, step_count);
// A double after 32-bit fields and text, where both sides must agree on alignment as well as on
// order.
SAME_FIELD(ParameterInfo, defaultNormalizedValue, v3_param_info, default_normalised_value);
SAME_FIELD(ParameterInfo, flags, v3_param_info, flags);
SAME_SIZE(ProcessSetup, v3_process_setup);
// This double follows three 32-bit fields, so on x86-64 it starts at 16 and not at 12; packing on
// one side only would break the match.
SAME_FIELD(ProcessSetup, sampleRate, v3_process_setup, sample_rate);
SAME_SIZE(ProcessContext, v3_process_context);
// The host fills this record and the plug-in reads it. A shifted field would cause no error at run
// time, just a wrong tempo or position.
SAME_FIELD(ProcessContext, sampleRate, v3_process_context, sample_rate);
SAME_FIELD(ProcessContext, projectTimeSamples, v3_process_context, project_time_in_samples);
SAME_FIELD(ProcessContext, continousTimeSamples, v3_process_context, continuous_time_in_samples);
SAME_FIELD(ProcessContext, projectTimeMusic, v3_process_context, project_time_quarters);
SAME_FIELD(ProcessContext, barPositionMusic, v3_process_context, bar_position_quarters);
SAME_FIELD(ProcessContext, tempo, v3_process_context, bpm);
SAME_FIELD(ProcessContext, timeSigNumerator, v3_process_context, time_sig_numerator);
SAME_FIELD(ProcessContext, timeSigDenominator, v3_process_context, time_sig_denom);
SAME_FIELD(ProcessContext, samplesToNextClock, v3_process_context, samples_to_next_clock);
SAME_SIZE(AudioBusBuffers, v3_audio_bus_buffers);
SAME_FIELD(AudioBusBuffers, silenceFlags, v3_audio_bus_buffers, channel_silence_bitset);
// The plug-in follows this pointer to reach the samples, so a wrong offset would make it read or
// write at an arbitrary address.
SAME_FIELD(AudioBusBuffers, channelBuffers32, v3_audio_bus_buffers, channel_buffers_32);
SAME_SIZE(ProcessData, v3_process_data);
SAME_FIELD(ProcessData, numSamples, v3_process_data, nframes);
SAME_FIELD(ProcessData, inputs, v3_process_data, inputs);
// The plug-in reads these pointers during process; swapping two of them would hand it an object
// with a different method table.
SAME_FIELD(ProcessData, inputParameterChanges, v3_process_data, input_params);
SAME_FIELD(ProcessData, inputEvents, v3_process_data, input_events);
SAME_FIELD(ProcessData, processContext, v3_process_data, ctx);
SAME_SIZE(Event, v3_event);
SAME_FIELD(Event, sampleOffset, v3_event, sample_offset);
SAME_FIELD(Event, ppqPosition, v3_event, ppq_position);
SAME_FIELD(Event, flags, v3_event, flags);
SAME_FIELD(Event, type, v3_event, type);
// The payload starts here. Other kinds of event share the same union, so this one offset places
// their records too, and the size check on Event covers the largest of them.
SAME_FIELD(Event, noteOn, v3_event, note_on);
SAME_SIZE(NoteOnEvent, v3_event_note_on);
SAME_FIELD(NoteOnEvent, velocity, v3_event_note_on, velocity);
SAME_FIELD(NoteOnEvent, noteId, v3_event_note_on, note_id);
// Note-off does not repeat the field order of note-on: here noteId comes before tuning. That is
// why each record has checks of its own.
SAME_SIZE(NoteOffEvent, v3_event_note_off);
SAME_FIELD(NoteOffEvent, noteId, v3_event_note_off, note_id);
SAME_FIELD(NoteOffEvent, tuning, v3_event_note_off, tuning);
SAME_SIZE(PolyPressureEvent, v3_event_poly_pressure);
SAME_FIELD(PolyPressureEvent, pressure, v3_event_poly_pressure, pressure);

// Method slots: each table's methods at the same place as in the C tables
// (which hold the FUnknown slots apart, in front of them).
constexpr std::size_t kUnknown = sizeof(v3_funknown);
// Adds initialize and terminate, two more pointers, so on a 64-bit system an interface built on
// the plug-in base has its first own method at byte 40.
constexpr std::size_t kBase = kUnknown + sizeof(v3_plugin_base);

// front is the number of bytes the C table leaves out at its start. For createInstance of the
// factory, three methods come before it in the C table, so the sum is 24 + 24 = 48 on a 64-bit
// system.
#define SLOT(ours, method, front, theirs, their_method) \
  static_assert(offsetof(abi::ours, method) == (front) + offsetof(theirs, their_method), #ours "::" #method)

static_assert(sizeof(abi::FUnknownVtbl) == sizeof(v3_funknown));
// The last of the three slots; together with the equal size it shows that nothing stands behind
// it.
static_assert(offsetof(abi::FUnknownVtbl, release) == offsetof(v3_funknown, unref));
SLOT(IPluginFactoryVtbl, createInstance, kUnknown, v3_plugin_factory, create_instance);
// The second factory interface extends the first, so the whole first table counts as front.
SLOT(IPluginFactory2Vtbl, getClassInfo2, kUnknown + sizeof(v3_plugin_factory), v3_plugin_factory_2, get_class_info_2);
// The base slots are a nested record here, so two checks are needed: where the record begins, and
// where terminate lies inside it.
static_assert(offsetof(abi::IComponentVtbl, base) == kUnknown);
static_assert(offsetof(abi::PluginBaseSlots, terminate) == offsetof(v3_plugin_base, terminate));
SLOT(IComponentVtbl, getControllerClassId, kBase, v3_component, get_controller_class_id);
SLOT(IComponentVtbl, getBusInfo, kBase, v3_component, get_bus_info);
SLOT(IComponentVtbl, activateBus, kBase, v3_component, activate_bus);
SLOT(IComponentVtbl, setActive, kBase, v3_component, set_active);
SLOT(IComponentVtbl, getState, kBase, v3_component, get_state);
// The offsets above cannot reveal a slot missing or added behind the last method they name; the
// equal size does.
static_assert(sizeof(abi::IComponentVtbl) == kBase + sizeof(v3_component));
// The audio processor derives directly from FUnknown, without initialize and terminate, so
// kUnknown and not kBase stands in front.
SLOT(IAudioProcessorVtbl, setBusArrangements, kUnknown, v3_audio_processor, set_bus_arrangements);
SLOT(IAudioProcessorVtbl, getLatencySamples, kUnknown, v3_audio_processor, get_latency_samples);
SLOT(IAudioProcessorVtbl, setupProcessing, kUnknown, v3_audio_processor, setup_processing);
SLOT(IAudioProcessorVtbl, process, kUnknown, v3_audio_processor, process);
SLOT(IAudioProcessorVtbl, getTailSamples, kUnknown, v3_audio_processor, get_tail_samples);
static_assert(sizeof(abi::IAudioProcessorVtbl) == kUnknown + sizeof(v3_audio_processor));
// Like the component, the controller is built on the plug-in base, hence kBase.
SLOT(IEditControllerVtbl, setComponentState, kBase, v3_edit_controller, set_component_state);
SLOT(IEditControllerVtbl, getParameterInfo, kBase, v3_edit_controller, get_parameter_info);
SLOT(IEditControllerVtbl, getParamStringByValue, kBase, v3_edit_controller, get_parameter_string_for_value);
SLOT(IEditControllerVtbl, normalizedParamToPlain, kBase, v3_edit_controller, normalised_parameter_to_plain);
SLOT(IEditControllerVtbl, plainParamToNormalized, kBase, v3_edit_controller, plain_parameter_to_normalised);
SLOT(IEditControllerVtbl, getParamNormalized, kBase, v3_edit_controller, get_parameter_normalised);
SLOT(IEditControllerVtbl, setParamNormalized, kBase, v3_edit_controller, set_parameter_normalised);
SLOT(IEditControllerVtbl, setComponentHandler, kBase, v3_edit_controller, set_component_handler);
SLOT(IEditControllerVtbl, createView, kBase, v3_edit_controller, create_view);
static_assert(sizeof(abi::IEditControllerVtbl) == kBase + sizeof(v3_edit_controller));
SLOT(IMidiMappingVtbl, getMidiControllerAssignment, kUnknown, v3_midi_mapping, get_midi_controller_assignment);
SLOT(IConnectionPointVtbl, disconnect, kUnknown, v3_connection_point, disconnect);
// From here to IBStream the direction is reversed: the plug-in calls through tables the host
// provides. A shifted slot would make it enter a different host function with the wrong arguments.
SLOT(IHostApplicationVtbl, createInstance, kUnknown, v3_host_application, create_instance);
SLOT(IComponentHandlerVtbl, performEdit, kUnknown, v3_component_handler, perform_edit);
SLOT(IComponentHandlerVtbl, restartComponent, kUnknown, v3_component_handler, restart_component);
SLOT(IParamValueQueueVtbl, addPoint, kUnknown, v3_param_value_queue, add_point);
SLOT(IParameterChangesVtbl, addParameterData, kUnknown, v3_param_changes, add_param_data);
SLOT(IEventListVtbl, addEvent, kUnknown, v3_event_list, add_event);
SLOT(IBStreamVtbl, tell, kUnknown, v3_bstream, tell);
SLOT(IPlugViewVtbl, removed, kUnknown, v3_plugin_view, removed);
// The frame setter comes late in the view's table, so its offset also confirms the number of slots
// before it.
SLOT(IPlugViewVtbl, setFrame, kUnknown, v3_plugin_view, set_frame);
static_assert(sizeof(abi::IPlugViewVtbl) == kUnknown + sizeof(v3_plugin_view));

// Constants the host passes.
static_assert(abi::kSpeakerM == V3_SPEAKER_M && abi::kStereo == (V3_SPEAKER_L | V3_SPEAKER_R));
// Arrives from the plug-in as a bit in the flags of restartComponent, so the host must test the
// same bit.
static_assert(abi::kLatencyChanged == V3_RESTART_LATENCY_CHANGED);
// descriptor_of masks with these three flags; a wrong bit would hide ordinary parameters or list
// hidden ones.
static_assert(abi::kParamIsReadOnly == V3_PARAM_READ_ONLY && abi::kParamIsHidden == V3_PARAM_IS_HIDDEN &&
              abi::kParamIsBypass == V3_PARAM_IS_BYPASS);
// The Valid bits tell the plug-in which fields of the context it may read, so a wrong bit would
// announce a field the host did not fill.
static_assert(abi::kPlaying == V3_PROCESS_CTX_PLAYING && abi::kRecording == V3_PROCESS_CTX_RECORDING &&
              abi::kProjectTimeMusicValid == V3_PROCESS_CTX_PROJECT_TIME_VALID &&
              abi::kTempoValid == V3_PROCESS_CTX_TEMPO_VALID &&
              abi::kBarPositionValid == V3_PROCESS_CTX_BAR_POSITION_VALID &&
              abi::kTimeSigValid == V3_PROCESS_CTX_TIME_SIG_VALID &&
              abi::kContTimeValid == V3_PROCESS_CTX_CONT_TIME_VALID);
// The type decides which member of the event's union is read, so a wrong number would make one
// record be taken for another.
static_assert(abi::kNoteOnEvent == V3_EVENT_NOTE_ON && abi::kNoteOffEvent == V3_EVENT_NOTE_OFF &&
              abi::kPolyPressureEvent == V3_EVENT_POLY_PRESSURE && abi::kIsLive == V3_EVENT_IS_LIVE);
// Results cross the border as plain integers with no type to check them, so the numbers have to
// agree.
static_assert(abi::kResultOk == V3_OK && abi::kResultFalse == V3_FALSE && abi::kInvalidArgument == V3_INVALID_ARG &&
              abi::kInternalError == V3_INTERNAL_ERR && abi::kNoInterface == V3_NO_INTERFACE);

// Runs as an ordinary test, since it checks how make_iid lays out its words and needs no C
// counterpart. 0x01020304 must give 1, 2, 3, 4; the COM layout used on Windows would begin 4, 3,
// 2, 1, 6, 5, 8, 7 instead.
TEST(Vst3Abi, IdentifiersAreTheFourWordsMostSignificantByteFirst) {
  EXPECT_EQ(abi::make_iid(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10),
            (abi::Iid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

}  // namespace abi_test
