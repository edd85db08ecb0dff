// The URL opener of the desktop: GIO's default handler for the address's scheme (the browser for
// https). Main thread only.
#pragma once

#include "url_opener.h"

namespace orvanta {

class GioUrlOpener final : public UrlOpener {
 public:
  // Starts the handler and returns without waiting for it; the error is GIO's text.
  std::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace orvanta
