// The installation paths: derivation below the system directory, the native
// separator, the refusal of paths that do not fit their 80-character fields.
#include <gtest/gtest.h>

#include <string>

#include "engine/install_engine.h"
#include "test_helpers.h"

namespace {

TEST(InstallPaths, DefaultSystemPathIsNative) {
  // Both operands are text, so the contents are compared, and the closing separator is part of the
  // expected value.
  EXPECT_EQ(std::string(DefaultSystemPath), platform::kWindows ? "c:\\zarvek\\" : "/opt/zarvek/");
}

TEST(InstallPaths, EmptyChoicesAreDerivedBelowTheSystemPath) {
  // The five choices are system, data, logs, msgs and theme, in that order; a false result means
  // the paths were accepted.
  EXPECT_FALSE(SetInstallPaths({Native("/r/"), ShortString(), ShortString(), ShortString(), ShortString()}));
  const TInstallPaths& p = InstallPaths;
  const struct {
    // Refers into InstallPaths, so each row reads what the call above stored there.
    const Path80& value;
    const char* want;
  } cases[] = {
      {p.SystemPath, "/r/"},
      {p.DataPath, "/r/data/"},
      {p.LogsPath, "/r/logs/"},
      {p.MsgsPath, "/r/msgs/"},
      {p.ThemePath, "/r/themes/"},
      {p.SemaphorePath, "/r/semaphore/"},
      {p.QwkPath, "/r/localqwk/"},
      {p.InboundPath, "/r/echomail/in/"},
      {p.UnsecurePath, "/r/echomail/in/unsecure/"},
      {p.OutboundPath, "/r/echomail/out/primary/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.str(), Native(c.want));
}

TEST(InstallPaths, ChosenDirectoriesAreKeptAndFixedOnesStayBelowTheSystem) {
  EXPECT_FALSE(SetInstallPaths({"s/", "d\\", "l/", "m/", "t/"}));
  // Of "d\" and "l/" one has the foreign separator on either platform, and both must come back
  // unconverted.
  EXPECT_EQ(InstallPaths.DataPath.str(), "d\\");
  EXPECT_EQ(InstallPaths.LogsPath.str(), "l/");
  EXPECT_EQ(InstallPaths.MsgsPath.str(), "m/");
  EXPECT_EQ(InstallPaths.ThemePath.str(), "t/");
  // A root written with the other separator keeps it; what is appended is native.
  EXPECT_EQ(InstallPaths.OutboundPath.str(), "s/" + Native("echomail/out/primary/"));
}

TEST(InstallPaths, FirstTooLongPathNamesThePathThatDoesNotFit) {
  const std::string root59 = "/" + std::string(57, 'r') + "/";  // + echomail/out/primary/ = 80
  // One character more than root59: 60 + 21 for echomail/in/unsecure/ makes 81. The outbound path
  // reaches 81 as well, so the expected result also fixes which of the two is named first.
  const std::string root60 = "/" + std::string(58, 'r') + "/";
  const std::string long_dir = "/" + std::string(80, 'x') + "/";
  const struct {
    PathChoice choice;
    // Empty when every path fits. Otherwise it is the whole offending path, 81 or 82 characters
    // here, not cut to the field's 80.
    std::string want;
  } cases[] = {
      {{root59, "", "", "", ""}, ""},
      {{root60, "", "", "", ""}, root60 + Native("echomail/in/unsecure/")},
      {{"/r/", long_dir, "", "", ""}, long_dir},
      {{"/r/", "", "", "", long_dir}, long_dir},
      {{"/r/", "", "", long_dir, ""}, long_dir},
      {{long_dir, "", "", "", ""}, long_dir},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstTooLongPath(c.choice).str(), c.want);
}

}  // namespace
