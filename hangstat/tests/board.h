// Test fixture: a scratch board directory that is the current directory for
// as long as the fixture lives, as hangstat works on the current directory.
#pragma once

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace hangstat::testing {

class ScratchBoard {
 public:
  ScratchBoard() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~ScratchBoard() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  ScratchBoard(const ScratchBoard&) = delete;
  ScratchBoard& operator=(const ScratchBoard&) = delete;

  std::string path(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(dir_.file(name), bytes);
  }
  std::string read(const std::string& name) const {
    return testsupport::read_file(dir_.file(name));
  }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace hangstat::testing
