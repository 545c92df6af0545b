// The host's decisions that need no window: grants, served assets, bridge
// texts, dropped URIs and what the opener and file writer accept.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app_config.h"
#include "assets.h"
#include "bridge.h"
#include "gtk_host.h"
#include "scratch_dir.h"
#include "services.h"

namespace tallyvane {
namespace {

using nlohmann::json;
using testing::ScratchDir;

// The window label and the whole command must match exactly: a different case, a trailing space, a
// missing plugin: prefix or a missing command part all fail, as does any window but main.
TEST(Grants, OnlyTheMainWindowsGrantedServicesPass) {
  struct Case {
    const char* window;
    const char* command;
    bool granted;
  };
  for (const auto& [window, command, granted] : {
           Case{"main", "plugin:dialog|open", true},
           Case{"main", "plugin:dialog|save", true},
           Case{"main", "plugin:fs|write_file", true},
           Case{"main", "plugin:opener|open_path", true},
           Case{"main", "plugin:opener|open_url", true},
           Case{"main", "plugin:os|platform", true},
           Case{"main", "plugin:app|version", true},
           Case{"main", "plugin:process|restart", true},
           Case{"main", "plugin:updater|check", true},
           Case{"main", "plugin:os|hostname", false},
           Case{"main", "plugin:fs|stat", false},
           Case{"main", "plugin:shell|execute", false},
           Case{"main", "plugin:dialog|Open", false},
           Case{"main", "plugin:dialog|open ", false},
           Case{"main", "plugin:dialog", false},
           Case{"main", "dialog|open", false},
           Case{"other", "plugin:dialog|open", false},
       }) {
    EXPECT_EQ(command_granted(window, command), granted) << window << " " << command;
  }
}

// http and https in any case, mailto and tel pass only with something after the scheme; other
// schemes and text without a scheme fail.
TEST(Grants, OpenerTakesWebMailAndPhoneAddressesOnly) {
  for (const char* url : {"https://example.cn/a", "http://example.cn", "HTTPS://example.cn",
                          "mailto:someone@example.cn", "tel:+8610123456"}) {
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "app://localhost/",
                          "ftp://example.cn", "https:", "https://", "mailto:", "example.cn"}) {
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  }
}

TEST(Configuration, IdentityWindowAndUpdateFeed) {
  const auto& config = app_config();
  EXPECT_EQ(config.version, "1.6.3");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Tallyvane");
  EXPECT_EQ(config.window.width, 1440);
  EXPECT_EQ(config.window.height, 900);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/software/tallyvane/latest.json"));
  // The public key is checked by length only.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
}

const unsigned char INDEX[] = "<!doctype html>";
const unsigned char SCRIPT[] = "export {}";
// sizeof minus one leaves out each string literal's terminating NUL.
const EmbeddedAsset TABLE[] = {
    {"/index.html", INDEX, sizeof INDEX - 1},
    {"/assets/index-1a2b.js", SCRIPT, sizeof SCRIPT - 1},
};

// Both / and the empty path serve index.html; lookup is exact, so a different case or a .. segment
// finds nothing.
TEST(Assets, ServesTableEntriesByPath) {
  struct Case {
    const char* path;
    int status;
    std::string_view body;
  };
  for (const auto& [path, status, body] :
       {Case{"/index.html", 200, "<!doctype html>"}, Case{"/", 200, "<!doctype html>"},
        Case{"", 200, "<!doctype html>"}, Case{"/assets/index-1a2b.js", 200, "export {}"},
        Case{"/assets/missing.js", 404, "Not Found"}, Case{"/INDEX.HTML", 404, "Not Found"},
        Case{"/../index.html", 404, "Not Found"}}) {
    const auto response = serve_asset(TABLE, path);
    EXPECT_EQ(response.status, status) << path;
    EXPECT_EQ(response.body, body) << path;
  }
  // An empty table answers 404 even for the index.
  EXPECT_EQ(serve_asset({}, "/").status, 404);
}

// The type follows the extension in any letter case; a dot in a folder name, or a name that is
// only a leading dot and a word, gives the octet-stream fallback.
TEST(Assets, MimeTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const auto& [path, type] : {
           Case{"/index.html", "text/html; charset=utf-8"},
           Case{"/assets/index-DDqCpfyn.js", "text/javascript; charset=utf-8"},
           Case{"/assets/index.CSS", "text/css; charset=utf-8"},
           Case{"/vite.svg", "image/svg+xml"},
           Case{"/login.png", "image/png"},
           Case{"/font.woff2", "font/woff2"},
           Case{"/assets/v1.2/noext", "application/octet-stream"},
           Case{"/.hidden", "application/octet-stream"},
       }) {
    EXPECT_EQ(mime_type_for(path), type) << path;
  }
}

// Defaults and scripts come only from the page's own origin and the app scheme, plugins are off,
// and neither eval nor blanket inline scripts are allowed.
TEST(Assets, PolicyKeepsThePageToItsOwnFiles) {
  const auto policy = content_security_policy(TABLE);
  EXPECT_TRUE(policy.starts_with("default-src 'self' app:; script-src 'self' app:;")) << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'self' app: 'unsafe-inline'"), std::string::npos);
}

TEST(Assets, InlineScriptsOfThePageAreAllowedByHash) {
  // sha256 of "alert(1)", base64.
  static const unsigned char page[] =
      "<html><script>alert(1)</script><script type=module src=\"/a.js\"></script></html>";
  const EmbeddedAsset table[] = {{"/index.html", page, sizeof page - 1}};
  // The inline script's body is hashed into script-src; the module script loaded through src needs
  // no hash.
  const auto policy = content_security_policy(table);
  EXPECT_NE(policy.find("script-src 'self' app: 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=';"),
            std::string::npos)
      << policy;
}

// Only the app scheme on exactly localhost and about:blank stay; a host that merely begins with
// localhost, other schemes and the empty string are refused.
TEST(Navigation, TheWindowStaysOnThePage) {
  for (const char* uri : {"app://localhost/", "app://localhost/index.html#/history", "about:blank"}) {
    EXPECT_TRUE(shown_in_window(uri)) << uri;
  }
  for (const char* uri : {"https://example.cn/", "file:///home/u/invoice.html", "app://evil/index.html",
                          "app://localhost.evil.cn/", "about:srcdoc", "data:text/html,<b>x</b>",
                          "javascript:alert(1)", ""}) {
    EXPECT_FALSE(shown_in_window(uri)) << uri;
  }
}

TEST(Bridge, CallsAreReadFromThePagesMessage) {
  const auto call = parse_bridge_call(R"({"command":"analyze_folder","args":{"folderPath":"/a"}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->command, "analyze_folder");
  EXPECT_EQ(call->args["folderPath"], "/a");

  const auto bare = parse_bridge_call(R"({"command":"get_changelog"})");
  ASSERT_TRUE(bare.ok());
  // Without args the call gets an empty object, not null.
  EXPECT_EQ(bare->args, json::object());

  // Empty or non-JSON text, a non-object, a missing command or a non-string command are all
  // rejected.
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"command":3})"}) {
    EXPECT_FALSE(parse_bridge_call(text).ok()) << text;
  }
}

TEST(Bridge, RepliesCarryTheValueOrTheErrorTextUnchanged) {
  // A successful result is JSON text embedded as the value itself, not as a quoted string.
  EXPECT_EQ(json::parse(bridge_reply(std::string(R"({"a":[1,2]})"))), json::parse(R"({"value":{"a":[1,2]}})"));
  EXPECT_EQ(json::parse(bridge_reply(std::string("null"))), json::parse(R"({"value":null})"));
  const std::string error = "无效的文件夹路径: \"/x\"\n";
  // The error text comes back unchanged under error, quotes and newline included.
  EXPECT_EQ(json::parse(bridge_reply(fail(error)))["error"], error);
  // Bytes that are not UTF-8 still give a reply the page can read.
  EXPECT_TRUE(json::accept(bridge_reply(fail("bad \xff byte"))));
}

TEST(Bridge, EventScriptQuotesTheEventName) {
  EXPECT_EQ(event_script("drag-leave", "null"),
            R"(window.__TALLYVANE_EMIT__ && window.__TALLYVANE_EMIT__("drag-leave", null);)");
  // The event name is written as a JSON string, so an embedded quote is escaped and cannot end the
  // call early.
  EXPECT_NE(event_script("a\");evil(\"", "1").find(R"("a\");evil(\"")"), std::string::npos);
}

TEST(Drops, UriListsGiveAbsolutePathsAsTexts) {
  // Only file URIs become paths: comment lines and other schemes are dropped, percent escapes are
  // decoded, and names come back as UTF-8 text.
  EXPECT_EQ(paths_from_uri_list("file:///home/u/%E5%8F%91%E7%A5%A8.pdf\r\n# comment\r\n"
                                "https://example.cn/x.pdf\r\nfile:///tmp/a%20b\r\n"
                                // A name in GBK, as a Windows tool wrote it.
                                "file:///tmp/%B7%A2%C6%B1.pdf\r\n"),
            (std::vector<std::string>{"/home/u/发票.pdf", "/tmp/a b", "/tmp/发票.pdf"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(Dialogs, ChosenPathsReachThePageAsTexts) {
  // A name that is not UTF-8 could not be written as JSON text at all.
  EXPECT_EQ(chosen_answer({"/home/u/\xB7\xA2\xC6\xB1"}, false), "\"/home/u/发票\"");
  // One path answers a JSON string, several answer a JSON array.
  EXPECT_EQ(chosen_answer({"/a/发票.pdf", "/a/\xB7\xA2.zip"}, true), R"(["/a/发票.pdf","/a/发.zip"])");
}

TEST(Opener, OpensOnlyExistingPdfFiles) {
  ScratchDir dir;
  const auto pdf = dir.write("发票.PDF", "%PDF-1.4").string();
  const auto script = dir.write("run.sh", "#!/bin/sh\n").string();
  const auto launcher = dir.write("x.desktop", "[Desktop Entry]\n").string();
  std::filesystem::create_directories(dir.path() / "folder.pdf");
  // Accepted: an existing regular file with a pdf extension in any case, given by absolute path;
  // the answer is that same path.
  EXPECT_EQ(openable_path(pdf).value(), pdf);
  // Other extensions, a missing file, a folder named like a PDF and a relative path are refused.
  for (const auto& path : {script, launcher, (dir.path() / "missing.pdf").string(),
                           (dir.path() / "folder.pdf").string(), std::string("relative.pdf")}) {
    EXPECT_FALSE(openable_path(path).ok()) << path;
  }
}

TEST(Opener, OpensAFileWhoseNameIsNotUtf8ByTheTextTheAnalysisGaveIt) {
  ScratchDir dir;
  const auto gbk = dir.write("\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.pdf", "%PDF-1.4").string();
  dir.write("\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.sh", "#!/bin/sh\n");
  dir.write("x\xFE.pdf", "%PDF-1.4");
  dir.write("x\xFF.pdf", "%PDF-1.4");
  const std::string root = dir.path().string();
  // The decoded text finds the GBK-named file, and the answer is its real byte path.
  EXPECT_EQ(openable_path(root + "/测试/发票.pdf").value(), gbk);
  // Still only PDF files, and never one of two that the text cannot tell apart.
  EXPECT_EQ(openable_path(root + "/测试/发票.sh").error(), "only PDF files can be opened: " + root + "/测试/发票.sh");
  // Two names decode to this text, so it is reported as no such file.
  EXPECT_EQ(openable_path(root + "/x\uFFFD.pdf").error(), "no such file: " + root + "/x\uFFFD.pdf");
}

TEST(FileWriting, DataMustBeBytes) {
  // Each element must be an integer from 0 to 255 and becomes one byte; an embedded zero byte is
  // kept.
  EXPECT_EQ(*bytes_from_json(json::array({80, 75, 3, 4, 0, 255})), std::string("PK\x03\x04\x00\xff", 6));
  // Null, a string, out-of-range or fractional numbers and numeric strings are all rejected.
  for (const auto& data : {json(nullptr), json("PK"), json::array({256}), json::array({-1}),
                           json::array({1.5}), json::array({"1"})}) {
    EXPECT_FALSE(bytes_from_json(data).ok()) << data.dump();
  }
}

TEST(Layout, ResourcesLieBesideTheBinFolder) {
  // The resources folder is share/tallyvane under the bin folder's parent.
  EXPECT_EQ(resource_dir_for("/opt/tallyvane/bin"), std::filesystem::path("/opt/tallyvane/share/tallyvane"));
}

}  // namespace
}  // namespace tallyvane
