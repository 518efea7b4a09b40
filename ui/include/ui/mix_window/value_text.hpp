#pragma once
// The texts a channel strip shows and reads back: the parsers of typed
// levels and pans, the volume and pan field texts, the automation selector's
// label, the group badge, the kind label and the short section titles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/automation.hpp"
#include "model/track.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui::mix_window {

// A typed level in dB: "off", "-inf" and "-infinity" are -144; otherwise a
// decimal number (a "dB" unit, a leading "+", a decimal comma and an
// exponent allowed) limited to -144..+12. Nothing for any other text or a
// number that is not finite.
std::optional<float> parse_db(std::string_view text);
// A typed pan -1..1: "L50", "<50" and "-50" are half left; "50", "R50",
// "50>" and "0.5" half right. A number with a point and at most 1 in size is
// a fraction, any other a percentage. Nothing for text that is no number or
// a value that is not finite.
std::optional<float> parse_pan(std::string_view text);

// The volume field: "-inf" at -143.9 dB and below, else one decimal ("-6.0").
std::string volume_text(float db);
// Its edit text: the value with one decimal.
std::string volume_edit_text(float db);
// A pan field: the percentage rounded (halves away from zero), "0", "30>"
// for right or "<30" for left; a value that is not finite shows as centre.
std::string pan_text(float pan);
// Its edit text: the percentage with no decimals ("-30").
std::string pan_edit_text(float pan);

// The automation selector's label: "auto read" ("touch/latch" alone) in a
// normal strip, the mode name ("t/l" for touch/latch) in a narrow one.
std::string automation_label(model::AutomationMode mode, bool narrow);
// Its hover text: "auto {}" with the mode name.
std::string automation_hover(model::AutomationMode mode);

// The group badge: the name of the first group holding the track, else
// "no group" ("nogrp" in a narrow strip).
std::string group_badge(const model::Session& session, std::uint64_t track, bool narrow);

// The kind label under the volume field: "audio", "aux", "master", "midi",
// "inst", "vca", "folder" or "video".
std::string_view kind_label(model::TrackKind kind) noexcept;

// The short form of a section title ("INSERTS A-E" -> "I A-E",
// "INSTRUMENT" -> "INST"); any other title is its own short form.
std::string_view short_section_title(std::string_view title) noexcept;

// The gain-reduction readout: "-6" for 5.6 dB; empty at 0.1 dB or less.
std::string gain_reduction_text(float db);

}  // namespace dravelin::ui::mix_window
