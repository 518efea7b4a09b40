#pragma once
// The stream a program's results go to. Descriptor 1 is shared with every
// plug-in the process loads, and a plug-in that prints (a debug line, a
// "[c]" without a newline) would land in the middle of a protocol reply or
// a result. `keep_descriptor_for_results` moves the program's own standard
// output to a descriptor of its own and points descriptor 1 at standard
// error, so that whatever else the process prints is shown as a message
// and the results stay whole.

#include <cstdio>

namespace dravelin::result_stream {

// Takes standard output for the results alone: a duplicate of descriptor 1
// (closed in programs the process starts) becomes `results()`, and
// descriptor 1 then refers to what descriptor 2 refers to. Call it once,
// early, before any plug-in loads; when a step fails, the results stay on
// standard output as they were.
void keep_descriptor_for_results() noexcept;

// The results' stream: standard output until `keep_descriptor_for_results`
// has run, the kept descriptor after it.
std::FILE* results() noexcept;

}  // namespace dravelin::result_stream
