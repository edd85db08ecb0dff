// What is fixed about the desktop application when the program is built: its identity, its one
// window and the security policy of the page it shows. Nothing here is read at run time.
#pragma once

#include <string_view>

namespace orvanta {

inline constexpr std::string_view kProductName = "Orvanta";
inline constexpr std::string_view kAppVersion = ORVANTA_VERSION;
// Names the per-user data folder and the single-instance name on the session bus.
inline constexpr std::string_view kAppIdentifier = "network.belmora.orvanta";
inline constexpr std::string_view kPackageName = "orvanta-app";
inline constexpr std::string_view kAppDescription =
    "Orvanta \u2013 pr\u00fcft das Kestralon-Register auf deinem PC";

// The one window, created visible when the shell starts.
struct WindowSpec {
  std::string_view label;
  std::string_view title;
  std::string_view content;  // the page file the window opens
  int width;
  int height;
  int min_width;
  int min_height;
};

inline constexpr WindowSpec kMainWindow{.label = "main",
                                        .title = kProductName,
                                        .content = "index.html",
                                        .width = 880,
                                        .height = 660,
                                        .min_width = 720,
                                        .min_height = 560};

// The scheme and host under which the shell serves the embedded page.
inline constexpr std::string_view kPageScheme = "orvanta";
inline constexpr std::string_view kPageHost = "localhost";

}  // namespace orvanta
