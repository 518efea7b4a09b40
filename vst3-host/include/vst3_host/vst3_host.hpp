#pragma once
// The VST3 host's public operations: the catalogue of installed plug-in
// classes, their descriptors, new instances behind the Processor interface,
// and the shutdown of plug-in hosting.
//
// Plug-ins are found below ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3 and
// the folders of VST3_PATH. Their modules load in this process: a plug-in
// that crashes ends the program. Identifiers are "vst3:" followed by the
// class id as 32 hexadecimal digits (upper case as written by the host; lower
// case names the same class).

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"
#include "dsp/processor.hpp"
#include "vst3_host/catalogue.hpp"
#include "vst3_host/error.hpp"

namespace dravelin::vst3_host {

// The catalogue (a copy), scanning first when there is none yet.
std::vector<Vst3PluginEntry> plugins();
// The catalogue of the last completed scan; never scans.
std::optional<std::vector<Vst3PluginEntry>> last_scan();
// Forgets the catalogue and the failed identifiers, and scans again.
std::vector<Vst3PluginEntry> rescan();
// The descriptor of a class, instantiating it once when none is built yet.
std::shared_ptr<const dsp::PluginInfo> find_plugin(std::string_view id);
// What is known of a class without instantiating it (`failed` counts since
// the last rescan); nothing for an identifier the catalogue does not list.
std::optional<dsp::PluginListing> listed_plugin(std::string_view id);
// A new instance, prepared once for 1024 frames, 2 channels, 48000 Hz.
dsp::ProcessorPtr create(std::string_view id);

// Exits the modules that no instance still uses and refuses later loads of
// new modules. Idempotent; also run at process exit.
void shutdown();

}  // namespace dravelin::vst3_host
