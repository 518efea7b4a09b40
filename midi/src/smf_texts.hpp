/*
 * Holds the messages that SmfError::to_string and the writer fill in or pass on. Those with {} are
 * fmt format strings, so their placeholders must agree in number and order with the arguments of
 * the calls that use them.
 */
#pragma once
// Every text of the MIDI file reader and writer, in one place.

namespace dravelin::midi::text {

// Displays of SmfError.
inline constexpr const char* kNotSmf = "not a Standard MIDI File (missing MThd header)";
inline constexpr const char* kUnexpectedEnd = "unexpected end of data at byte {}";
inline constexpr const char* kVlqTooLong = "variable-length quantity longer than 4 bytes at byte {}";
// Length first, then offset: a length of 100 at byte 4 reads "chunk length 100 at byte 4".
inline constexpr const char* kChunkLength = "chunk length {} at byte {} exceeds the remaining data";
inline constexpr const char* kInvalidData = "invalid MIDI data at byte {}: {}";
inline constexpr const char* kUnsupported = "unsupported MIDI file: {}";
inline constexpr const char* kTooManyEvents = "too many events (limit {})";
inline constexpr const char* kTooManyTracks = "too many tracks (limit {})";
// The writer fills in details such as kInvalidTempo first; the finished sentence then goes into
// this placeholder.
inline constexpr const char* kCannotWrite = "cannot write MIDI file: {}";

// Reader details.
inline constexpr const char* kShortHeader = "header chunk shorter than 6 bytes";
inline constexpr const char* kFormatAbove2 = "SMF format greater than 2";
inline constexpr const char* kZeroDivision = "division of 0 ticks per quarter note";
inline constexpr const char* kBadSmpteDivision = "invalid SMPTE division";
// Serves as the detail in kInvalidData, after the byte offset.
inline constexpr const char* kNoRunningStatus = "data byte without running status";
inline constexpr const char* kSystemStatus = "system real-time/common status in a track";
inline constexpr const char* kStatusForData = "status byte where a data byte was expected";

// Writer details.
inline constexpr const char* kTooManyTracksOut = "more than 65535 tracks";
// The tempo arrives already turned into text by plain_number.
inline constexpr const char* kInvalidTempo = "invalid tempo {} bpm";
inline constexpr const char* kBadDenominator = "meter denominator {} is not a power of two";
inline constexpr const char* kVlqOverflow = "value {} does not fit in a MIDI variable-length quantity";
inline constexpr const char* kTrackTooLarge = "track larger than 4 GiB";

}  // namespace dravelin::midi::text
