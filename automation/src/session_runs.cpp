#include "automation/session_runs.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "automation/automation_args.hpp"
#include "automation/cli_log.hpp"
#include "automation/file_tools.hpp"
#include "automation/long_job.hpp"
#include "automation/subcommands.hpp"
#include "common/mapped_file.hpp"
#include "common/text.hpp"
#include "demo/demo.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "inspect/views.hpp"
#include "io/session_file.hpp"
#include "model/json.hpp"
#include "model/session.hpp"

namespace dravelin::automation {

namespace {

std::string compact(const nlohmann::json& value) { return model::json::write(value, model::json::Style::Compact); }

// The line of a command's result: its identifier and the result on one line,
// written with the command's key orders.
std::string result_line(std::string_view id, const nlohmann::json& result) {
  return fmt::format("{}: {}", id,
                     model::json::write(result, model::json::Style::Compact, engine::result_key_orders(id)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is a decimal floating-point number: an optional sign,
// digits with an optional fraction (at least one digit on either side of the
// point), an optional exponent with its own sign; or a word for infinity or
// not-a-number in any letter case.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::string lower = ascii_lowercase(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The first code point of valid UTF-8 at `i`, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xE0 && i + 1 < s.size()) return {(char32_t(b0 & 0x1F) << 6) | cont(1), 2};
  if (b0 < 0xF0 && i + 2 < s.size()) return {(char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
  if (i + 3 < s.size()) return {(char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
  return {0xFFFD, 1};
}

}  // namespace

std::expected<void, std::string> parse_cmd_spec(std::string_view spec, std::string& id, nlohmann::json& params) {
  const std::size_t eq = spec.find('=');
  id = std::string(spec.substr(0, eq));
  if (eq == std::string_view::npos) {
    params = nlohmann::json::object();
    return {};
  }
  auto parsed = model::json::parse(spec.substr(eq + 1));
  if (!parsed) return std::unexpected(fmt::format("{}: bad JSON: {}", id, parsed.error().text()));
  params = std::move(*parsed);
  return {};
}

nlohmann::json time_arg(std::string_view text) {
  if (is_float_text(text)) {
    const double v = std::strtod(std::string(text).c_str(), nullptr);
    return nlohmann::json{{"seconds", std::isfinite(v) ? nlohmann::json(v) : nlohmann::json()}};
  }
  return nlohmann::json(std::string(text));
}

std::vector<std::string> missing_warnings(std::span<const std::string> missing) {
  std::vector<std::string> out;
  out.reserve(missing.size());
  for (const std::string& m : missing) out.push_back(fmt::format("{}: warning: missing media: {}", kProgramName, m));
  return out;
}

std::optional<ScriptLine> split_script_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  for (std::size_t i = 0; i < t.size();) {
    const auto [cp, len] = decode_at(t, i);
    if (is_unicode_space(cp)) return ScriptLine{std::string(t.substr(0, i)), std::string(trim(t.substr(i + len)))};
    i += len;
  }
  return ScriptLine{std::string(t), "{}"};
}

std::string command_failure(std::string_view id, const engine::CommandError& error) {
  // The texts of these kinds name the command already ("bad parameters for
  // `mix.pan`: ..."); an unknown command's is kept after the identifier as
  // it was typed.
  using Kind = engine::CommandError::Kind;
  const bool named = error.command == id &&
                     (error.kind == Kind::Unavailable || error.kind == Kind::BadParams || error.kind == Kind::Internal);
  return named ? error.display() : fmt::format("{}: {}", id, error.display());
}

engine::CommandResult ConfinedEngine::execute(std::string_view id, const nlohmann::json& params) {
  engine::CommandResult result = file_access::with_roots(roots_, [&] { return engine_.execute(id, params); });
  // Nothing here plays or locates: the requests of transport commands are dropped.
  engine_.transport_requests.clear();
  warn_unlogged(engine_, console_);
  return result;
}

void warn_unlogged(const engine::Engine& engine, const Console& console) {
  for (const engine::CommandWarning& w : engine.warnings())
    if (!w.logged) console.errln(cli_log_line(log::Level::Warn, w.text));
}

namespace {

constexpr std::string_view kBounceCommand = "file.bounce_mix";
constexpr std::string_view kSaveCommand = "session.save";

// The most bytes of an existing file that a save may replace after reading
// it as a session document.
constexpr std::uint64_t kSessionCheckLimit = std::uint64_t{1} << 30;

// clang-format off
constexpr ValueOption kRunValues[] = {
    {"--in", "a session file"}, {"--cmd", "a command (ID or ID=JSON)"}, {"--bounce", "an output file"},
    {"--start", "a time"},      {"--end", "a time"},                      {"--save", "a session file"},
};
// clang-format on
constexpr std::string_view kRunSwitches[] = {"--demo", "--sample", "--inspect", "--quiet"};
constexpr OptionTable kRunOptions{kRunValues, kRunSwitches, 0, true};

constexpr ValueOption kScriptValues[] = {
    {"--in", "a session file"}, {"--bounce", "an output file"}, {"--start", "a time"},
    {"--end", "a time"},        {"--save", "a session file"},
};
constexpr std::string_view kScriptSwitches[] = {"--demo", "--sample", "--inspect", "--keep-going", "--quiet"};
constexpr OptionTable kScriptOptions{kScriptValues, kScriptSwitches, 1, true};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file a save onto `path` writes (the session extension added where the
// engine adds it), refused when something other than a session document is
// there: a save replaces the file with session text, and a recording or any
// other file named by mistake must survive it. A file under the session
// extension counts as a session document whatever it holds.
std::expected<std::string, std::string> save_target(const std::string& path) {
  std::string target = io::session_file_path(path).string();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || file_extension(target) == io::kSessionExtension)
    return target;
  auto refuse = [&] {
    return std::unexpected(fmt::format("{}: not a session document; refusing to replace it", target));
  };
  // Read, not mapped: another program may cut the file short meanwhile.
  auto existing = read_regular_file(target, kSessionCheckLimit);
  if (!existing) return refuse();
  if (!model::Session::from_json(*existing)) return refuse();
  return target;
}

// The engine a run starts from: the session file of --in, else the demo
// session for --demo or --sample, else an empty session.
std::expected<engine::Engine, std::string> load_engine(Args args, const Console& console) {
  if (const auto in = std::find(args.begin(), args.end(), "--in"); in != args.end() && in + 1 != args.end()) {
    const FileInProgress in_progress(in[1]);
    auto opened = open_session_file(in[1], console);
    if (!opened) return std::unexpected(opened.error());
    return std::move(*opened);
  }
  if (has_arg(args, "--demo") || has_arg(args, "--sample")) return demo::demo_engine();
  return engine::Engine();
}

// The roots and the engine of a run, or the status of its failure. The
// roots are read before anything is loaded and take hold once the engine is
// built (the session to start from is the operator's choice, not the
// script's).
struct Prepared {
  engine::Engine engine;
  file_access::SharedRoots roots;
};

std::expected<Prepared, int> prepare(Args args, const AutomationArgs& root_args, const Console& console) {
  auto roots = root_args.open();
  if (!roots) return std::unexpected(console.fail(roots.error()));
  auto eng = load_engine(args, console);
  if (!eng) return std::unexpected(console.fail(eng.error()));
  if (*roots) {
    file_access::confine_process(*roots);
    console.errln(fmt::format("{}: {}", kProgramName, confinement_notice(**roots)));
  }
  return Prepared{std::move(*eng), std::move(*roots)};
}

}  // namespace

std::expected<engine::Engine, std::string> open_session_file(const std::string& path, const Console& console) {
  engine::Engine eng;
  auto missing = io::open_session(eng, path);
  if (!missing) return std::unexpected(missing.error().display());
  for (const std::string& w : missing_warnings(*missing)) console.errln(w);
  return eng;
}

int finish(ConfinedEngine& eng, Args args, const Console& console) {
  if (auto out = arg_value(args, "--bounce")) {
    nlohmann::json params = {{"path", *out}};
    if (auto start = arg_value(args, "--start")) params["start"] = time_arg(*start);
    if (auto end = arg_value(args, "--end")) params["end"] = time_arg(*end);
    auto bounced = [&] {
      const LongJob job(*out, shows_progress(args));
      return eng.execute(kBounceCommand, params);
    }();
    if (!bounced) return console.fail(bounced.error().display());
    console.outln(compact(*bounced));
  }
  if (auto save = arg_value(args, "--save")) {
    auto target = save_target(*save);
    if (!target) return console.fail(target.error());
    auto saved = eng.execute(kSaveCommand, nlohmann::json{{"path", *target}, {"replace", true}});
    if (!saved) return console.fail(saved.error().display());
    console.outln(compact(*saved));
  }
  if (has_arg(args, "--inspect"))
    console.outln(model::json::write(inspect::session(eng.engine(), false), model::json::Style::Pretty));
  return kSuccess;
}

int run(Args args, const Console& console) {
  auto parsed = parse_args(args, kRunOptions, "run");
  if (!parsed) return console.fail(parsed.error());
  auto prepared = prepare(args, parsed->roots, console);
  if (!prepared) return prepared.error();
  ConfinedEngine eng(prepared->engine, prepared->roots, console);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--cmd") continue;
    std::string id;
    nlohmann::json params;
    if (auto parsed = parse_cmd_spec(args[++i], id, params); !parsed) return console.fail(parsed.error());
    auto result = eng.execute(id, params);
    if (!result) return console.fail(command_failure(id, result.error()));
    console.outln(result_line(id, *result));
  }
  return finish(eng, args, console);
}

int script(Args args, const Console& console) {
  auto parsed = parse_args(args, kScriptOptions, "script");
  if (!parsed) return console.fail(parsed.error());
  if (parsed->positionals.empty()) return console.fail("script FILE");
  const std::string path(parsed->positionals.front());
  const FileInProgress in_progress(parsed->positionals.front());
  auto file = read_input_file(path, kScriptInputLimit);
  if (!file) return console.fail(path, file.error());
  if (!is_valid_utf8(file->text())) return console.fail(path, "stream did not contain valid UTF-8");
  auto prepared = prepare(args, parsed->roots, console);
  if (!prepared) return prepared.error();
  ConfinedEngine eng(prepared->engine, prepared->roots, console);
  const bool keep_going = has_arg(args, "--keep-going");

  std::string_view rest = file->text();
  // A byte-order mark that an editor put before the first line is no part of it.
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  std::size_t number = 0;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    ++number;
    const std::optional<ScriptLine> cmd = split_script_line(line);
    if (!cmd) continue;
    auto params = model::json::parse(cmd->params);
    if (!params) return console.fail(fmt::format("{}:{}: bad JSON: {}", path, number, params.error().text()));
    auto result = eng.execute(cmd->id, *params);
    if (result) {
      console.outln(result_line(cmd->id, *result));
      continue;
    }
    // Said as every other failure of the program is, also when the run
    // keeps going.
    const int failed = console.fail(fmt::format("{}:{}: {}", path, number, command_failure(cmd->id, result.error())));
    if (!keep_going) return failed;
  }
  return finish(eng, args, console);
}

}  // namespace dravelin::automation
