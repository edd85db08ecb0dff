#include "web_view_languages.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(WebViewLanguages, EnvironmentNamesBecomeLanguageTags) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  } cases[] = {
      {{}, {}},
      {{"de_DE.UTF-8"}, {"de-DE"}},
      {{"de_AT@euro"}, {"de-AT"}},
      {{"de_CH.UTF-8@euro"}, {"de-CH"}},
      {{"de"}, {"de"}},
      {{"en-US"}, {"en-US"}},
      // LANGUAGE before LANG, as the tray reads them.
      {{"de", "en", "en_US.UTF-8"}, {"de", "en", "en-US"}},
      // No language in the C locales: the web view keeps its own choice when nothing is left.
      {{"C.UTF-8"}, {}},
      {{"C", "POSIX", "c.utf8", "de_DE.UTF-8"}, {"de-DE"}},
      // Names that cannot be language tags, and repeats, are left out.
      {{"", ".UTF-8", "de DE", std::string("d\xc3\xa9"), "de;q=1", "fr_FR"}, {"fr-FR"}},
      {{"de_DE.UTF-8", "de_DE", "de-DE"}, {"de-DE"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_view_languages(c.names), c.tags) << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace orvanta
