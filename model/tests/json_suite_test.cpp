// The public JSON parsing test suite: every y_ case must parse, every n_
// case must fail, and the i_ cases are decided by our own rules (checked one
// by one below). Both readers, the value-tree parser and the text reader,
// run over every file.

#include "model/json.hpp"
#include "model/json_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace json = dravelin::model::json;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string name;
  std::string text;
};

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  fs::path dir = fs::path(DRAVELIN_TEST_DATA) / "json-test-suite" / "test_parsing";
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    cases.push_back({entry.path().filename().string(), ss.str()});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

// Reads the text with the text reader into a value tree.
json::Status read_as_text(const std::string& text) {
  auto r = json::from_text<nlohmann::json>(text);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

TEST(JsonSuite, AcceptsEveryYesCaseAndRefusesEveryNoCase) {
  auto cases = load_cases();
  ASSERT_GT(cases.size(), 300u);
  for (const auto& c : cases) {
    bool must_pass = c.name.starts_with("y_");
    bool must_fail = c.name.starts_with("n_");
    if (!must_pass && !must_fail) continue;
    auto tree = json::parse(c.text);
    auto text = read_as_text(c.text);
    if (must_pass) {
      EXPECT_TRUE(tree.has_value()) << c.name << ": " << tree.error().text();
      EXPECT_TRUE(text.has_value()) << c.name << ": " << text.error().text();
    } else {
      EXPECT_FALSE(tree.has_value()) << c.name;
      EXPECT_FALSE(text.has_value()) << c.name;
      if (!tree) {
        EXPECT_TRUE(tree.error().has_position()) << c.name;
      }
    }
  }
}

TEST(JsonSuite, AcceptedCasesWriteTextThatReadsBackEqual) {
  for (const auto& c : load_cases()) {
    if (!c.name.starts_with("y_")) continue;
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree) << c.name;
    for (auto style : {json::Style::Pretty, json::Style::Compact}) {
      std::string written = json::write(*tree, style);
      auto again = json::parse(written);
      ASSERT_TRUE(again) << c.name << ": " << again.error().text();
      EXPECT_EQ(*again, *tree) << c.name;
      EXPECT_EQ(json::write(*again, style), written) << c.name;
    }
  }
}

// The implementation-defined cases: what each reader decides.
TEST(JsonSuite, ImplementationDefinedCasesFollowOurRules) {
  // Outcome per case: tree parser accepts, text reader accepts.
  struct Rule {
    bool tree;
    bool text;
  };
  const std::map<std::string, Rule> rules = {
      // Numbers: huge exponents overflow ("number out of range"), tiny ones
      // give 0, integers too large for 64 bits become doubles.
      {"i_number_double_huge_neg_exp.json", {true, true}},
      {"i_number_huge_exp.json", {false, false}},
      {"i_number_neg_int_huge_exp.json", {false, false}},
      {"i_number_pos_double_huge_exp.json", {false, false}},
      {"i_number_real_neg_overflow.json", {false, false}},
      {"i_number_real_pos_overflow.json", {false, false}},
      {"i_number_real_underflow.json", {true, true}},
      {"i_number_too_big_neg_int.json", {true, true}},
      {"i_number_too_big_pos_int.json", {true, true}},
      {"i_number_very_big_negative_int.json", {true, true}},
      // Text: the value tree repairs bad UTF-8 and lone surrogates with
      // U+FFFD; the text reader refuses them.
      {"i_object_key_lone_2nd_surrogate.json", {true, false}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {true, false}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {true, false}},
      {"i_string_UTF-16LE_with_BOM.json", {false, false}},
      {"i_string_UTF-8_invalid_sequence.json", {true, false}},
      {"i_string_UTF8_surrogate_U+D800.json", {true, false}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {true, false}},
      {"i_string_incomplete_surrogate_pair.json", {true, false}},
      {"i_string_incomplete_surrogates_escape_valid.json", {true, false}},
      {"i_string_invalid_lonely_surrogate.json", {true, false}},
      {"i_string_invalid_surrogate.json", {true, false}},
      {"i_string_invalid_utf-8.json", {true, false}},
      {"i_string_inverted_surrogates_U+1D11E.json", {true, false}},
      {"i_string_iso_latin_1.json", {true, false}},
      {"i_string_lone_second_surrogate.json", {true, false}},
      {"i_string_lone_utf8_continuation_byte.json", {true, false}},
      {"i_string_not_in_unicode_range.json", {true, false}},
      {"i_string_overlong_sequence_2_bytes.json", {true, false}},
      {"i_string_overlong_sequence_6_bytes.json", {true, false}},
      {"i_string_overlong_sequence_6_bytes_null.json", {true, false}},
      {"i_string_truncated-utf-8.json", {true, false}},
      {"i_string_utf16BE_no_BOM.json", {false, false}},
      {"i_string_utf16LE_no_BOM.json", {false, false}},
      // Nesting beyond 128 and a byte-order mark are refused.
      {"i_structure_500_nested_arrays.json", {false, false}},
      {"i_structure_UTF-8_BOM_empty_object.json", {false, false}},
  };
  std::size_t seen = 0;
  for (const auto& c : load_cases()) {
    if (!c.name.starts_with("i_")) continue;
    auto it = rules.find(c.name);
    ASSERT_NE(it, rules.end()) << "no rule for " << c.name;
    ++seen;
    auto tree = json::parse(c.text);
    auto text = read_as_text(c.text);
    EXPECT_EQ(tree.has_value(), it->second.tree) << c.name << (tree ? "" : ": " + tree.error().text());
    EXPECT_EQ(text.has_value(), it->second.text) << c.name << (text ? "" : ": " + text.error().text());
    if (tree) {
      // Whatever was repaired, the writer's text reads back the same.
      auto again = json::parse(json::write(*tree));
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(*again, *tree) << c.name;
      EXPECT_TRUE(json::from_text<nlohmann::json>(json::write(*tree))) << c.name;
    }
  }
  EXPECT_EQ(seen, rules.size());
}
