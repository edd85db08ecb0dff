// The URL opener of the desktop: GIO's default handler for the address's scheme (the browser for
// https). Callable from any thread: the launch itself always runs on the main thread.
#pragma once

#include "url_opener.h"

namespace orvanta {

class GioUrlOpener final : public UrlOpener {
 public:
  // Starts the handler and returns without waiting for it; the error is GIO's text. From another
  // thread, the call waits until the main loop has made the launch.
  std::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace orvanta
