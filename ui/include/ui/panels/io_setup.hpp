#pragma once
// What the I/O Setup window shows of the session's busses and outputs: the
// main output's format as offered, the formats it may take, and the texts
// of its rows.

#include <cstddef>
#include <string>
#include <vector>

#include "model/channel_format.hpp"
#include "model/session.hpp"

namespace dravelin::ui::panels {

// The main output's format when it has 2 to 16 channels, else Stereo (also
// with no output at all).
model::ChannelFormat main_format_shown(const model::Session& session);
// The formats of 2 to 16 channels in the order the "Main output" box lists
// them (the first three ambisonic orders after 7.1.2).
const std::vector<model::ChannelFormat>& main_format_choices();
// "Bus {}": one past the number of busses, whatever their names.
std::string new_bus_name(std::size_t bus_count);
// "{} — {} from channel {}" (channels counted from 1).
std::string output_row_text(const model::OutputPath& output);

}  // namespace dravelin::ui::panels
