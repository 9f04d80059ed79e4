// Test fixture: a board directory holding what stopped runs of hangstat and
// hsmigrat leave, beside files of the same shape that belong to others.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace testsupport {

struct PlantedLeftovers {
  std::vector<std::string> ours;     // names the start of a run must remove
  std::vector<std::string> foreign;  // names it must leave as they are
  // Of the foreign ones, those that carry our names: each gets one line.
  std::vector<std::string> named;
};

// Plants both kinds in `dir` (the board directory). `outside` receives the
// file a planted link names; it must stay as it is.
inline PlantedLeftovers plant_leftovers(const std::string& dir, const std::string& outside) {
  namespace fs = std::filesystem;
  PlantedLeftovers p;
  p.ours = {".HANGSTAT.DAT.4242-0.tmp", ".HANGSTAT.DAT.17.tmp", ".hangstat.jnl.4242-3.tmp",
            "." + executable_name("hsmigrat") + ".99-0.tmp", ".HSMIGRAT.EXE.98-0.tmp"};
  for (const auto& name : p.ours) write_file(dir + "/" + name, "left by a stopped run");
  // Other programs' temporaries of the same shape (the first as a live
  // tosser holds it), and a sysop's file.
  p.foreign = {".USERS.BBS.4711.tmp", ".notes.txt.20240101-1.tmp", ".profile"};
  for (const auto& name : p.foreign) write_file(dir + "/" + name, "someone's");
  fs::create_directory(dir + "/.HANGSTAT.DAT.4245-1.tmp");
  p.named = {".HANGSTAT.DAT.4245-1.tmp"};
#ifndef _WIN32
  write_file(outside + "/victim", "not to be touched");
  fs::create_symlink(outside + "/victim", dir + "/.HANGSTAT.JNL.4244-0.tmp");
  p.named.push_back(".HANGSTAT.JNL.4244-0.tmp");
  if (::geteuid() == 0) {
    write_file(dir + "/.HANGSTAT.DAT.4243-0.tmp", "another user's");
    if (::chown((dir + "/.HANGSTAT.DAT.4243-0.tmp").c_str(), 65534, 65534) == 0)
      p.named.push_back(".HANGSTAT.DAT.4243-0.tmp");
  }
#else
  (void)outside;
#endif
  p.foreign.insert(p.foreign.end(), p.named.begin(), p.named.end());
  std::sort(p.foreign.begin(), p.foreign.end());
  std::sort(p.named.begin(), p.named.end());
  return p;
}

}  // namespace testsupport
