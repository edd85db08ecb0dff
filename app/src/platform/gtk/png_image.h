// The program's carried PNG images decoded for GTK. Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvanta {

// The image in `png`, with a reference the caller owns; or the decoder's error text.
std::expected<GdkPixbuf*, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace orvanta
