/*
 * Tests the two JSON readers. The ordered reader must keep document order and the rule for
 * repeated names, even past the size at which its builder indexes member names. Both readers must
 * refuse the same malformed inputs with the same kind and message. The sorted reader must hold the
 * same values as the ordered one.
 */
#include "app/files.h"

#include "app/text.h"

#include <gtest/gtest.h>

TEST(ParseJsonObject, KeepsTheOrderOfALargeSectionAndTheFirstPlaceOfARepeatedName) {
  std::string text = R"({"extra": [1, -2, 3.5, true, null, {"x": []}], "source_objects": {)";
  // Names descend from N19999 to N0, so document order differs from sorted order. The 20,000
  // members also push the builder well past INDEXED_SIZE onto its name index.
  for (int i = 19999; i >= 0; --i) text += "\"N" + std::to_string(i) + "\": [\"10.0.0." + std::to_string(i % 256) + "\"], ";
  // N19999 appears again at the end. It must keep its first place and take this later value.
  text += R"("N19999": ["later"]}, "extra": "twice"})";
  auto document = parse_json_object(text, "objects.json");
  ASSERT_TRUE(document.ok()) << document.failure().description;
  const auto& sources = document.value()["source_objects"];
  ASSERT_EQ(20000u, sources.size());
  EXPECT_EQ("N19999", sources.begin().key());
  EXPECT_EQ(nlohmann::ordered_json::array({"later"}), sources.begin().value());
  EXPECT_EQ("N0", (--sources.end()).key());
  // The 33 characters are exactly {"extra":"twice","source_objects". The repeated top-level
  // "extra" stays first but holds its later value.
  EXPECT_EQ(R"({"extra":"twice","source_objects")", document.value().dump().substr(0, 33));
}

TEST(ParseJsonObject, RefusesWhatIsNotOneJsonObject) {
  const struct {
    const char* text;
    FailureKind kind;
  } cases[] = {
      {"", FailureKind::decoding},          {"{", FailureKind::decoding},
      {"{} {}", FailureKind::decoding},     {"{\"a\": [1,]}", FailureKind::decoding},
      {"[1]", FailureKind::io},             {"\"text\"", FailureKind::io},
      {"\xEF\xBB\xBF{}", FailureKind::decoding}, {"{\"a\": \"\xff\"}", FailureKind::decoding},
      {"{\"a\": \"\xed\xa0\x80\"}", FailureKind::decoding}, {"{\"a\": \"\xc0\xaf\"}", FailureKind::decoding},
      {"{\"a\": \"\\ud800\"}", FailureKind::decoding},
  };
  for (const auto& c : cases) {
    auto ordered = parse_json_object(c.text, "f.json");
    auto sorted = parse_json_object_sorted(c.text, "f.json");
    ASSERT_FALSE(ordered.ok()) << c.text;
    ASSERT_FALSE(sorted.ok()) << c.text;
    EXPECT_EQ(c.kind, ordered.failure().kind) << c.text;
    EXPECT_EQ(ordered.failure().description, sorted.failure().description);
    EXPECT_TRUE(ordered.failure().description.starts_with("f.json ")) << ordered.failure().description;
    if (!is_valid_utf8(c.text)) EXPECT_EQ("f.json is not valid UTF-8 text", ordered.failure().description);
  }
}

TEST(ParseJsonObject, TheSortedReadingHoldsTheSameDocument) {
  const std::string text = R"({"b": {"y": [1, {"q": null, "p": 2.5}], "x": "caf\u00e9"}, "a": true, "b": {"z": 1}})";
  auto ordered = parse_json_object(text, "f.json");
  auto sorted = parse_json_object_sorted(text, "f.json");
  ASSERT_TRUE(ordered.ok());
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(nlohmann::json(ordered.value()), sorted.value());
  // The second "b" replaces the first one whole, so only z remains, and the members print sorted
  // by name.
  EXPECT_EQ(R"({"a":true,"b":{"z":1}})", sorted.value().dump());
}
