// Creating, deleting and flushing chains against the real iptables of the test's own network
// namespace, checked with iptables -S, and what a deletion does to the object store.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "firewall/command_runner.h"
#include "tests/harness/panel_process.h"

namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Store text the panel starts with. Its exact bytes are compared after refused requests, so any
// rewrite of the store, even one that only reformats it, fails those checks. At start `web` has an
// object, `ghost` has an object but no chain, and `jumped` is used by the test that deletes a
// referenced chain.
const char* OBJECTS_WITH_CHAINS =
    "{\n"
    "  \"source_objects\": {},\n"
    "  \"service_objects\": {},\n"
    "  \"chain_objects\": {\n"
    "    \"web\": {\n"
    "      \"description\": \"Web traffic\"\n"
    "    },\n"
    "    \"jumped\": {\n"
    "      \"description\": \"\"\n"
    "    },\n"
    "    \"ghost\": {\n"
    "      \"description\": \"no such chain\"\n"
    "    }\n"
    "  }\n"
    "}";

std::string table() { return run_tool({"iptables", "-S"}); }

// Prepending a line feed lets the first line match, and wrapping the sought line in line feeds
// stops `-N web` from matching inside `-N web2`. For example, "-P INPUT ACCEPT\n-N web\n" becomes
// "\n-P INPUT ACCEPT\n-N web\n", which holds "\n-N web\n". This needs the listing's last line to
// end in a line feed, as iptables -S output does.
bool has_line(const std::string& listing, const std::string& line) {
  return ("\n" + listing).find("\n" + line + "\n") != std::string::npos;
}

// If stat fails, the zeroed struct gives inode 0. When both the inode and the text are unchanged,
// the store file was neither rewritten in place nor replaced by a new file.
ino_t inode_of(const std::string& path) {
  struct stat info = {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

class ChainEndpoints : public ::testing::Test {
 protected:
  // A failed start aborts the test and prints the panel's standard error, so no request runs
  // against a panel that is not there.
  void SetUp() override {
    ASSERT_TRUE(panel_.start()) << panel_.standard_error();
    ASSERT_TRUE(session_.sign_in());
  }

  // Posts the form and gives status and body, as one text, for exact comparison.
  std::pair<int, std::string> post(const std::string& path, const Fields& fields) {
    auto result = session_.post_form(path, fields);
    EXPECT_TRUE(result) << path;
    // With no answer, {0, ""} is returned, so the caller's comparison also fails.
    if (!result) return {0, ""};
    EXPECT_EQ("application/json", result->get_header_value("Content-Type")) << path;
    return {result->status, result->body};
  }

  // This is static because `panel_` is built from it in its member initializer, before the fixture
  // is otherwise usable.
  static PanelOptions options() {
    PanelOptions options;
    options.files["objects.json"] = OBJECTS_WITH_CHAINS;
    return options;
  }

  PanelProcess panel_{options()};
  HttpSession session_;
};

// The expected body is built with the same library's dump, so the exact comparison holds only if
// the panel escapes and orders members the same way. For example, answer(400, "error", "Invalid
// chain name") gives {400, "{\"error\":\"Invalid chain name\"}"}.
std::pair<int, std::string> answer(int status, const char* member, const std::string& text) {
  return {status, json({{member, text}}).dump()};
}

// Every refusal must leave both the table and the store byte for byte as they were. The cases also
// fix precedence: " INPUT " is trimmed and then meets the built-in check. "WEB" differs from `web`
// only in case and still does not exist, so names are case-sensitive. "ghost" has an object but no
// chain.
TEST_F(ChainEndpoints, RefusalsInTheirOrderRunNoTool) {
  // `web` must exist for the "Chain already exists" case.
  run_tool({"iptables", "-N", "web"});
  const std::string before = table();
  const struct {
    const char* path;
    Fields fields;
    const char* error;
  } cases[] = {
      {"/chain/add", {}, "Invalid chain name"},
      {"/chain/add", {{"chain", ""}}, "Invalid chain name"},
      {"/chain/add", {{"chain", "   "}}, "Invalid chain name"},
      {"/chain/add", {{"chain", "a;b"}}, "Invalid chain name"},
      {"/chain/add", {{"chain", " INPUT "}}, "Cannot create built-in chain"},
      {"/chain/add", {{"chain", "web"}}, "Chain already exists"},
      {"/chain/delete", {}, "Invalid chain name"},
      {"/chain/delete", {{"chain", "\t"}}, "Invalid chain name"},
      {"/chain/delete", {{"chain", "FORWARD"}}, "Cannot delete built-in chain"},
      {"/chain/delete", {{"chain", "ghost"}}, "Chain does not exist"},
      {"/chain/delete", {{"chain", "WEB"}}, "Chain does not exist"},
      {"/flush", {}, "Invalid chain"},
      {"/flush", {{"chain", " "}}, "Invalid chain"},
      {"/flush", {{"chain", "-F"}}, "Invalid chain"},
      {"/flush", {{"chain", "ghost"}}, "Invalid chain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(400, "error", c.error), post(c.path, c.fields))
        << c.path << " " << (c.fields.empty() ? "(no field)" : "'" + c.fields[0].second + "'");
  }
  EXPECT_EQ(before, table());
  EXPECT_EQ(OBJECTS_WITH_CHAINS, panel_.read_file("objects.json"));
}

TEST_F(ChainEndpoints, AddFlushAndDeleteChangeTheTable) {
  // Surrounding spaces are trimmed before the name is used, so the chain and the message both read
  // `web`.
  EXPECT_EQ(answer(200, "message", "Chain web created successfully"), post("/chain/add", {{"chain", "  web "}}));
  // Lower-case "input" is an ordinary name, not the built-in INPUT.
  EXPECT_EQ(answer(200, "message", "Chain input created successfully"), post("/chain/add", {{"chain", "input"}}));
  EXPECT_TRUE(has_line(table(), "-N web"));
  EXPECT_TRUE(has_line(table(), "-N input"));
  EXPECT_EQ(OBJECTS_WITH_CHAINS, panel_.read_file("objects.json")) << "creating a chain makes no chain object";

  // Rules are added outside the panel so the test can show that the flush empties only the chain
  // it names.
  run_tool({"iptables", "-A", "INPUT", "-p", "tcp", "--dport", "22", "-j", "ACCEPT"});
  run_tool({"iptables", "-A", "web", "-p", "tcp", "--dport", "80", "-j", "ACCEPT"});
  EXPECT_EQ(answer(200, "message", "Chain INPUT flushed successfully"), post("/flush", {{"chain", "INPUT"}}));
  // iptables -S prints the implied "-m tcp" match, so the expected line includes it.
  EXPECT_FALSE(has_line(table(), "-A INPUT -p tcp -m tcp --dport 22 -j ACCEPT")) << table();
  EXPECT_TRUE(has_line(table(), "-A web -p tcp -m tcp --dport 80 -j ACCEPT")) << table();

  // A chain with rules and a chain object: both go.
  EXPECT_EQ(answer(200, "message", "Chain web deleted successfully"), post("/chain/delete", {{"chain", "web"}}));
  // `web` still had a rule, yet it is deleted, which means the chain was emptied before its
  // deletion.
  EXPECT_EQ("-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N input\n", table());
  const json objects = json::parse(panel_.read_file("objects.json"));
  EXPECT_EQ(json({{"jumped", {{"description", ""}}}, {"ghost", {{"description", "no such chain"}}}}),
            objects["chain_objects"]);

  // A chain without a chain object: the store is not written at all.
  const std::string store_text = panel_.read_file("objects.json");
  // The inode is taken here so the check below can tell "untouched" apart from "rewritten with
  // equal text".
  const ino_t store_inode = inode_of(panel_.path("objects.json"));
  EXPECT_EQ(answer(200, "message", "Chain input deleted successfully"), post("/chain/delete", {{"chain", "input"}}));
  EXPECT_EQ("-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n", table());
  EXPECT_EQ(store_text, panel_.read_file("objects.json"));
  EXPECT_EQ(store_inode, inode_of(panel_.path("objects.json")));

  // A chain object without its chain: adding the chain leaves the store as it was.
  EXPECT_EQ(answer(200, "message", "Chain ghost created successfully"), post("/chain/add", {{"chain", "ghost"}}));
  // A chain object with no chain is only a name in the store; creating the chain does not change
  // the store.
  EXPECT_EQ(store_text, panel_.read_file("objects.json"));
}

TEST_F(ChainEndpoints, AChainThatIsJumpedToIsFlushedButNotDeleted) {
  run_tool({"iptables", "-N", "jumped"});
  run_tool({"iptables", "-A", "jumped", "-p", "udp", "--dport", "53", "-j", "ACCEPT"});
  run_tool({"iptables", "-A", "INPUT", "-j", "jumped"});

  auto result = session_.post_form("/chain/delete", {{"chain", "jumped"}});
  ASSERT_TRUE(result);
  // The deletion is refused because INPUT still jumps to the chain.
  EXPECT_EQ(500, result->status);
  // The chain is now as the panel left it (empty, still referenced), so the tool refuses the
  // same deletion again with the same words.
  auto refusal = run_cmd({"iptables", "-X", "jumped"});
  ASSERT_TRUE(refusal.ok());
  ASSERT_NE(0, refusal.value().exit_status);
  // The trailing line feed is expected in the body, showing the panel passes standard error on
  // untrimmed.
  ASSERT_TRUE(refusal.value().standard_error.ends_with("\n"));
  EXPECT_EQ(json({{"error", refusal.value().standard_error}}).dump(), result->body);

  // The udp rule inside `jumped` is gone: the flush took effect even though the deletion failed.
  EXPECT_EQ("-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N jumped\n-A INPUT -j jumped\n", table());
  // The store is unchanged, so the `jumped` object stays when its chain cannot be deleted.
  EXPECT_EQ(OBJECTS_WITH_CHAINS, panel_.read_file("objects.json"));
}

TEST_F(ChainEndpoints, ANameTheToolRefusesGivesItsMessage) {
  // valid_chain_name takes up to 64 characters; the tool takes fewer.
  const std::string name(64, 'c');
  // This runs the tool directly to get its own refusal, which the panel's 500 answer must repeat
  // word for word.
  auto refusal = run_cmd({"iptables", "-N", name});
  ASSERT_TRUE(refusal.ok());
  ASSERT_NE(0, refusal.value().exit_status) << "the tool took a 64-character chain name";
  EXPECT_EQ(answer(500, "error", refusal.value().standard_error), post("/chain/add", {{"chain", name}}));
  EXPECT_EQ("-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n", table());
}

}  // namespace
