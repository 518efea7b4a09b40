#pragma once
// The CLAP host's public operations: the catalogue of installed plug-ins,
// descriptor lookup and instance creation from a "clap:" identifier.
//
// Search roots: ~/.clap, /usr/lib/clap, /usr/local/lib/clap, then the pieces
// of CLAP_PATH. The catalogue lives in memory: built by the first use,
// rebuilt by `rescan`. All of these run off the audio thread.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "clap_host/catalogue.hpp"
#include "dsp/descriptor.hpp"
#include "dsp/processor.hpp"

namespace dravelin::clap_host {

// The catalogue (a copy); scans first when there is none yet.
std::vector<ClapPluginEntry> plugins();
// The catalogue of the last completed scan, without scanning.
std::optional<std::vector<ClapPluginEntry>> last_scan();
// Drops the catalogue and the set of failed identifiers, scans again.
std::vector<ClapPluginEntry> rescan();
// The descriptor of a plug-in; nothing for an identifier that is not of the
// CLAP form, unknown, or failed to instantiate since the last rescan.
std::optional<std::shared_ptr<const dsp::PluginInfo>> find_plugin(std::string_view id);

// What is known of a plug-in without making an instance of it (`failed`
// counts since the last rescan); nothing for an identifier the catalogue
// does not list. Scans first when there is no catalogue yet.
std::optional<dsp::PluginListing> listed_plugin(std::string_view id);
// A prepared instance (1,024 frames, 2 channels, 48 kHz); failures are
// logged and give nothing.
dsp::ProcessorPtr create(std::string_view id);

// True when the identifier has the CLAP form: "clap:" followed by at least
// one byte and no NUL.
bool is_clap_id(std::string_view id) noexcept;

}  // namespace dravelin::clap_host
