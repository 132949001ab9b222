// Chain objects against the real iptables of the test's own network namespace: the store is
// changed first, then the chain is created, or flushed and deleted, only where it must be.

#include <gtest/gtest.h>

#include "firewall/command_runner.h"
#include "tests/harness/panel_process.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Listing of a namespace with no user chains and accepting policies. SetUp asserts it, so every
// test starts from this state.
const char* BUILTIN_ONLY = "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n";

// What the tool writes to standard error for a command that it refuses.
std::string refusal_of(const CommandVector& command) {
  // If the command cannot run at all, the failure's description is returned, so the later
  // comparison fails with a readable reason instead of matching an empty text.
  auto result = run_cmd(command);
  if (!result.ok()) return result.failure().description;
  EXPECT_NE(0, result.value().exit_status) << command_text(command);
  return result.value().standard_error;
}

// Builds the same "status body" shape as answer(). dump(-1, ' ', true) gives compact output with
// non-ASCII escaped. For example, error_answer(500, "x\n") gives `500 {"error":"x\n"}`, with the
// line feed written as an escape.
std::string error_answer(int status, const std::string& text) {
  nlohmann::json body = {{"error", text}};
  return std::to_string(status) + " " + body.dump(-1, ' ', true);
}

class ChainObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.start()) << panel_.standard_error();
    ASSERT_TRUE(session_.sign_in());
    ASSERT_EQ(BUILTIN_ONLY, iptables_rules());
  }

  // The status and the body of the answer, as "400 {...}".
  std::string answer(const std::string& path, const Fields& fields) {
    auto result = session_.post_form(path, fields);
    // This text matches no expected answer, so a lost request shows up as a readable mismatch.
    if (!result) return "no answer";
    return std::to_string(result->status) + " " + result->body;
  }
  // An empty description is still sent as a field.
  std::string add(const std::string& name, const std::string& description = "") {
    return answer("/objects/chain/add", {{"name", name}, {"description", description}});
  }

  std::string store_text() const { return panel_.read_file("objects.json"); }
  // Matches a key at four-space indent followed by ": {" and a line feed, so it relies on the
  // store's fixed pretty layout. A name inside a description does not match, but a source or
  // service object with the same name would.
  bool has_chain_object(const std::string& name) const {
    return store_text().find("    \"" + name + "\": {\n") != std::string::npos;
  }
  static std::string iptables_rules() { return run_tool({"iptables", "-S"}); }

  // Default options give the panel its default store, which the tests expect to hold an object
  // described as SQL access filtering and one named SSH_RULES.
  PanelProcess panel_;
  HttpSession session_;
};

TEST_F(ChainObjectsTest, AddingCreatesAChainTheListLacks) {
  const std::string defaults = store_text();
  // Name and description are both trimmed, including the tab. The store shows "Web traffic" and
  // the table shows "-N WEB_IN".
  EXPECT_EQ(R"(200 {"message":"Chain object WEB_IN saved and chain created successfully"})",
            add(" WEB_IN ", "  Web traffic\t"));
  EXPECT_EQ(std::string(BUILTIN_ONLY) + "-N WEB_IN\n", iptables_rules());
  // This is the end of the default store's last chain object. Swapping it for the same text plus a
  // comma and the new entry shows the new object is appended after the existing ones.
  const std::string last = "      \"description\": \"Example chain for SQL access filtering\"\n    }\n";
  std::string expected = defaults;
  expected.replace(expected.find(last), last.size(),
                   "      \"description\": \"Example chain for SQL access filtering\"\n    },\n"
                   "    \"WEB_IN\": {\n      \"description\": \"Web traffic\"\n    }\n");
  EXPECT_EQ(expected, store_text());

  // Sent again: the chain exists, so no second -N (the tool would refuse it), and the new
  // description takes the old one's place.
  EXPECT_EQ(R"(200 {"message":"Chain object WEB_IN saved and chain created successfully"})", add("WEB_IN"));
  // The 13 is the length of "\"Web traffic\"": eleven characters plus two quotes. The empty
  // description sent by add() replaces it.
  expected.replace(expected.find("\"Web traffic\""), 13, "\"\"");
  EXPECT_EQ(expected, store_text());
  EXPECT_EQ(std::string(BUILTIN_ONLY) + "-N WEB_IN\n", iptables_rules());
}

// For a built-in chain or one that already exists, the answer is the same success message, yet no
// -N runs: the listing is identical afterwards.
TEST_F(ChainObjectsTest, BuiltInAndExistingChainsAreNotCreated) {
  run_tool({"iptables", "-N", "EXISTING"});
  run_tool({"iptables", "-A", "EXISTING", "-j", "ACCEPT"});
  const std::string rules = iptables_rules();
  EXPECT_EQ(R"(200 {"message":"Chain object INPUT saved and chain created successfully"})", add("INPUT", "in"));
  EXPECT_EQ(R"(200 {"message":"Chain object EXISTING saved and chain created successfully"})", add("EXISTING"));
  EXPECT_EQ(rules, iptables_rules());
  EXPECT_TRUE(has_chain_object("INPUT"));
  EXPECT_TRUE(has_chain_object("EXISTING"));
}

TEST_F(ChainObjectsTest, InvalidNamesTouchNeitherStoreNorFirewall) {
  const std::string defaults = store_text();
  // These names are rejected: empty, 65 characters (one past the 64 that pass), one containing a
  // space, and one containing a dot.
  for (const std::string& name : {std::string(), std::string(65, 'c'), std::string("my chain"), std::string("a.b")})
    EXPECT_EQ(R"(400 {"error":"Invalid chain object name"})", add(name, "d")) << name;
  // A request with no fields at all gets the same refusal.
  EXPECT_EQ(R"(400 {"error":"Invalid chain object name"})", answer("/objects/chain/add", {}));
  EXPECT_EQ(defaults, store_text());
  EXPECT_EQ(BUILTIN_ONLY, iptables_rules());
}

TEST_F(ChainObjectsTest, ANameTheToolRefusesIsSavedAndAnsweredWithTheToolsText) {
  const std::string name(64, 'c');  // a valid name, longer than the tool allows for a chain
  // The panel is asked first. The tool is then run by hand only to obtain its refusal text for
  // comparison.
  const std::string answered = add(name, "long");
  const std::string tool_text = refusal_of({"iptables", "-N", name});
  ASSERT_FALSE(tool_text.empty());
  EXPECT_EQ(error_answer(500, tool_text), answered);
  // The object is saved even though chain creation failed, so the store is written before the tool
  // runs.
  EXPECT_TRUE(has_chain_object(name));
  EXPECT_EQ(BUILTIN_ONLY, iptables_rules());
}

// TEMP holds two rules, and -X only deletes an empty chain, so passing this shows the panel
// flushes before deleting.
TEST_F(ChainObjectsTest, DeletingWithRemovalAskedFlushesAndDeletesTheChain) {
  run_tool({"iptables", "-N", "TEMP"});
  run_tool({"iptables", "-A", "TEMP", "-s", "10.0.0.1", "-j", "ACCEPT"});
  run_tool({"iptables", "-A", "TEMP", "-j", "DROP"});
  ASSERT_EQ(R"(200 {"message":"Chain object TEMP saved and chain created successfully"})", add("TEMP"));
  EXPECT_EQ(R"(200 {"message":"Chain object TEMP deleted successfully"})",
            answer("/objects/chain/delete", {{"name", " TEMP "}, {"delete_iptables_chain", "1"}}));
  EXPECT_EQ(BUILTIN_ONLY, iptables_rules());
  EXPECT_FALSE(has_chain_object("TEMP"));
}

// Each variant deletes the object but leaves KEEP and its rule. With the field sent twice, "0"
// then "1", the chain also stays.
TEST_F(ChainObjectsTest, OnlyTheExactFlagOneRemovesTheChain) {
  run_tool({"iptables", "-N", "KEEP"});
  run_tool({"iptables", "-A", "KEEP", "-j", "ACCEPT"});
  const std::string rules = iptables_rules();
  const std::vector<Fields> requests = {
      {{"name", "KEEP"}},
      {{"name", "KEEP"}, {"delete_iptables_chain", "true"}},
      {{"name", "KEEP"}, {"delete_iptables_chain", "yes"}},
      {{"name", "KEEP"}, {"delete_iptables_chain", "01"}},
      {{"name", "KEEP"}, {"delete_iptables_chain", " 1"}},
      {{"name", "KEEP"}, {"delete_iptables_chain", "1 "}},
      {{"name", "KEEP"}, {"delete_iptables_chain", "0"}, {"delete_iptables_chain", "1"}},
  };
  for (const Fields& fields : requests) {
    // The object is recreated each round because the previous round removed it. KEEP already
    // exists, so no -N runs.
    ASSERT_EQ(R"(200 {"message":"Chain object KEEP saved and chain created successfully"})", add("KEEP"));
    EXPECT_EQ(R"(200 {"message":"Chain object KEEP deleted successfully"})", answer("/objects/chain/delete", fields))
        << testing::PrintToString(fields);
    EXPECT_EQ(rules, iptables_rules()) << testing::PrintToString(fields);
    EXPECT_FALSE(has_chain_object("KEEP"));
  }
}

// INPUT is built in and keeps its rule. SSH_RULES has a default object but no chain in this
// namespace. Both deletions succeed without any change to the table.
TEST_F(ChainObjectsTest, BuiltInAndAbsentChainsAreLeftAlone) {
  run_tool({"iptables", "-A", "INPUT", "-j", "ACCEPT"});
  const std::string rules = iptables_rules();
  ASSERT_EQ(R"(200 {"message":"Chain object INPUT saved and chain created successfully"})", add("INPUT"));
  EXPECT_EQ(R"(200 {"message":"Chain object INPUT deleted successfully"})",
            answer("/objects/chain/delete", {{"name", "INPUT"}, {"delete_iptables_chain", "1"}}));
  EXPECT_EQ(R"(200 {"message":"Chain object SSH_RULES deleted successfully"})",
            answer("/objects/chain/delete", {{"name", "SSH_RULES"}, {"delete_iptables_chain", "1"}}));
  EXPECT_EQ(rules, iptables_rules());
  EXPECT_FALSE(has_chain_object("INPUT"));
  EXPECT_FALSE(has_chain_object("SSH_RULES"));
}

TEST_F(ChainObjectsTest, AChainWithoutAnObjectIsNotFoundAndUntouched) {
  run_tool({"iptables", "-N", "ORPHAN"});
  run_tool({"iptables", "-A", "ORPHAN", "-j", "ACCEPT"});
  const std::string rules = iptables_rules();
  const std::string defaults = store_text();
  // A chain without an object, an empty name and a differently cased name all get 404. Even an
  // empty name is looked up rather than refused as invalid.
  for (const char* name : {"ORPHAN", "", "ssh_rules"})
    EXPECT_EQ(R"(404 {"error":"Chain object not found"})",
              answer("/objects/chain/delete", {{"name", name}, {"delete_iptables_chain", "1"}}))
        << name;
  EXPECT_EQ(rules, iptables_rules());
  EXPECT_EQ(defaults, store_text());
}

// TARGET's own rule is flushed and -X is refused because INPUT jumps to it, yet the object is
// removed anyway.
TEST_F(ChainObjectsTest, AChainStillJumpedToIsFlushedAndRefusedButTheObjectIsGone) {
  run_tool({"iptables", "-N", "TARGET"});
  run_tool({"iptables", "-A", "TARGET", "-j", "ACCEPT"});
  run_tool({"iptables", "-A", "INPUT", "-p", "tcp", "-j", "TARGET"});
  ASSERT_EQ(R"(200 {"message":"Chain object TARGET saved and chain created successfully"})", add("TARGET"));

  const std::string answered = answer("/objects/chain/delete", {{"name", "TARGET"}, {"delete_iptables_chain", "1"}});
  // After the panel's attempt, TARGET is empty and still referenced, so repeating -X gives the
  // same words.
  const std::string tool_text = refusal_of({"iptables", "-X", "TARGET"});
  ASSERT_FALSE(tool_text.empty());
  EXPECT_EQ(error_answer(500, tool_text), answered);
  EXPECT_EQ(std::string(BUILTIN_ONLY) + "-N TARGET\n-A INPUT -p tcp -j TARGET\n", iptables_rules());
  EXPECT_FALSE(has_chain_object("TARGET"));
  // A second deletion answering 404 confirms the object really left the store.
  EXPECT_EQ(R"(404 {"error":"Chain object not found"})",
            answer("/objects/chain/delete", {{"name", "TARGET"}, {"delete_iptables_chain", "1"}}));
}

}  // namespace
