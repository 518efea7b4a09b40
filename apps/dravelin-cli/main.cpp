// `dravelin-cli`: Vavaruz Audio without a window. Everything the program does
// lives in the automation library; this entry only prepares the standard
// streams and the interrupt handling and hands the arguments over.

#include <malloc.h>

#include <string>
#include <vector>

#include "automation/cli.hpp"
#include "automation/cli_log.hpp"
#include "automation/console.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/result_stream.hpp"
#include "io/audio_cache.hpp"

int main(int argc, char** argv) {
  // FFmpeg takes its packet and frame buffers aligned, which the
  // allocator's per-thread cache never hands out; with fast bins, freeing
  // each packet of a long decode consolidates the heap again.
  mallopt(M_MXFAST, 0);
  dravelin::automation::prepare_standard_streams();
  // Standard output carries the results and the MCP protocol alone: what a
  // plug-in prints goes to standard error.
  dravelin::result_stream::keep_descriptor_for_results();
  // Ctrl-C or a termination request removes the temporary files of the
  // writes in progress before the program ends.
  dravelin::interrupt_cleanup::install_handlers();
  // Warnings and errors of the engine go to standard error, one line each.
  dravelin::automation::install_cli_log();
  // Decoded source audio is kept in the user's cache folder between runs.
  dravelin::io::use_environment_audio_cache();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? std::size_t(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = dravelin::automation::cli_main(args);
  dravelin::automation::flush_cli_log();
  return status;
}
