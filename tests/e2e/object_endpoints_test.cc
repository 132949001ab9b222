// Address and service objects through the HTTP endpoints: exact answers, and the object store
// file checked byte for byte, so both the content and the layout of every change are seen.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/harness/panel_process.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Appended to every "Invalid service format" error; the expected answers below join it in so the
// whole body is compared exactly.
const std::string FORMAT_HELP = ". Use tcp/22, udp/53, tcp/1024:65535, icmp or all";

// `text` with the one occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Both checks fail the test without stopping it: with no match the text comes back unchanged,
  // and with several matches only the first is replaced, so a loose pattern shows up as a failure
  // rather than a wrong expectation.
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  EXPECT_EQ(std::string::npos, text.find(from, at + 1)) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each test gets its own panel, a signed-in session and the store text as it stood after sign-in,
// from which expected file contents are built.
class ObjectEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(panel_.start()) << panel_.standard_error();
    ASSERT_TRUE(session_.sign_in());
    // Tests derive the expected file from this copy with replaced, so they depend only on the few
    // lines they change and not on the rest of the default objects.
    defaults_ = store_text();
  }

  // The status and the body of the answer, as "400 {...}".
  std::string answer(const std::string& path, const Fields& fields) {
    auto result = session_.post_form(path, fields);
    // A request that gets no answer yields "no answer", which never equals an expected "status
    // body" string, so the comparison fails with readable text.
    if (!result) return "no answer";
    return std::to_string(result->status) + " " + result->body;
  }

  std::string store_text() const { return panel_.read_file("objects.json"); }

  PanelProcess panel_;
  HttpSession session_;
  std::string defaults_;
};

TEST_F(ObjectEndpointsTest, RefusalsNameTheFirstFaultAndLeaveTheStoreAlone) {
  // 64 characters is the longest name accepted: the name_64 case gets past the name check and is
  // refused only for its values, while name_65 is refused as a name.
  const std::string name_64(64, 'n');
  const std::string name_65(65, 'n');
  const struct {
    const char* path;
    Fields fields;
    std::string answer;
  } cases[] = {
      {"/objects/source/add", {}, R"(400 {"error":"Invalid source object name"})"},
      {"/objects/source/add", {{"name", ""}, {"values", "bad"}}, R"(400 {"error":"Invalid source object name"})"},
      {"/objects/source/add", {{"name", name_65}, {"values", "10.0.0.1"}}, R"(400 {"error":"Invalid source object name"})"},
      {"/objects/source/add", {{"name", "my net"}, {"values", "10.0.0.1"}}, R"(400 {"error":"Invalid source object name"})"},
      {"/objects/source/add", {{"name", "NET"}}, R"(400 {"error":"No source values provided"})"},
      {"/objects/source/add", {{"name", name_64}, {"values", " ,\r\n, \n"}}, R"(400 {"error":"No source values provided"})"},
      {"/objects/source/add", {{"name", "NET"}, {"values", "10.0.0.1 10.0.0.2"}},
       R"(400 {"error":"Invalid IP/CIDR: 10.0.0.1 10.0.0.2"})"},
      {"/objects/source/add", {{"name", "NET"}, {"values", "10.0.0.1,\nlocalhost, 10.0.0.256"}},
       R"(400 {"error":"Invalid IP/CIDR: localhost"})"},
      {"/objects/service/add", {{"values", "tcp/22"}}, R"(400 {"error":"Invalid service object name"})"},
      {"/objects/service/add", {{"name", name_65}, {"values", "tcp/22"}}, R"(400 {"error":"Invalid service object name"})"},
      {"/objects/service/add", {{"name", "my svc"}, {"values", "tcp/22"}}, R"(400 {"error":"Invalid service object name"})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", ""}}, R"(400 {"error":"No service values provided"})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", ",,\v"}}, R"(400 {"error":"No service values provided"})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "tcp/80,443"}},
       R"(400 {"error":"Invalid service format: 443)" + FORMAT_HELP + R"("})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "TCP:22"}},
       R"(400 {"error":"Invalid service format: tcp:22)" + FORMAT_HELP + R"("})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "tcp/22\n/22"}}, R"(400 {"error":"Invalid protocol: "})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "ICMP/8"}}, R"(400 {"error":"Invalid protocol: icmp"})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "tcp/2 2"}}, R"(400 {"error":"Invalid port or range: 2 2"})"},
      {"/objects/service/add", {{"name", "SVC"}, {"values", "udp/53, tcp/22/23"}},
       R"(400 {"error":"Invalid port or range: 22/23"})"},
  };
  // The fields go into the failure message because several cases share a path and differ only in
  // their fields.
  for (const auto& c : cases) EXPECT_EQ(c.answer, answer(c.path, c.fields)) << c.path << " " << testing::PrintToString(c.fields);
  // After all the refusals the file must match its startup text byte for byte.
  EXPECT_EQ(defaults_, store_text());
}

TEST_F(ObjectEndpointsTest, AddsGoLastInTheirSectionInTheFileLayout) {
  const std::string name_64(64, 'n');
  EXPECT_EQ(R"(200 {"message":"Source object NET saved successfully"})",
            answer("/objects/source/add", {{"name", "  NET\t"}, {"values", " 10.0.0.1, 10.0.0.0/24\n192.168.1.1,10.0.0.1\u2028fe80::1%eth0/64"}}));
  // CRLF, form feed and commas all separate values; spaces around the slash are accepted, icmp and
  // all take no port, and "udp/" is stored with an empty destination_port.
  EXPECT_EQ(R"(200 {"message":"Service object )" + name_64 + R"( saved successfully"})",
            answer("/objects/service/add", {{"name", name_64}, {"values", "TCP/22\r\ntcp / 1024:65535\fICMP\nall,udp/"}}));

  // The anchor is the last source member's closing bracket with no comma after it; the expected
  // text gives that bracket a comma and appends NET after it at the same indentation, which is how
  // an add lands at the end of its section.
  std::string expected = replaced(defaults_, "      \"10.155.155.2\"\n    ]\n",
                                  "      \"10.155.155.2\"\n    ],\n"
                                  "    \"NET\": [\n"
                                  "      \"10.0.0.1\",\n"
                                  "      \"10.0.0.0/24\",\n"
                                  "      \"192.168.1.1\",\n"
                                  "      \"10.0.0.1\",\n"
                                  "      \"fe80::1%eth0/64\"\n"
                                  "    ]\n");
  // The service section ends with the "all" entry; the new member follows it, where icmp and all
  // have no destination_port member and the udp entry has an empty one.
  expected = replaced(expected, "        \"protocol\": \"all\"\n      }\n    ]\n",
                      "        \"protocol\": \"all\"\n      }\n    ],\n"
                      "    \"" + name_64 + "\": [\n"
                      "      {\n        \"protocol\": \"tcp\",\n        \"destination_port\": \"22\"\n      },\n"
                      "      {\n        \"protocol\": \"tcp\",\n        \"destination_port\": \"1024:65535\"\n      },\n"
                      "      {\n        \"protocol\": \"icmp\"\n      },\n"
                      "      {\n        \"protocol\": \"all\"\n      },\n"
                      "      {\n        \"protocol\": \"udp\",\n        \"destination_port\": \"\"\n      }\n"
                      "    ]\n");
  EXPECT_EQ(expected, store_text());
}

TEST_F(ObjectEndpointsTest, ReplacingKeepsThePlaceAndNamesTellCaseApart) {
  EXPECT_EQ(R"(200 {"message":"Source object LOCALHOST saved successfully"})",
            answer("/objects/source/add", {{"name", "LOCALHOST"}, {"values", "::1, 127.0.0.1"}}));
  EXPECT_EQ(R"(200 {"message":"Service object SSH saved successfully"})",
            answer("/objects/service/add", {{"name", "SSH"}, {"values", "tcp/2222"}}));
  // Names are compared with case: "ssh" does not replace SSH but is appended at the end of the
  // service section.
  EXPECT_EQ(R"(200 {"message":"Service object ssh saved successfully"})",
            answer("/objects/service/add", {{"name", "ssh"}, {"values", "udp/22"}}));

  std::string expected = replaced(defaults_, "\"LOCALHOST\": [\n      \"127.0.0.1\"\n    ]",
                                  "\"LOCALHOST\": [\n      \"::1\",\n      \"127.0.0.1\"\n    ]");
  // This runs before the ssh member is added below, while "destination_port": "22" still occurs
  // once; after that addition the pattern would match twice.
  expected = replaced(expected, "\"destination_port\": \"22\"", "\"destination_port\": \"2222\"");
  expected = replaced(expected, "        \"protocol\": \"all\"\n      }\n    ]\n",
                      "        \"protocol\": \"all\"\n      }\n    ],\n"
                      "    \"ssh\": [\n      {\n        \"protocol\": \"udp\",\n        \"destination_port\": \"22\"\n"
                      "      }\n    ]\n");
  EXPECT_EQ(expected, store_text());
}

TEST_F(ObjectEndpointsTest, DeletesKeepTheOthersInOrderAndMissingNamesWriteNothing) {
  struct stat before;
  // The file's inode and modification time are taken so that a rewrite with identical content can
  // be told apart from no write at all.
  ASSERT_EQ(0, ::stat(panel_.path("objects.json").c_str(), &before));
  const struct {
    const char* path;
    Fields fields;
    const char* answer;
  } missing[] = {
      {"/objects/source/delete", {}, R"(404 {"error":"Source object not found"})"},
      {"/objects/source/delete", {{"name", "any"}}, R"(404 {"error":"Source object not found"})"},
      {"/objects/source/delete", {{"name", "SSH"}}, R"(404 {"error":"Source object not found"})"},
      {"/objects/service/delete", {{"name", ""}}, R"(404 {"error":"Service object not found"})"},
      {"/objects/service/delete", {{"name", "ANY"}}, R"(404 {"error":"Service object not found"})"},
  };
  // The missing cases include an absent and an empty name and SSH, which exists as a service
  // object but is not found among source objects, so each section is looked up on its own.
  for (const auto& c : missing) EXPECT_EQ(c.answer, answer(c.path, c.fields)) << c.path;
  struct stat after;
  ASSERT_EQ(0, ::stat(panel_.path("objects.json").c_str(), &after));
  EXPECT_EQ(defaults_, store_text());
  // Same inode and the same modification time to the nanosecond show the file was neither replaced
  // nor written again, which equal content alone would not prove.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the store was rewritten";
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // The name is trimmed before lookup, so " LOCALHOST " deletes LOCALHOST.
  EXPECT_EQ(R"(200 {"message":"Source object LOCALHOST deleted successfully"})",
            answer("/objects/source/delete", {{"name", " LOCALHOST "}}));
  EXPECT_EQ(R"(200 {"message":"Service object ALL deleted successfully"})",
            answer("/objects/service/delete", {{"name", "ALL"}}));
  // LOCALHOST is followed by a comma, so it is not the last source member and its whole block
  // goes.
  std::string expected = replaced(defaults_, "    \"LOCALHOST\": [\n      \"127.0.0.1\"\n    ],\n", "");
  // ALL is the last service member: deleting it also drops the comma from the previous member's
  // closing bracket.
  expected = replaced(expected, "    ],\n    \"ALL\": [\n      {\n        \"protocol\": \"all\"\n      }\n    ]\n", "    ]\n");
  EXPECT_EQ(expected, store_text());
}

TEST_F(ObjectEndpointsTest, ObjectsWrittenByHandAreDeletedWithoutANameCheck) {
  // "my net" would be refused as a name on add, yet delete removes it; the store also carries an
  // unknown member.
  panel_.write_file("objects.json", R"({"source_objects": {"my net": ["x"], "B": []}, "other": 1})");
  EXPECT_EQ(R"(200 {"message":"Source object my net deleted successfully"})",
            answer("/objects/source/delete", {{"name", "my net"}}));
  // The rewrite keeps existing members in their order, "other" included, appends the missing
  // sections, indents by two spaces and ends without a newline.
  EXPECT_EQ("{\n  \"source_objects\": {\n    \"B\": []\n  },\n  \"other\": 1,\n"
            "  \"service_objects\": {},\n  \"chain_objects\": {}\n}",
            store_text());
}

TEST_F(ObjectEndpointsTest, NonAsciiTextStandsAsUtf8InTheFileAndEscapedInTheAnswer) {
  EXPECT_EQ(R"(200 {"message":"Chain object INPUT saved and chain created successfully"})",
            answer("/objects/chain/add", {{"name", "INPUT"}, {"description", "Zugriff f\u00fcr B\u00fcro \u2013 \u6771\u4eac"}}));
  EXPECT_NE(std::string::npos,
            store_text().find("\"INPUT\": {\n      \"description\": \"Zugriff f\u00fcr B\u00fcro \u2013 \u6771\u4eac\"\n    }\n"));
  auto objects = session_.get("/objects");
  ASSERT_TRUE(objects);
  EXPECT_NE(std::string::npos,
            objects->body.find(R"("INPUT":{"description":"Zugriff f\u00fcr B\u00fcro \u2013 \u6771\u4eac"})"));
}

TEST_F(ObjectEndpointsTest, AStoreThatCannotBeReadIsAnsweredWithItsFailure) {
  panel_.write_file("objects.json", "not json");
  auto objects = session_.get("/objects");
  ASSERT_TRUE(objects);
  ASSERT_EQ(500, objects->status);
  // Each change endpoint must answer with exactly the 500 body that GET gives for the unparsable
  // store, and leave the file as it is.
  const std::string failure = "500 " + objects->body;
  EXPECT_EQ(failure, answer("/objects/source/add", {{"name", "NET"}, {"values", "10.0.0.1"}}));
  EXPECT_EQ(failure, answer("/objects/service/add", {{"name", "SVC"}, {"values", "icmp"}}));
  EXPECT_EQ(failure, answer("/objects/source/delete", {{"name", "ANY"}}));
  EXPECT_EQ(failure, answer("/objects/service/delete", {{"name", "SSH"}}));
  EXPECT_EQ("not json", store_text());

  // The store parses but a section is an array; changes are refused with a message naming that
  // member, and the file is not touched.
  panel_.write_file("objects.json", R"({"source_objects": ["ANY"]})");
  const std::string damaged = "500 {\"error\":\"The object store objects.json cannot be changed: its member "
                              "source_objects is not a JSON object\"}";
  EXPECT_EQ(damaged, answer("/objects/source/add", {{"name", "NET"}, {"values", "10.0.0.1"}}));
  EXPECT_EQ(damaged, answer("/objects/source/delete", {{"name", "ANY"}}));
  EXPECT_EQ(R"({"source_objects": ["ANY"]})", store_text());
}

}  // namespace
