#pragma once
// Table rows for the JSON form tests: each row reads a text as some type and
// gives "ok " followed by the value written back compactly, or the error.

#include "model/json.hpp"
#include "model/json_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace rows {

namespace json = dravelin::model::json;

// From a value tree (keys in byte order, no positions).
template <class T>
std::string read_tree(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return "parse: " + tree.error().text();
  auto r = json::from_value<T>(*tree);
  if (!r) return r.error().text();
  return "ok " + json::to_text(*r, json::Style::Compact);
}

// Straight from text (document order, positions).
template <class T>
std::string read_text(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return r.error().text();
  return "ok " + json::to_text(*r, json::Style::Compact);
}

struct Row {
  std::string what;
  std::function<std::string()> run;
  std::string expect;
};

template <class T>
Row tree(std::string text, std::string expect) {
  return {text, [text] { return read_tree<T>(text); }, std::move(expect)};
}
template <class T>
Row text(std::string text, std::string expect) {
  return {text, [text] { return read_text<T>(text); }, std::move(expect)};
}

inline void run(const std::vector<Row>& table) {
  for (const auto& row : table) EXPECT_EQ(row.run(), row.expect) << row.what;
}

}  // namespace rows
