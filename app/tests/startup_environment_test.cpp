/*
 * Checks the choice of the data folder and the reading of environment values. ORVANTA_DATA comes
 * first, then an absolute XDG_DATA_HOME, then HOME. Most cases use a map in place of the process
 * environment, so they don't depend on the machine.
 */
#include "startup_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvanta {
namespace {

TEST(StartupEnvironment, DataFolderChoice) {
  using Env = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Env env;
    std::optional<std::string> folder;  // none: an error
  } cases[] = {
      {{{"ORVANTA_DATA", "/srv/node"}, {"HOME", "/home/a"}}, "/srv/node"},
      {{{"ORVANTA_DATA", "rel/dir/"}}, "rel/dir/"},  // used unchanged
      {{{"ORVANTA_DATA", ""}, {"HOME", "/home/a"}}, ""},
      {{{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/a"}}, "/x/share/network.belmora.orvanta"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/a"}},
       "/home/a/.local/share/network.belmora.orvanta"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/a"}},
       "/home/a/.local/share/network.belmora.orvanta"},
      {{{"HOME", "/home/a"}}, "/home/a/.local/share/network.belmora.orvanta"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  // A set ORVANTA_DATA wins even when empty: the third row yields "" although HOME is there.
  // XDG_DATA_HOME "rel" is not absolute, so the choice moves on to /home/a/.local/share. An empty
  // HOME counts as missing and gives the error.
  for (const auto& c : cases) {
    auto folder = choose_data_dir(MapEnvironment(c.env));
    if (c.folder) {
      ASSERT_TRUE(folder) << ::testing::PrintToString(c.env) << folder.error();
      // Comparing the native text also catches changed separators, which path comparison can
      // overlook.
      EXPECT_EQ(folder->native(), *c.folder);
    } else {
      ASSERT_FALSE(folder) << ::testing::PrintToString(c.env);
      EXPECT_EQ(folder.error(),
                "kein Ordner f\u00fcr Anwendungsdaten: weder XDG_DATA_HOME noch HOME ist gesetzt");
    }
  }
}

TEST(StartupEnvironment, UnicodeValues) {
  const MapEnvironment env(
      {{"A", "gr\xc3\xbc\xc3\x9f"}, {"B", ""}, {"C", "\xc3"}, {"D", "\xed\xa0\x80"}});
  EXPECT_EQ(read_unicode(env, "A"), "gr\xc3\xbc\xc3\x9f");
  // Empty and missing stay distinct: B gives an empty text, E gives none.
  EXPECT_EQ(read_unicode(env, "B"), "");
  EXPECT_EQ(read_unicode(env, "C"), std::nullopt);  // cut sequence
  EXPECT_EQ(read_unicode(env, "D"), std::nullopt);  // surrogate
  EXPECT_EQ(read_unicode(env, "E"), std::nullopt);
}

TEST(StartupEnvironment, ProcessEnvironmentReadsTheRealOne) {
  ::setenv("ORVANTA_TEST_VALUE", "", 1);
  // A variable set to nothing must still be reported as present.
  EXPECT_EQ(process_environment().get("ORVANTA_TEST_VALUE"), "");
  ::unsetenv("ORVANTA_TEST_VALUE");
  EXPECT_EQ(process_environment().get("ORVANTA_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace orvanta
