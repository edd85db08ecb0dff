// The command line of orvanta-devnet.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "devnet/devnet.h"

namespace devnet {

struct CommandLine {
  Options options{};
  bool help = false;
};

// Reads the arguments after the program name. Each option takes its value as the next argument
// or after "=" ("--seed 7" or "--seed=7"); --fault may be given several times.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

// The --help text: every option, every fault kind and endpoint.
std::string usage();

}  // namespace devnet
