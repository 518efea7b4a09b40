// The failure hook's backtrace shows where a failure was thrown, also when
// execution catches it in a handler and logs it afterwards.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/failure.hpp"

// Throwing functions with names of their own, outside any anonymous
// namespace so that the backtrace can name them (cold, so that the compiler
// keeps their throwing part under their own name).
[[gnu::noinline, gnu::cold]] void dravelin_failure_test_throws_here() {
  throw std::runtime_error("raised deep inside");
}
[[gnu::noinline, gnu::cold]] int dravelin_failure_test_runtime_throws_here(std::size_t index) {
  const std::vector<int> none;
  return none.at(index);  // thrown inside the C++ runtime
}
[[gnu::noinline, gnu::cold]] void dravelin_failure_test_stale_throw() {
  try {
    throw std::logic_error("caught at once");
  } catch (const std::logic_error&) {
  }
}

namespace dravelin::engine {
namespace {

using nlohmann::json;

CommandSpec crashing_row() {
  CommandSpec s;
  s.id = "test.crash_deep";
  s.label = "Crash";
  s.run = [](Engine&, const json& p) -> CommandResult {
    const std::string how = p.at("how").get<std::string>();
    if (how == "ours") dravelin_failure_test_throws_here();
    if (how == "runtime") return json(dravelin_failure_test_runtime_throws_here(3));
    // A failure caught earlier, then one raised again from a stored pointer
    // (no throw of its own): the earlier throw's frames must not be shown.
    dravelin_failure_test_stale_throw();
    std::rethrow_exception(std::make_exception_ptr(std::runtime_error("raised again")));
  };
  return s;
}

TEST(FailureHook, BacktraceIsTakenWhereTheFailureWasThrown) {
  static std::vector<std::string> records;
  log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Error && target == "dravelin_engine") records.emplace_back(message);
  });
  static const std::vector<CommandSpec> rows = {crashing_row()};
  const struct {
    const char* how;
    const char* present;  // a frame the backtrace must name
    const char* absent;   // one it must not
  } cases[] = {
      {"ours", "dravelin_failure_test_throws_here", "dravelin_failure_test_stale_throw"},
      {"runtime", "dravelin_failure_test_runtime_throws_here", "dravelin_failure_test_stale_throw"},
      {"again", "log_failure", "dravelin_failure_test_stale_throw"},  // the stack where it is logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Engine e = Engine::with_commands(model::Session{}, rows);
    records.clear();
    auto r = e.execute("test.crash_deep", json{{"how", c.how}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandError::Kind::Internal);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].starts_with("panic: ")) << records[0];
    EXPECT_NE(records[0].find(c.present), std::string::npos) << records[0];
    EXPECT_EQ(records[0].find(c.absent), std::string::npos) << records[0];
  }
  log::set_sink(nullptr);
}

}  // namespace
}  // namespace dravelin::engine
