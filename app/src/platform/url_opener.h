// Opens an address with the desktop's default handler (the browser), without waiting for it.
//
// Called on the main thread (`open_verify`) and on the pairing start's own thread
// (`start_pairing`), so an implementation must allow calls from any thread.
#pragma once

#include <expected>
#include <string>

namespace orvanta {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands `url` to the default handler; the error is the desktop's own text.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace orvanta
