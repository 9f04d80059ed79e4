// How a warning reaches the poster: the poster and the message area are
// looked for once per run, and each post writes the poster's two files new
// in the board directory, runs the poster there and removes them again. The
// run lock keeps other runs out of the board directory meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"
#include "platform/command.h"
#include "platform/file.h"
#include "platform/status.h"

namespace hangstat {

// The private directories in which older runs posted start so; only the
// sweep of what killed runs left still looks for them.
inline constexpr std::string_view kPostingPrefix = ".hangstat-post-";

// What the warning pass knows about posting.
struct Posting {
  bool checked = false;        // the poster and the area have been looked for
  bool ready = false;          // both were found, and posting has not been stopped
  std::string poster;          // host path of the poster
  bool namesClear = false;     // the poster's names were found free since the last post
  platform::Owner boardOwner;  // what a root run gives the files it makes
  // Templates by path, read before the first post: a template that fails to
  // read then stops the run while nothing has been posted.
  std::map<std::string, std::vector<std::string>> templates;
  std::set<std::string> missing;  // templates found missing, said once
};

// quiller in the board directory (only when owned by this user or root and
// writable by no one else), else beside this program's own file, else on
// PATH. Empty when there is none.
std::string FindPoster();

// True when `msgPath` names a Squish base whose data and index files exist.
bool NamesAnArea(std::string_view msgPath);

// Looks for the poster and the area once per run; when either is missing it
// says which in one line and every later call gives false. So does every
// call once the run was asked to stop, or once something not of this run's
// making stands under one of the poster's two names.
bool PostingReady(Run& run, Posting& posting);

// The exit status of a poster (or its shell) stopped by a signal starts here:
// what it stored before it died is not known.
inline constexpr int kDiedBySignal = 128;

// Writes the contents file and the poster's configuration as new files in
// the board directory (never over a file, never through a link), runs the
// poster there and removes both files again. The poster's exit status and
// the end of what it printed (read through a pipe where the command says
// "> nul", so that a failing post can say why); a failure when its files
// could not be written or it could not be started. Nothing here stops the
// run: a warning that could not be posted stays due, and the warnings
// already posted must be saved.
platform::Result<platform::CommandOutput> Post(Posting& posting,
                                               const std::vector<std::string>& contents,
                                               const std::vector<std::string>& config);

// The poster's last line that starts with "ERROR" once its bell bytes are
// taken out, without its line end and with other control bytes shown as
// '?'; empty when it printed none.
std::string PosterError(std::string_view output);

// Removes what killed runs left in the board directory: the private
// directories older runs posted from, and the poster's two files where they
// are regular files of this user. Only safe while no other run is under way.
void RemovePostingLeftovers();

}  // namespace hangstat
