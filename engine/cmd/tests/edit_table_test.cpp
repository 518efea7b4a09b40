// The first edit table holds every one of its rows, once, in its order: a
// group left out of the assembly shows here.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "cmd/edit.hpp"

namespace dravelin::cmd {
namespace {

TEST(EditTable, EveryRowInTheTablesOrder) {
  const std::vector<engine::CommandSpec> rows = edit_specs();
  std::vector<std::string_view> ids;
  for (const engine::CommandSpec& r : rows) ids.push_back(r.id);
  const auto order = edit_order();
  EXPECT_EQ(order.size(), 55u);
  EXPECT_EQ(ids, std::vector<std::string_view>(order.begin(), order.end()));
  for (const engine::CommandSpec& r : rows) EXPECT_TRUE(r.journaled) << r.id;
}

}  // namespace
}  // namespace dravelin::cmd
