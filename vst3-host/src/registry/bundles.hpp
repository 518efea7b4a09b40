#pragma once
// The file-system side of discovery: which module file a bundle holds, the
// search roots, and the bundles below them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::vst3_host::registry {

inline constexpr std::size_t kMaxBundles = 4096;
inline constexpr std::size_t kEntryBudget = 100000;
inline constexpr int kMaxDepth = 8;

// The module file of a bundle: the path itself when it is a regular file;
// for a directory Contents/x86_64-linux/<stem>.so, or else the first (in
// path order) of at most 64 .so files listed there.
std::optional<std::filesystem::path> module_file(const std::filesystem::path& bundle);

// True when the last component is a plain name with a dot that is not its
// first character and the text after the last dot equals `ext` in any ASCII
// case.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

// ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, then the pieces of VST3_PATH;
// the two system folders are left out while DRAVELIN_NO_SYSTEM_PLUGINS is
// set (the tests' own environment).
std::vector<std::filesystem::path> search_roots();

// The bundles below the roots, sorted, each once, at most 4096.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);

// Paths compared component by component (a doubled or trailing separator
// makes no difference).
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// A text equal for two paths exactly when compare_paths finds them equal.
std::string path_key(const std::filesystem::path& p);

}  // namespace dravelin::vst3_host::registry
