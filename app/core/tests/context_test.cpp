// The application context: identity, the windows' grants and the scope of
// the image scheme on a real folder.
#include "context.h"
#include "embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_util.h"

using namespace lumarion;
namespace fs = std::filesystem;

// The context is built from the embedded asset bundle and a temporary documents folder. The
// address comparison shows that `assets` points at the very bundle passed in, and the `contains`
// check shows the page bridge script is served from it.
TEST(AppContext, CarriesTheIdentityAndThePages) {
  testutil::TempDir docs;
  const ApplicationContext ctx = build_app_context(embedded_assets(), docs.path());
  EXPECT_EQ(ctx.config.product_name, "Lumarion Bible App");
  EXPECT_EQ(ctx.config.identifier, "com.lumarionsys.bibleapp2");
  EXPECT_EQ(ctx.package_info.name, "Lumarion Bible App");
  EXPECT_EQ(ctx.package_info.version(), "2.0.1");
  EXPECT_EQ(ctx.config.package_name, "lumarion-app");
  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_TRUE(ctx.assets->contains("/js/bridge.js"));
  // The image scope root is derived, not configured: it is the documents folder given to
  // `build_app_context` with the fixed profiles folder name appended.
  EXPECT_EQ(ctx.asset_scope_root(), docs.path() / "LumarionBibleProfiles");
}

TEST(AppContext, EveryOwnWindowHoldsTheSameGrantsAndNothingThatChangesWindows) {
  // In each `allows` call the last argument marks a page as one of the app's own. The first two
  // label arguments are kept equal throughout this test, and the count pins the granted list at
  // exactly 92 names.
  const AccessPolicy p = AccessPolicy::standard();
  EXPECT_EQ(p.granted_operations().size(), 92u);
  // Each of the five built-in labels must pass every granted operation plus "ipc", so the grants
  // are the same for all of them.
  for (const char* label : {"main", "splash", "live", "virtual", "ndi"}) {
    for (const auto& op : p.granted_operations()) EXPECT_TRUE(p.allows(op, label, label, true)) << label << " " << op;
    EXPECT_TRUE(p.allows("ipc", label, label, true));
    // Every name in this list changes windows, the clipboard, dialogs, the opener, zoom or the
    // program's life. None of them may pass for any built-in label, even on an own page.
    for (const char* refused : {"window|set_size", "window|close", "window|show", "window|hide",
                                "window|set_position", "window|set_focus", "clipboard|write_text",
                                "dialog|message", "dialog|confirm", "dialog|open", "opener|open_url",
                                "app|exit", "webview|set_webview_zoom"}) {
      EXPECT_FALSE(p.allows(refused, label, label, true)) << label << " " << refused;
    }
  }
  // Another label: ipc still works, listening to events does not.
  EXPECT_TRUE(p.allows("ipc", "automation-1", "automation-1", true));
  // An unknown label keeps "ipc" but loses event listening, so listening is tied to the known
  // labels while "ipc" is allowed for any own page.
  EXPECT_FALSE(p.allows("event|listen", "automation-1", "automation-1", true));
  // A page that is not ours gets nothing.
  EXPECT_FALSE(p.allows("ipc", "main", "main", false));
  // With the own-page flag false, even "ipc" for "main" is refused.
  EXPECT_FALSE(p.allows("event|listen", "main", "main", false));
  // Names are exact.
  EXPECT_FALSE(p.allows("IPC", "main", "main", true));
  // Matching is case-sensitive for both the operation and the label.
  EXPECT_FALSE(p.allows("event|listen", "Main", "Main", true));
}

TEST(AppContext, TheImageScopeIsTheProfilesFolder) {
  testutil::TempDir docs;
  const fs::path profiles = docs.path() / "LumarionBibleProfiles";
  // One file is written inside the profiles folder and one beside it, so the containment check is
  // tested on each side of the boundary.
  testutil::write_file(profiles / "assets" / "bg.png", "png");
  testutil::write_file(docs.path() / "elsewhere.png", "png");
  const ApplicationContext ctx = build_app_context(embedded_assets(), docs.path());
  EXPECT_TRUE(ctx.asset_path_allowed((profiles / "assets" / "bg.png").string()));
  // A file that does not exist yet is still allowed, so the check works on the path alone and does
  // not look at the disk.
  EXPECT_TRUE(ctx.asset_path_allowed((profiles / "assets" / "not-yet.png").string()));
  // Percent-encoded, as the page's address carries it.
  std::string encoded = (profiles / "assets").string() + "/bg%2Epng";
  // The path is percent-decoded before the check, so "%2E" here reads as a dot and the path is the
  // real bg.png.
  EXPECT_TRUE(ctx.asset_path_allowed(encoded));
  EXPECT_FALSE(ctx.asset_path_allowed((docs.path() / "elsewhere.png").string()));
  // Decoding comes before containment, so encoded "../" steps that climb out of the profiles
  // folder are refused.
  EXPECT_FALSE(ctx.asset_path_allowed((profiles / "assets").string() + "/..%2F..%2Felsewhere.png"));
  EXPECT_FALSE(ctx.asset_path_allowed("/etc/passwd"));

  // Without a documents folder there is no scope root, and every path is refused, even one that
  // would otherwise lie inside.
  const ApplicationContext no_docs = build_app_context(embedded_assets(), std::nullopt);
  EXPECT_FALSE(no_docs.asset_scope_root().has_value());
  EXPECT_FALSE(no_docs.asset_path_allowed((profiles / "assets" / "bg.png").string()));
}
