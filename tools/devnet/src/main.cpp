// orvanta-devnet: serves the simulated network until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "devnet/command_line.h"
#include "devnet/devnet.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto cl = devnet::parse_command_line(args);
  if (!cl) {
    std::fprintf(stderr, "orvanta-devnet: %s\n(--help lists the options)\n", cl.error().c_str());
    return 2;
  }
  if (cl->help) {
    std::fputs(devnet::usage().c_str(), stdout);
    return 0;
  }

  // Block the signals before any thread starts, so that every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  devnet::Devnet net(cl->options);
  if (auto started = net.start(); !started) {
    std::fprintf(stderr, "orvanta-devnet: %s\n", started.error().c_str());
    return 1;
  }
  // In the form of the node's environment variables, so a script can eval the lines.
  std::printf("ORVANTA_REGISTER=%s\nORVANTA_CHUNKS=%s\nORVANTA_API=%s\n",
              net.register_url().c_str(), net.headers_url().c_str(), net.api_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  net.stop();
  return 0;
}
