/*
 * Turns root folders into a sorted list of bundle paths without repeats, and finds the module file
 * inside one bundle. find_bundles sends each root through one Walk, whose entry budget and result
 * list are shared by all roots, so a huge tree under an early root leaves less for later ones.
 * Sorting and the removal of repeats both rest on compare_paths, which works on components, not
 * raw text. File-system queries use the error_code overloads, so a folder that cannot be read
 * yields nothing instead of throwing.
 */
#include "registry/bundles.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/text.hpp"

namespace dravelin::vst3_host::registry {

namespace fs = std::filesystem;

namespace {

// Follows symbolic links; a missing file or a denied folder gives false, not an exception.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The plain components of a path: empty pieces (doubled or trailing
// separators) and "." dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  // The root counts as a component of its own, so "/a" and "a" stay different. "/a//b/" gives "/",
  // "a", "b"; ".." is kept and not resolved.
  if (!s.empty() && s.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t j = s.find('/', i);
    const std::size_t end = j == std::string::npos ? s.size() : j;
    if (end > i) {
      std::string piece = s.substr(i, end - i);
      if (piece != ".") out.push_back(std::move(piece));
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// The listing in module_file stops at this many candidates, so in a larger folder the choice is
// made among the first 64 the system happens to return.
constexpr std::size_t kMaxModuleCandidates = 64;

}  // namespace

std::string path_key(const fs::path& p) {
  std::string key;
  for (const std::string& c : components(p)) {
    // The NUL after each component keeps the borders visible: "ab/c" and "a/bc" would otherwise
    // give the same key. A file name cannot contain NUL.
    key += c;
    key += '\0';
  }
  return key;
}

int compare_paths(const fs::path& a, const fs::path& b) {
  const auto ca = components(a);
  const auto cb = components(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Comparing whole components puts "/a/b" before "/a-b", because "a" is a prefix of "a-b"; a
    // plain text comparison would reverse them, as '-' sorts before '/'.
    const int c = ca[i].compare(cb[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ca.size() == cb.size()) return 0;
  return ca.size() < cb.size() ? -1 : 1;
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string& s = path.native();
  std::string_view name = s;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  // "Synth.VST3/" matches "vst3", while ".vst3" does not, since its only dot comes first. ext is
  // passed without a dot.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tail = name.substr(dot + 1);
  return is_valid_utf8(tail) && iequals_ascii(tail, ext);
}

std::optional<fs::path> module_file(const fs::path& bundle) {
  std::error_code ec;
  if (fs::is_regular_file(bundle, ec)) return bundle;
  if (!fs::is_directory(bundle, ec)) return std::nullopt;
  // The last component, ignoring a trailing separator.
  std::string_view name = bundle.native();
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "..") return std::nullopt;
  std::string_view stem = name;
  const auto dot = name.rfind('.');
  // "Synth.vst3" gives the stem "Synth" and so the preferred file Contents/x86_64-linux/Synth.so.
  if (dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);
  const fs::path arch = bundle / "Contents" / "x86_64-linux";
  if (!stem.empty() && stem != ".") {
    fs::path candidate = arch / (std::string(stem) + ".so");
    if (is_regular(candidate)) return candidate;
  }
  std::vector<fs::path> found;
  fs::directory_iterator it(arch, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the listing, but the candidates found so far still count.
    if (ec) break;
    const fs::path p = it->path();
    if (has_extension(p, "so") && is_regular(p)) {
      found.push_back(p);
      if (found.size() >= kMaxModuleCandidates) break;
    }
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified; sorting makes the choice repeatable as long as the limit was
  // not reached.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });
  return found.front();
}

std::vector<fs::path> search_roots() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME")) roots.push_back(fs::path(home) / ".vst3");
  // Only the presence of the variable counts, so an empty value also leaves the system folders
  // out.
  if (std::getenv("DRAVELIN_NO_SYSTEM_PLUGINS") == nullptr) {
    roots.emplace_back("/usr/lib/vst3");
    roots.emplace_back("/usr/local/lib/vst3");
  }
  if (const char* extra = std::getenv("VST3_PATH")) {
    std::string_view rest = extra;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      // Empty pieces are dropped: "a::b:" adds just "a" and "b".
      if (!piece.empty()) roots.emplace_back(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return roots;
}

namespace {

struct Walk {
  std::size_t budget = kEntryBudget;
  std::vector<fs::path> bundles;

  bool full() const noexcept { return bundles.size() >= kMaxBundles; }

  void dir(const fs::path& d, int depth) {
    if (depth > kMaxDepth || full()) return;
    std::error_code ec;
    fs::directory_iterator it(d, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      if (budget == 0 || full()) return;
      --budget;
      const fs::path p = d / it->path().filename();
      std::error_code sec;
      // status follows links, so linked bundles and folders are found too. A link back to a parent
      // is entered again, and the depth and entry limits are what end such a loop.
      const fs::file_status st = fs::status(p, sec);
      if (sec || !fs::exists(st)) continue;
      // Tested before the directory case, so a bundle is not entered: its contents cost no budget
      // and a bundle nested inside it is not listed.
      if (has_extension(p, "vst3")) {
        bundles.push_back(p);
      } else if (fs::is_directory(st)) {
        dir(p, depth + 1);
      }
    }
  }
};

}  // namespace

std::vector<fs::path> find_bundles(const std::vector<fs::path>& roots) {
  Walk walk;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (has_extension(root, "vst3") && fs::exists(fs::status(root, ec)) && !ec) {
      walk.bundles.push_back(root);
      continue;
    }
    walk.dir(root, 0);
  }
  auto& list = walk.bundles;
  std::stable_sort(list.begin(), list.end(),
                   [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });
  // unique compares neighbours only, so the sort above must use the same comparison. Being stable,
  // it keeps the spelling from the earlier root when two differ just in separators.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const fs::path& a, const fs::path& b) { return a == b || compare_paths(a, b) == 0; }),
             list.end());
  // Roots that are bundles themselves are added without asking full(), so the list can be over the
  // limit here.
  if (list.size() > kMaxBundles) list.resize(kMaxBundles);
  return list;
}

}  // namespace dravelin::vst3_host::registry
