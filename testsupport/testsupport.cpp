// Test helpers (test builds only).
#include "testsupport/testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "bbstest-XXXXXX").string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    static std::mt19937_64 rng{std::random_device{}()};
    std::string candidate = tmpl.substr(0, tmpl.size() - 6) + std::to_string(rng() % 100000000);
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env) {
  TempDir capture;
  std::string out = capture.file("out"), err = capture.file("err"), rc = capture.file("rc");
  std::string cmd = "cd " + quote(cwd) + " && env";
  for (const auto& [k, v] : env) cmd += " " + quote(k + "=" + v);
  cmd += " " + quote(program);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " < /dev/null > " + quote(out) + " 2> " + quote(err) + "; echo $? > " + quote(rc);
  if (std::system(cmd.c_str()) == -1) throw std::runtime_error("cannot run " + program);
  RunResult r;
  r.out = read_file(out);
  r.err = read_file(err);
  r.exit_code = std::atoi(read_file(rc).c_str());
  return r;
}

std::string program(const std::string& name) {
  return std::string(BBS_BIN_DIR) + "/" + name;
}
std::string test_program(const std::string& name) {
  return std::string(BBS_TESTBIN_DIR) + "/" + name;
}

std::string dos_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace testsupport
