// `commands`, `describe`, `plugins` and `parity`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "cli_harness.hpp"
#include "common/text.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program's listing subcommands as real processes and checks their exact text, exit
// status and standard error. The column layout of `commands` is turned back into records, first by
// width and, for a label too long for its column, through a second run of `describe`. The filter
// and `describe` tests start from that full listing, so they name no expected command count. The
// report test prints first, then compares the written file and its one-line summary with what was
// printed.
struct Listed {
  std::string id;
  std::string label;
  std::string menu;
};

// Only trailing spaces go, since columns are padded on the right; a field of nothing but padding
// becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The three columns of a `commands` line: the identifier in 36 characters,
// the label in 34, then the menu path (labels here are ASCII or counted as
// characters by the program; the registry's identifiers are ASCII).
Listed parse_line(const std::string& line) {
  // 72 is 36 for the identifier, 34 for the label and one space after each. A shorter line is
  // reported but still parsed, so the cuts below have to stay within its length.
  EXPECT_GE(line.size(), 72u) << line;
  // An identifier longer than its field runs on to the first space: one of 40 characters gives 40
  // here, while `track.new` gives 36.
  const std::size_t id_end = std::max<std::size_t>(36, line.find(' '));
  Listed l;
  l.id = trimmed(line.substr(0, id_end));
  // The label column starts after the identifier's field and one space.
  std::size_t label_start = id_end + 1;
  // Without the clamp, substr would throw on a line that ends with the identifier.
  std::string rest = line.substr(std::min(label_start, line.size()));
  // The label is padded to 34 characters; the menu follows one more space.
  std::size_t bytes = 0, chars = 0;
  // The column is 34 characters wide, not 34 bytes, so this steps by the length that each UTF-8
  // lead byte gives. A label with one two-byte letter therefore fills the column with 35 bytes.
  while (bytes < rest.size() && chars < 34) {
    const unsigned char c = static_cast<unsigned char>(rest[bytes]);
    bytes += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  l.label = trimmed(rest.substr(0, bytes));
  l.menu = bytes + 1 <= rest.size() ? rest.substr(bytes + 1) : std::string();
  // A label longer than its column pushes the menu right: the columns no
  // longer tell them apart, so the catalogue entry does.
  if (bytes < rest.size() && rest[bytes] != ' ') {
    // By now the label is cut at 34 characters and the menu holds the rest of it, so both are
    // replaced. This costs one more process for each such line.
    const Outcome r = cli({"describe", l.id});
    EXPECT_EQ(r.status, 0) << l.id << ": " << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    l.label = j.at("label").get<std::string>();
    l.menu.clear();
    for (const auto& part : j.at("menu")) l.menu += (l.menu.empty() ? "" : " > ") + part.get<std::string>();
    // The menu taken from `describe` must still be what the line ends with; otherwise an overlong
    // label would hide a wrong menu.
    EXPECT_EQ(line.substr(line.size() - l.menu.size()), l.menu) << line;
  }
  return l;
}

// Keeps the order in which the program prints. A filter that matches nothing must also end with
// status 0 and a silent standard error, as the checks here apply to it too.
std::vector<Listed> listing(const std::vector<std::string>& args) {
  const Outcome r = cli(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<Listed> out;
  for (const std::string& line : r.out_lines()) out.push_back(parse_line(line));
  return out;
}

TEST(Commands, FiltersMatchIdentifiersExactlyAndLabelsInAnyCase) {
  const std::vector<Listed> all = listing({"commands"});
  ASSERT_FALSE(all.empty());
  std::set<std::string> ids;
  // insert returns false in its second member when the identifier is already in the set.
  for (const Listed& l : all) EXPECT_TRUE(ids.insert(l.id).second) << "listed twice: " << l.id;

  // `TRACK` can match a lower-case identifier such as `track.new` only through its label, which
  // tells the two matching rules apart. The last filter is there for an empty result.
  for (const char* filter : {"Track", "track", "TRACK", "new", ".", "no command is called this"}) {
    std::vector<std::string> want;
    for (const Listed& l : all) {
      if (l.id.find(filter) != std::string::npos ||
          dravelin::ascii_lowercase(l.label).find(dravelin::ascii_lowercase(filter)) != std::string::npos)
        want.push_back(l.id);
    }
    std::vector<std::string> got;
    for (const Listed& l : listing({"commands", filter})) got.push_back(l.id);
    // Comparing vectors rather than sets also requires a filtered listing to keep the order of the
    // full one.
    EXPECT_EQ(got, want) << filter;
  }
}

TEST(Describe, PrintsTheCatalogueEntryInFieldOrder) {
  const std::vector<Listed> all = listing({"commands"});
  ASSERT_FALSE(all.empty());
  bool saw_enabled = false, saw_disabled = false;
  for (const Listed& l : all) {
    // Each entry costs a process, so the walk stops once both an available and an unavailable
    // command have been seen.
    if (saw_enabled && saw_disabled) break;
    const Outcome r = cli({"describe", l.id});
    ASSERT_EQ(r.status, 0) << l.id << ": " << r.err;
    // ordered_json keeps the keys as they were printed; the plain json type sorts them, and the
    // field order could not be checked.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "label", "menu", "shortcut", "params", "enabled", "disabled_reason"}));
    EXPECT_EQ(j["id"], l.id);
    EXPECT_EQ(j["label"], l.label);
    std::string menu;
    for (const auto& part : j["menu"]) menu += (menu.empty() ? "" : " > ") + part.get<std::string>();
    // For a label that fits, this compares the menu cut from the columns with the one in the
    // entry. For a longer label parse_line already took it from `describe`.
    EXPECT_EQ(menu, l.menu);
    // Parsing ignores white space, so the two-space indent is checked on the raw text.
    EXPECT_TRUE(r.out.starts_with("{\n  \"id\": ")) << r.out;
    if (j["enabled"] == true) {
      EXPECT_TRUE(j["disabled_reason"].is_null());
      saw_enabled = true;
    } else {
      EXPECT_TRUE(j["disabled_reason"].is_string()) << l.id;
      saw_disabled = true;
    }
  }
  EXPECT_TRUE(saw_enabled);
  EXPECT_TRUE(saw_disabled) << "every command is available on an empty session";
}

TEST(Describe, Refusals) {
  const std::vector<Listed> all = listing({"commands"});
  ASSERT_FALSE(all.empty());
  // A real identifier in capitals must be unknown: `describe` does not fold case as the label
  // filter does.
  std::string upper = all.front().id;
  for (char& c : upper) c = dravelin::ascii_upper(c);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"describe"}, "dravelin-cli: describe ID\n"},
      {{"describe", upper}, "dravelin-cli: unknown command `" + upper + "`\n"},
      {{"describe", "no.such.command"}, "dravelin-cli: unknown command `no.such.command`\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Plugins, OneLinePerBuiltInProcessor) {
  const Outcome r = cli({"plugins"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 27u);
  // The whole line is compared, so the padding counts: the name starts 21 characters in and the
  // category 44.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "compressor           Compressor/Limiter     Dynamics"), lines.end());
  std::vector<std::string> instruments;
  for (const std::string& l : lines)
    if (l.ends_with(" (instrument)")) instruments.push_back(l.substr(0, l.find(' ')));
  // The order matters here as well, and the last instrument is also the last line.
  EXPECT_EQ(instruments, (std::vector<std::string>{"subtractive_synth", "drum_synth", "sampler"}));
  EXPECT_EQ(lines.back(), "sampler              Sampler                Instrument (instrument)");
}

class Parity : public TempDirTest {};

TEST_F(Parity, PrintsOrWritesTheReport) {
  const Outcome printed = cli({"parity"});
  ASSERT_EQ(printed.status, 0);
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(
      printed.out.starts_with("# Parity report\n\nGenerated by `dravelin-cli parity --write "
                              "docs/parity-checklist.md`"));
  EXPECT_NE(printed.out.find("\n| Menu | Implemented | Total |\n|---|---:|---:|\n"), std::string::npos);
  EXPECT_NE(printed.out.find("\n## Not yet implemented\n\n"), std::string::npos);
  // The report ends with a newline, and printing adds one more.
  EXPECT_TRUE(printed.out.ends_with("\n\n"));

  const std::size_t at = printed.out.find("**Menu items implemented by the engine: ");
  ASSERT_NE(at, std::string::npos);
  unsigned implemented = 0, total = 0;
  double percent = 0;
  // sscanf returns the number of values it converted, so 3 means that both counts and the
  // percentage were read.
  ASSERT_EQ(std::sscanf(printed.out.c_str() + at, "**Menu items implemented by the engine: %u / %u (%lf%%)**",
                        &implemented, &total, &percent),
            3);
  EXPECT_GT(total, 0u);
  EXPECT_LE(implemented, total);
  // The percentage has one decimal: 1 of 3 gives 333.33, rounded to 333, then 33.3.
  EXPECT_NEAR(percent, std::round(implemented * 1000.0 / total) / 10.0, 1e-9);

  const fs::path target = dir / "docs" / "parity.md";
  fs::create_directories(target.parent_path());
  // The target already exists, so the write has to replace its content.
  write_text(target, "old");
  const Outcome written = cli({"parity", "--write", target.string()});
  ASSERT_EQ(written.status, 0) << written.err;
  // Takes the percentage as printed, from the last `(` up to the first `%`, so the summary must
  // repeat the same digits rather than an equal number in another format.
  const std::string percent_text = printed.out.substr(at).substr(0, printed.out.substr(at).find('%'));
  EXPECT_EQ(written.out, "wrote " + target.string() + ": " + percent_text.substr(percent_text.rfind('(') + 1) + "% (" +
                             std::to_string(implemented) + "/" + std::to_string(total) + ")\n");
  EXPECT_EQ(read_text(target) + "\n", printed.out);
  // The report is alone in its folder: no temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // The parent folders do not exist, and the program must report that instead of creating them.
  const std::string missing = (dir / "no" / "such" / "p.md").string();
  const Outcome refused = cli({"parity", "--write", missing});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "dravelin-cli: " + missing + ": No such file or directory\n");
}

}  // namespace
}  // namespace e2e
