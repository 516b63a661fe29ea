/*
 * Checks the help texts that RunLocalUsage builds from a category and a VariationFlag, called
 * directly without a host or a console.
 */
#include <gtest/gtest.h>

#include "cmd/commands.h"

namespace velk::cmd {
namespace {

TEST(RunLocalUsage, AppAndOtherTexts) {
  std::string other = RunLocalUsage("backend", VariationFlag::hidden);
  EXPECT_EQ(other,
            "Start the local development server for the current repository\n\nUsage:\n  velk run-local\n\n"
            "Flags:\n  -h, --help   help for run-local");
  // The shown flag adds exactly one line to the text and changes nothing else, and "web" shares
  // its text with "backend".
  EXPECT_EQ(RunLocalUsage("web", VariationFlag::shown), other + "\n  -v, --variation string   Whitelabel variation id");
  std::string app = RunLocalUsage("apps", VariationFlag::hidden);
  EXPECT_NE(app.find("  velk run-local android-emulator <emulator>\n\nList devices:\n"), std::string::npos);
  EXPECT_NE(app.find("Simulator/emulator presets use os|model (e.g. ios26|iphone17pro, 35|pixel8).\n"
                     "Physical devices use UDID or serial as device-id.\n\nFlags:\n  -h, --help   help for run-local"),
            std::string::npos);
  // The last letter of "run-local": the text ends without a line end.
  EXPECT_EQ(app.back(), 'l');
}

}  // namespace
}  // namespace velk::cmd
