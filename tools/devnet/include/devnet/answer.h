// A request to the simulated network and its answer, independent of the HTTP server, so that
// tests and benchmarks can drive the devnet without sockets.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace devnet {

struct Request {
  std::string method{};                          // "GET" or "POST"
  std::string path{};                            // percent-decoded, without the query
  std::map<std::string, std::string> params{};   // query parameters, decoded
  std::map<std::string, std::string> headers{};  // names in lower case
  std::string body{};
};

struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body{};
  // Set by answer faults: the server waits this long before it answers ...
  std::chrono::milliseconds delay{0};
  // ... or announces the whole body's length, sends half of it and closes the connection.
  bool truncate = false;
};

}  // namespace devnet
