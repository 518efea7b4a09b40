#pragma once
// The subcommands of `dravelin-cli`. Each takes the arguments after its
// name, reports through the console and gives the exit status.

#include "automation/cli.hpp"

namespace dravelin::automation {

int info(Args args, const Console& console);
int convert(Args args, const Console& console);
int run(Args args, const Console& console);
int script(Args args, const Console& console);
int commands(Args args, const Console& console);
int describe(Args args, const Console& console);
int plugins(Args args, const Console& console);
int parity(Args args, const Console& console);
int app(Args args, const Console& console);
int mcp(Args args, const Console& console);

}  // namespace dravelin::automation
