#pragma once
// Runs a small Python script with SciPy, when an interpreter that can import
// it is present, to compare our numbers with an independent implementation.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dravelin::dsp::testing {

// The first interpreter among python3 on the path and /usr/bin/python3 that
// imports scipy.signal; nothing when none does.
inline std::optional<std::string> python_with_scipy() {
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string cmd = std::string(candidate) + " -c 'import scipy.signal' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(candidate);
    }
    return std::nullopt;
  }();
  return found;
}

// Writes `script` and `input` to temporary files, runs the script with the
// input and output paths, and answers the numbers of each output line.
inline std::optional<std::vector<std::vector<double>>> run_python(const std::string& python, const std::string& script,
                                                                  const std::string& input) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("dravelin_dsp_scipy_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path py = dir / "check.py", in = dir / "in.txt", out = dir / "out.txt";
  std::ofstream(py) << script;
  std::ofstream(in) << input;
  const std::string cmd = python + " '" + py.string() + "' '" + in.string() + "' '" + out.string() + "'";
  const int rc = std::system(cmd.c_str());
  std::vector<std::vector<double>> rows;
  if (rc == 0) {
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream ls(line);
      std::vector<double> row;
      double v;
      while (ls >> v) row.push_back(v);
      rows.push_back(std::move(row));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (rc != 0) return std::nullopt;
  return rows;
}

}  // namespace dravelin::dsp::testing
