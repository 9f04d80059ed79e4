// How a warning reaches the poster: the poster and the message area are
// looked for once per run, and each post runs the poster in a directory of
// the run's own, so that the poster's two files never meet a file of the
// sysop's, of another user or of another run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"
#include "platform/status.h"

namespace hangstat {

// The run's private directories in the board directory start so.
inline constexpr std::string_view kPostingPrefix = ".hangstat-post-";

// What the warning pass knows about posting. The private directory is made
// at the first post and removed, with what is in it, when this goes away.
struct Posting {
  bool checked = false;  // the poster and the area have been looked for
  bool ready = false;    // both were found
  std::string poster;    // host path of the poster
  std::string dir;       // host path of the private directory, once made
  // Templates by path, read before the first post: a template that fails to
  // read then stops the run while nothing has been posted.
  std::map<std::string, std::vector<std::string>> templates;
  std::set<std::string> missing;  // templates found missing, said once
  ~Posting();
};

// quiller in the board directory (only when owned by this user or root and
// writable by no one else), else beside this program's own file, else on
// PATH. Empty when there is none.
std::string FindPoster();

// True when `msgPath` names a Squish base whose data and index files exist.
bool NamesAnArea(std::string_view msgPath);

// MSGPATH as the poster, run one directory down, must be given it: a
// relative path gets "..\" in front (after a drive, if any); an absolute one
// stays as it is.
std::string AreaFromPrivateDir(std::string_view msgPath);

// Looks for the poster and the area once per run; when either is missing it
// says which in one line and every later call gives false.
bool PostingReady(Run& run, Posting& posting);

// Writes the contents file and the poster's configuration (both new files
// in the private directory), runs the poster there and removes both files.
// The poster's exit status; a failure when its files could not be written or
// it could not be started. Nothing here stops the run: a warning that could
// not be posted stays due, and the warnings already posted must be saved.
platform::Result<int> Post(Posting& posting, const std::vector<std::string>& contents,
                           const std::vector<std::string>& config);

// Removes the private directories that killed runs left in the board
// directory. Only safe while no other run is under way.
void RemovePostingLeftovers();

}  // namespace hangstat
