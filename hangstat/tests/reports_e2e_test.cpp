// The report steps of a whole hangstat run on a small board: the public and
// header-file bulletins and the sysop report byte for byte, the screen
// summary, and the warnings as a stand-in poster receives them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hangstat/sysop_report.h"
#include "platform/clock.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;
using testsupport::read_file;

// The reports folder keeps two sets of fixtures: board/, whose files SetUp() copies into a
// temporary board, and expected/, the outputs that Expected() reads for comparison.
const std::string kFixtures = std::string(BBS_TEST_DIR) + "/reports/";

// The poster's file name in the board directory.
const std::string kPoster = testsupport::executable_name("quiller");

// The thresholds 3, 2 and 1 for drops, time-outs and leech use decide who is warned in these
// tests. A count equal to its threshold is enough: [Bob] with counts 3, 2 and 1 gets three
// warnings. Changing a threshold here changes the expected posts and HANGSTAT.DAT rows.
std::vector<std::string> BaseConfig() {
  return {"SYSOP John Sysop",
          "BBSNAME The Example Board",
          "REPORT TYPE ASC",
          "MAXLOG MAX.LOG",
          "MAKEMEC",
          "MECPATH MISC",
          "REPORT PATH RPT",
          "SORTBY NUMBER",
          "ADDRESS 1:234/56",
          "MSGPATH MAIL\\NETMAIL",
          "CDTHRESHOLD 3",
          "CDCONTENT CD.TXT",
          "TOTHRESHOLD 2",
          "TOCONTENT TO.TXT",
          "LZTHRESHOLD 1",
          "LZCONTENT LZ.TXT",
          "RPTCOLOUR 15,2,11,2,14,2,16,2,15,2"};
}

// Drops the lines that start with the prefix, then adds the new line at the end. An empty line
// therefore just removes a keyword, and a prefix that matches nothing just adds one. The prefix
// must be long enough to be unique: "REPORT" alone would take out both REPORT TYPE and REPORT
// PATH.
std::vector<std::string> Replace(std::vector<std::string> config, const std::string& prefix,
                                 const std::string& line) {
  // The iterator moves on only when nothing was erased, because erase() already returns the
  // element after the removed one; stepping again would skip a line or run past the end.
  for (auto it = config.begin(); it != config.end();) {
    if (it->rfind(prefix, 0) == 0)
      it = config.erase(it);
    else
      ++it;
  }
  if (!line.empty()) config.push_back(line);
  return config;
}

struct Post {
  std::string args;
  std::string cfg;
  std::string contents;
  std::string dir;   // where the poster ran, with its line end
  std::string mode;  // that directory's permission bits
};

// The nine keyword lines the poster is handed for one warning.
std::string PosterConfig(const std::string& to, const std::string& subject) {
  return dos_lines({"SYSTEM 1:234/56", "FROM John Sysop", "TO " + to, "SUBJECT " + subject,
                    "DIR MAIL\\NETMAIL", "Origin HangStat  Version 3.00", "PRIVATE",
                    "MSGTYPE SQUISH", "CONTENTS MSGTMP$$.$"});
}

class ReportsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy is flat: copy_file() throws on a subdirectory and on a target that already exists.
    // The fixture folder must therefore hold plain files, and FreshBoard() must empty the board
    // before it calls SetUp() again.
    for (const auto& entry : fs::directory_iterator(kFixtures + "board"))
      fs::copy_file(entry.path(), board_.file(entry.path().filename().string()));
    fs::create_directory(board_.file("RPT"));
    fs::create_directory(board_.file("MISC"));
    fs::create_directory(board_.file("MAIL"));
    testsupport::write_file(board_.file("MAIL/NETMAIL.sqd"), "");
    testsupport::write_file(board_.file("MAIL/NETMAIL.sqi"), "");
    // It records what it is handed in posted/<n> beside the board.
    fs::copy_file(testsupport::test_program("stand_in_poster"), board_.file(kPoster));
    // Sets the mode to the owner's bits alone, whatever the copy brought along. A poster that the
    // group may write to is treated as not found, so without this line the outcome could depend on
    // how the test program was built.
    fs::permissions(board_.file(kPoster), fs::perms::owner_all);
  }

  // For tables of cases: the board as SetUp() makes it.
  void FreshBoard() {
    // Empties the folder but keeps it, so board_.path() stays valid. This also clears posted/ and
    // the updated HANGSTAT.DAT, which would otherwise leak from one case into the next.
    for (const auto& entry : fs::directory_iterator(board_.path())) fs::remove_all(entry.path());
    SetUp();
  }

  testsupport::RunResult RunHangstat(const std::vector<std::string>& config,
                                     const std::map<std::string, std::string>& env = {},
                                     const std::string& program = testsupport::program("hangstat"),
                                     const std::vector<std::string>& args = {}) {
    testsupport::write_file(board_.file("HANGSTAT.CFG"), dos_lines(config));
    before_ = hangstat::ReportDate(platform::local_now());
    auto result = testsupport::run(program, args, board_.path(), env);
    after_ = hangstat::ReportDate(platform::local_now());
    if (expectExit_ >= 0) {
      EXPECT_EQ(result.exit_code, expectExit_) << result.out;
    }
    return result;
  }
  // The exit status the next runs must end with; -1 for any.
  int expectExit_ = 0;

  // The report with the date it was written on put back to mm-dd-yyyy.
  std::string ReportWithoutDate(const std::string& name) const {
    // Call this only after RunHangstat(). Until then both dates are empty, and an empty string is
    // found at position 0, so the placeholder would be inserted at the front instead of replacing
    // a date. Only the first match is replaced; if neither date occurs, the test fails and the
    // text comes back unchanged.
    std::string report = read_file(board_.file(name));
    for (const std::string& date : {before_, after_}) {
      const auto at = report.find(date);
      if (at != std::string::npos) return report.replace(at, date.size(), "mm-dd-yyyy");
    }
    ADD_FAILURE() << "no date " << before_ << " in " << name;
    return report;
  }

  // Reads posted/1, posted/2 and so on up to the first missing number, so the vector keeps the
  // numbered order. With no posted folder the result is empty.
  std::vector<Post> Posts() const {
    std::vector<Post> posts;
    for (int n = 1; fs::is_directory(board_.file("posted/" + std::to_string(n))); ++n) {
      const std::string dir = board_.file("posted/" + std::to_string(n) + "/");
      posts.push_back({read_file(dir + "args"), read_file(dir + "cfg"), read_file(dir + "contents"),
                       read_file(dir + "dir"), read_file(dir + "mode")});
    }
    return posts;
  }

  static std::string Expected(const std::string& name) {
    return read_file(kFixtures + "expected/" + name);
  }

  bool Exists(const std::string& name) const { return testsupport::exists(board_.file(name)); }

  testsupport::TempDir board_;
  // Written by each RunHangstat() call and read by ReportWithoutDate(), so after two runs they
  // belong to the second.
  std::string before_, after_;
};

TEST_F(ReportsRun, PlainReportAndPublicBulletinByteForByte) {
  const auto result = RunHangstat(BaseConfig());
  EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), Expected("HANGSTAT.MEC"));
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
  EXPECT_FALSE(Exists("RPT/SYSOP.MEC"));

  // The screen: the heading, then every user with drops as stored, sysops
  // included, without the frame or any escape sequence.
  const std::string screen =
      "   THE EXAMPLE BOARD   \n\n\n"
      "    USER                             # Of Drops To Date \n" +
      std::string(60, '\xCD') + "\n\n" +
      "JOHN SYSOP                           6\n"
      "Gus Hill                             5\n"
      "FAY WONG                             3\n"
      "[Bob]                                3\n"
      "Ann Lee                              3\n"
      "Dave Jones                           1\n"
      "Hal New                              1\n"
      "Ivy Tie                              1\n";
  // The block must appear unbroken, so a changed order or an extra row inside it fails, while text
  // before or after it is allowed. The rows run from the highest drop count to the lowest, 6, 5,
  // 3, 3, 3, 1, 1, 1.
  EXPECT_NE(result.out.find(screen), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(ReportsRun, ColourReportCarriesTheSlotTagsAndQuietModeShowsNothing) {
  auto config = Replace(BaseConfig(), "REPORT TYPE", "REPORT TYPE MEC");
  config.push_back("QUIETMODE");
  const auto result = RunHangstat(config);
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.MEC"), Expected("SYSOP.MEC"));
  EXPECT_FALSE(Exists("RPT/SYSOP.RPT"));
  // Both the heading and a user's name are looked for, so that a summary shown without its heading
  // is caught too.
  EXPECT_EQ(result.out.find("# Of Drops To Date"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Gus Hill"), std::string::npos) << result.out;
}

TEST_F(ReportsRun, HeaderFileBulletinTakesThePlaceOfThePublicOne) {
  // BaseConfig() has no HEADERFILE line, so here Replace() only appends one. The bulletin then
  // gets the extension BBS, and no MEC file may appear beside it.
  RunHangstat(Replace(BaseConfig(), "HEADERFILE", "HEADERFILE HDR.BBS"));
  EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.BBS")), Expected("HANGSTAT.BBS"));
  EXPECT_FALSE(Exists("MISC/HANGSTAT.MEC"));
}

// A HANGSTAT.DAT row holds the name, the counts of drops, time-outs and leech use, the count at
// which each kind was last warned, and the number of warnings. Gus Hill goes from 5,0,0,3,0,0,1 to
// 5,0,0,5,0,0,2: his 5 drops exceed the mark of 3, so one warning is posted, the mark becomes 5
// and the total 2.
TEST_F(ReportsRun, WarningsInTableOrderAndKindOrderWithTheirMarksSaved) {
  RunHangstat(BaseConfig());
  const auto posts = Posts();
  // This must be an ASSERT: the loop and the lines below index posts and sent by position, and
  // both need exactly six entries.
  ASSERT_EQ(posts.size(), 6u);
  // FAY WONG has 3 drops, but her mark already stands at 3, so only her 2 time-outs are warned.
  // Lea Ch and Zed Old are left out for the same reason, Dave Jones is below the thresholds, and
  // JOHN SYSOP is passed over despite 6 drops because he is the configured sysop.
  const struct {
    const char* to;
    const char* subject;
  } sent[] = {{"Gus Hill", "Carrier Drops"},  {"FAY WONG", "Input Timeouts"},
              {"[Bob]", "Carrier Drops"},     {"[Bob]", "Input Timeouts"},
              {"[Bob]", "LEECH-Z Modem Use"}, {"Ann Lee", "Carrier Drops"}};
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i].args, "-xQuiller.cfg\n");
    EXPECT_EQ(posts[i].cfg, PosterConfig(sent[i].to, sent[i].subject)) << i;
  }
  // The template's counts are filled in, 5 and 5 here, while the %n in its text must come through
  // as it stands.
  EXPECT_EQ(posts[0].contents, dos_lines({"Hello,", "",
                                          "our log shows 5 carrier drops (5 in all); %n is not a "
                                          "count.",
                                          "Please log off with G)oodbye."}));
  EXPECT_EQ(posts[3].contents, dos_lines({"You let the board time out 2 times."}));
  EXPECT_EQ(posts[4].contents, dos_lines({"Leech Zmodem attempts: 1.", "Please stop."}));

  // The poster's working files belong in its own folder, so none may remain in the board directory
  // after the run.
  EXPECT_FALSE(Exists("quiller.cfg"));
  EXPECT_FALSE(Exists("MSGTMP$$.$"));
  EXPECT_FALSE(Exists("nul"));
  // Marks and warning counts are saved; the call cut off by the end of the
  // log (and so the blank row it landed on) warned nobody.
  EXPECT_EQ(read_file(board_.file("HANGSTAT.DAT")),
            dos_lines({"\"JOHN SYSOP\",6,0,0,0,0,0,0", "\"Gus Hill\",5,0,0,5,0,0,2",
                       "\"FAY WONG\",3,2,0,3,2,0,2", "\"[Bob]\",3,2,1,3,2,1,3",
                       "\"Ann Lee\",3,0,0,3,0,0,1", "\"Dave Jones\",1,0,0,0,0,0,0",
                       "\"Hal New\",1,0,0,0,0,0,0", "\"Ivy Tie\",1,0,0,0,0,0,0",
                       "\"Lea Ch\",0,0,2,0,0,2,1", "\"Zed Old\",0,2,0,0,2,0,1"}));
}

TEST_F(ReportsRun, AUserIsWarnedAgainOnlyWhenHisCountGrew) {
  RunHangstat(BaseConfig());
  // Without this, the six posts of the first run would still be there for Posts() to count.
  fs::remove_all(board_.file("posted"));
  // In this log an event line belongs to the user named by the next off-line line. Gus Hill goes
  // from 5 drops to 6 and Fay Wong from 2 time-outs to 3, both above their marks, so both are
  // warned. Ann Lee gets her first time-out, below the threshold of 2, and her 3 drops have not
  // grown.
  testsupport::write_file(
      board_.file("MAX.LOG"),
      dos_lines({"  02 Jun 08:00:00 MAX  Begin, v3.00 (task=1)",
                 "! 02 Jun 08:03:00 MAX  Caller dropped carrier",
                 "+ 02 Jun 08:04:00 MAX  Gus Hill off-line. Calls=13, Len=4, Today=4",
                 "! 02 Jun 09:03:00 MAX  Input timeout, disconnecting",
                 "+ 02 Jun 09:04:00 MAX  Fay Wong off-line. Calls=4, Len=4, Today=4",
                 "! 02 Jun 10:03:00 MAX  Input timeout, disconnecting",
                 "+ 02 Jun 10:04:00 MAX  Ann Lee off-line. Calls=42, Len=4, Today=4"}));
  RunHangstat(BaseConfig());
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].cfg, PosterConfig("Gus Hill", "Carrier Drops"));
  EXPECT_EQ(posts[0].contents.find("6 carrier drops (6 in all)") != std::string::npos, true);
  EXPECT_EQ(posts[1].cfg, PosterConfig("FAY WONG", "Input Timeouts"));
  EXPECT_EQ(posts[1].contents, dos_lines({"You let the board time out 3 times."}));
}

TEST_F(ReportsRun, MissingTemplateSendsNothingAndKeepsTheUserEligible) {
  expectExit_ = 2;  // a warning left undone
  const auto result = RunHangstat(Replace(BaseConfig(), "LZCONTENT", "LZCONTENT GONE.TXT"));
  EXPECT_NE(result.out.find(" template GONE.TXT (looked up as GONE.TXT) cannot be opened; its "
                            "warnings stay due.\n"),
            std::string::npos)
      << result.out;
  std::vector<std::string> subjects;
  for (const Post& post : Posts()) {
    // The 22 characters are "SUBJECT " (8), "Carrier Drops" (13) and the carriage return. "Input
    // Timeouts" is one character longer, so its cut falls just before the carriage return; that is
    // why only one of the expected strings ends in \r.
    if (post.cfg.find("TO [Bob]\r\n") != std::string::npos)
      subjects.push_back(post.cfg.substr(post.cfg.find("SUBJECT ")).substr(0, 22));
  }
  EXPECT_EQ(subjects,
            (std::vector<std::string>{"SUBJECT Carrier Drops\r", "SUBJECT Input Timeouts"}));
  // The leech mark stays 0 against a count of 1, and the total is 2 instead of 3, so the next run
  // will try that warning again.
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"[Bob]\",3,2,1,3,2,0,2\r\n"),
            std::string::npos);
}

TEST_F(ReportsRun, NoAddressMeansNoWarningAtAll) {
  // The empty replacement removes ADDRESS altogether. The run must still end with status 0, so
  // having no address counts as a choice not to warn and not as warnings left undone.
  RunHangstat(Replace(BaseConfig(), "ADDRESS", ""));
  EXPECT_FALSE(Exists("posted"));
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"[Bob]\",3,2,1,0,0,0,0\r\n"),
            std::string::npos);
}

TEST_F(ReportsRun, WithoutItsReportNoWarningIsSentButTheTallyIsSaved) {
  expectExit_ = 2;
  const auto result = RunHangstat(Replace(BaseConfig(), "REPORT PATH", "REPORT PATH NOWHERE"));
  EXPECT_NE(result.out.find(" REPORT PATH folder NOWHERE\\ (looked up as " +
                            testsupport::shown_path("NOWHERE/") +
                            ") does not exist; SYSOP.RPT was not written, and so no warning was "
                            "posted.\n"),
            std::string::npos)
      << result.out;
  // The missing folder must not be created. The public bulletin, which goes to another folder, is
  // still written in full, but the screen summary is left out along with the report.
  EXPECT_FALSE(Exists("NOWHERE"));
  EXPECT_FALSE(Exists("posted"));
  EXPECT_EQ(result.out.find("# Of Drops To Date"), std::string::npos);
  EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), Expected("HANGSTAT.MEC"));
  // The new count of 5 is saved while the mark stays 3 and the total 1, so Gus Hill remains due
  // for a warning.
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"Gus Hill\",5,0,0,3,0,0,1\r\n"),
            std::string::npos);
}

TEST_F(ReportsRun, NamesCannotSteerThePoster) {
  // A name with control bytes would be written with blanks and warn another
  // user; an overlong one would spill into keyword lines of its own.
  const std::string ctrl = "Ann\x01Lee";
  const std::string crlf = "Eve\tX\r\nDIR C:\\EVIL";
  // This name is 507 + 11 = 518 characters long. The poster gets its first 36, and HANGSTAT.DAT
  // keeps all of them.
  const std::string longName = std::string(507, 'x') + "FROM Forged";
  testsupport::write_file(
      board_.file("HANGSTAT.DAT"),
      dos_lines({"\"" + ctrl + "\",3,0,0,0,0,0,0", "\"" + crlf + "\",3,0,0,0,0,0,0",
                 "\"" + longName + "\",3,0,0,0,0,0,0"}));
  // One call so that the run has something to report.
  testsupport::write_file(board_.file("MAX.LOG"),
                          dos_lines({"  02 Jun 08:00:00 MAX  Begin, v3.00 (task=1)",
                                     "+ 02 Jun 08:04:00 MAX  Dave Jones off-line. Calls=1",
                                     "! 02 Jun 08:05:00 MAX  Caller dropped carrier",
                                     "+ 02 Jun 08:06:00 MAX  Dave Jones off-line. Calls=2"}));
  expectExit_ = 2;  // the names not warned
  const auto result = RunHangstat(BaseConfig());
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // Comparing the whole configuration also proves that no second FROM line got in. Dave Jones has
  // a single drop, below the threshold of 3, so this is the only post.
  EXPECT_EQ(posts[0].cfg, PosterConfig(std::string(36, 'x'), "Carrier Drops"));
  EXPECT_NE(result.out.find(" Not warned: the name \"Ann?Lee\" holds control bytes.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" Not warned: the name \"Eve?X??DIR C:\\EVIL\" holds control bytes.\n"),
            std::string::npos)
      << result.out;
  // The two refused names keep their marks and totals at 0 and so stay due, while the long name,
  // whose warning was posted, is marked 3 with a total of 1.
  const std::string dat = read_file(board_.file("HANGSTAT.DAT"));
  EXPECT_NE(dat.find("\"" + ctrl + "\",3,0,0,0,0,0,0\r\n"), std::string::npos);
  EXPECT_NE(dat.find("\"" + crlf + "\",3,0,0,0,0,0,0\r\n"), std::string::npos);
  EXPECT_NE(dat.find("\"" + longName + "\",3,0,0,3,0,0,1\r\n"), std::string::npos);
}

// The part II row of a user, as the report shows it.
std::string PartTwoRow(const std::string& report, const std::string& shownName) {
  // The search starts at PART II because a name may also stand in an earlier part. The frame
  // character before the name and the blank after it keep a name from matching inside a longer
  // one. If the heading or the name is missing, the result is empty.
  const auto at = report.find("\xB3" + shownName + " ", report.find("PART II"));
  if (at == std::string::npos) return {};
  return report.substr(at, report.find("\r\n", at) - at);
}

TEST_F(ReportsRun, AFailedPostStaysDueAndTheReportShowsWhatWasPosted) {
  expectExit_ = 2;
  const auto result = RunHangstat(BaseConfig(), {{"POSTER_FAIL", "Input"}});
  EXPECT_EQ(Posts().size(), 6u);  // every warning was tried
  const std::string why = " quiller said: ERROR: cannot open area - MAIL\\NETMAIL\n";
  EXPECT_NE(result.out.find(" Not posted: FAY WONG (Input Timeouts), quiller status 1; it stays "
                            "due." +
                            why),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" Not posted: [Bob] (Input Timeouts), quiller status 1; it stays due." +
                            why),
            std::string::npos)
      << result.out;
  // Only the posted kinds are marked; the report's warning column agrees,
  // rewritten in its field, and the rest of the report is as ever.
  const std::string dat = read_file(board_.file("HANGSTAT.DAT"));
  EXPECT_NE(dat.find("\"FAY WONG\",3,2,0,3,0,0,1\r\n"), std::string::npos) << dat;
  EXPECT_NE(dat.find("\"[Bob]\",3,2,1,3,0,1,2\r\n"), std::string::npos) << dat;
  EXPECT_NE(dat.find("\"Gus Hill\",5,0,0,5,0,0,2\r\n"), std::string::npos) << dat;
  std::string expected = Expected("SYSOP.RPT");
  const std::string fay = PartTwoRow(expected, "FAY WONG"), bob = PartTwoRow(expected, "(Bob)");
  ASSERT_FALSE(fay.empty() || bob.empty());
  std::string fay1 = fay, bob2 = bob;
  fay1.replace(fay1.size() - 9, 8, " 1      ");
  bob2.replace(bob2.size() - 9, 8, " 2      ");
  expected.replace(expected.find(fay), fay.size(), fay1);
  expected.replace(expected.find(bob), bob.size(), bob2);
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), expected);
}

// The poster's output comes back through a pipe: a failed post ends its line
// with the poster's own ERROR line, however much it printed before it (read
// to the end, so the poster never waits on a full pipe), and the output of
// the posts that succeeded, its banner included, is shown nowhere.
TEST_F(ReportsRun, AFailedPostSaysThePostersReasonAndASucceedingOneSaysNothing) {
  expectExit_ = 2;
  for (const char* flood : {"0", "1000000"}) {
    FreshBoard();
    const auto result =
        RunHangstat(BaseConfig(), {{"POSTER_FAIL", "Input"}, {"POSTER_FLOOD", flood}});
    EXPECT_EQ(Posts().size(), 6u) << flood;
    EXPECT_NE(result.out.find("\n Not posted: FAY WONG (Input Timeouts), quiller status 1; it "
                              "stays due. quiller said: ERROR: cannot open area - "
                              "MAIL\\NETMAIL\n"),
              std::string::npos)
        << flood << ": " << result.out.substr(0, 4000);
    EXPECT_EQ(result.out.find("Stand-in poster"), std::string::npos) << flood;
    EXPECT_EQ(result.out.find("WARNING: a line of the flood"), std::string::npos) << flood;
    EXPECT_EQ(result.out.find('\a'), std::string::npos) << flood;
  }
  // Without POSTER_FAIL every post succeeds: nothing of the poster is shown.
  FreshBoard();
  expectExit_ = 0;
  const auto posted = RunHangstat(BaseConfig());
  EXPECT_EQ(Posts().size(), 6u);
  EXPECT_EQ(posted.out.find("Stand-in poster"), std::string::npos) << posted.out;
  EXPECT_EQ(posted.out.find("posted one message"), std::string::npos) << posted.out;
}

TEST_F(ReportsRun, WithoutAPosterOrAnAreaNothingIsPostedAndEveryWarningStaysDue) {
  // A copy of the program where no poster lies beside it, and no PATH.
  testsupport::TempDir elsewhere;
  const std::string lone = elsewhere.file(testsupport::executable_name("hangstat"));
  fs::copy_file(testsupport::program("hangstat"), lone);
  const std::map<std::string, std::string> noPath = {{"PATH", "/nonexistent"}};
  // Every place it looked in, as this host writes it.
  const std::string board = fs::canonical(board_.path()).string();
  const std::string looked = " No warning posted: quiller was not found in " + board +
                             ", beside HangStat in " + fs::canonical(elsewhere.path()).string() +
                             ", or on PATH (/nonexistent)";
  const std::string stays = "; every warning stays due.\n";
  const std::string notFound = looked + stays;
  const std::string passedOver = looked + "; " + (fs::path(board) / kPoster).string() +
                                 " is passed over: it must belong to this user or root and be "
                                 "writable by no one else" +
                                 stays;
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::map<std::string, std::string> env;
    std::string program;
    std::string line;
  } cases[] = {
      {"no poster anywhere", [&] { fs::remove(board_.file(kPoster)); }, noPath, lone, notFound},
#ifndef _WIN32  // owners and write bits for group and others are POSIX's
      {"a poster others may change",
       [&] {
         fs::permissions(board_.file(kPoster),
                         fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
       },
       noPath, lone, passedOver},
      // Giving a file away takes root; other users run the other cases.
      {"a poster of another user",
       [&] {
         if (::geteuid() == 0)
           ASSERT_EQ(::chown(board_.file(kPoster).c_str(), 65534, 65534), 0);
         else
           fs::remove(board_.file(kPoster));
       },
       noPath, lone, ::geteuid() == 0 ? passedOver : notFound},
#endif
      {"no index file",
       [&] { fs::remove(board_.file("MAIL/NETMAIL.sqi")); },
       {},
       testsupport::program("hangstat"),
       " No warning posted: MSGPATH MAIL\\NETMAIL (looked up as " +
           testsupport::shown_path("MAIL/NETMAIL.sqd") +
           " and .sqi) names no message area; every warning stays due.\n"},
      {"a *.MSG folder",
       [&] {
         fs::remove(board_.file("MAIL/NETMAIL.sqd"));
         fs::remove(board_.file("MAIL/NETMAIL.sqi"));
         fs::create_directory(board_.file("MAIL/NETMAIL"));
       },
       {},
       testsupport::program("hangstat"),
       " No warning posted: MSGPATH MAIL\\NETMAIL (looked up as " +
           testsupport::shown_path("MAIL/NETMAIL") +
           ") is a folder, a *.MSG area: warnings are posted into a Squish base only, named "
           "without its .sqd or .sqi; every warning stays due.\n"},
  };
  expectExit_ = 2;
  for (const auto& c : cases) {
    FreshBoard();
    c.arrange();
    const auto result = RunHangstat(BaseConfig(), c.env, c.program);
    EXPECT_FALSE(Exists("posted")) << c.what;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << c.what << ": " << result.out;
    const std::string dat = read_file(board_.file("HANGSTAT.DAT"));
    EXPECT_NE(dat.find("\"Gus Hill\",5,0,0,3,0,0,1\r\n"), std::string::npos) << c.what << dat;
    EXPECT_NE(dat.find("\"[Bob]\",3,2,1,0,0,0,0\r\n"), std::string::npos) << c.what << dat;
    const std::string report = read_file(board_.file("RPT/SYSOP.RPT"));
    EXPECT_EQ(PartTwoRow(report, "(Bob)").substr(70, 8), " 0      ") << c.what;
  }
}

TEST_F(ReportsRun, AnEmptyTemplateIsNotPosted) {
  // Blank lines and spaces alone count as an empty template. CDCONTENT names this file, so only
  // the carrier drop warnings are held back.
  testsupport::write_file(board_.file("CD.TXT"), "\r\n  \r\n");
  expectExit_ = 2;
  const auto result = RunHangstat(BaseConfig());
  for (const Post& post : Posts()) EXPECT_EQ(post.cfg.find("Carrier Drops"), std::string::npos);
  EXPECT_NE(result.out.find(" Not posted: template CD.TXT is empty; Gus Hill (Carrier Drops) stays "
                            "due.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"Gus Hill\",5,0,0,3,0,0,1\r\n"),
            std::string::npos);
}

// The poster runs where the sysop runs it by hand, in the board directory,
// and its two files are gone once it has run.
TEST_F(ReportsRun, ThePosterRunsInTheBoardDirectoryAndItsFilesGoAfterIt) {
  RunHangstat(BaseConfig());
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 6u);
  for (const Post& post : posts) {
    EXPECT_EQ(post.args, "-xQuiller.cfg\n");
    EXPECT_EQ(fs::path(post.dir.substr(0, post.dir.size() - 1)), fs::canonical(board_.path()));
  }
  std::vector<std::string> names = testsupport::list_dir(board_.path());
  EXPECT_EQ(names, (std::vector<std::string>{"CD.TXT", "HANGSTAT.CFG", "HANGSTAT.DAT",
                                             "HANGSTAT.JNL", "HANGSTAT.LCK", "HDR.BBS", "LZ.TXT",
                                             "MAIL", "MAX.LOG", "MISC", "RPT", "TO.TXT", "posted",
                                             kPoster}));
  // The journal of the warnings stays, naming nothing.
  EXPECT_EQ(read_file(board_.file("HANGSTAT.JNL")), "");
}

#ifndef _WIN32
// A run as root makes the poster's files for the board's owner, so that the
// board's own runs can still remove them after a kill.
TEST_F(ReportsRun, ARootRunGivesThePostersFilesTheBoardsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away takes root";
  // The table's owner is the board's; the directory's counts only without a table.
  ASSERT_EQ(::chown(board_.path().c_str(), 65532, 65531), 0);
  ASSERT_EQ(::chown(board_.file("HANGSTAT.DAT").c_str(), 65534, 65533), 0);
  RunHangstat(BaseConfig());
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 6u);
  for (int n = 1; n <= 6; ++n)
    EXPECT_EQ(read_file(board_.file("posted/" + std::to_string(n) + "/owners")),
              "65534:65533 65534:65533\n")
        << n;
}
#endif

// Something that this run did not make, under one of the poster's two names
// or under one of them in another letter case (which the poster would read
// instead): one line names it, it is left as it is, and no warning goes
// out. What a stopped run of this user left is removed and the posts go on.
TEST_F(ReportsRun, WhatStandsUnderThePostersNamesIsLeftAndStopsTheWarnings) {
  testsupport::TempDir outside;
  const std::string victim = outside.file("victim");
  const std::string tail =
      " stands in the board directory where the poster's file goes, and is left as it is; "
      "every warning left stays due.\n";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string line;  // empty: the posts go out
  } cases[] = {
      {"the sysop's own configuration in capitals",
       [&] { testsupport::write_file(board_.file("QUILLER.CFG"), "; the sysop's own\r\n"); },
       " No further warning posted: QUILLER.CFG (quiller.cfg in another letter case)" + tail},
      {"a contents file in small letters",
       [&] { testsupport::write_file(board_.file("msgtmp$$.$"), "a note\r\n"); },
       " No further warning posted: msgtmp$$.$ (MSGTMP$$.$ in another letter case)" + tail},
      {"a directory", [&] { fs::create_directory(board_.file("quiller.cfg")); },
       " No further warning posted: quiller.cfg (not a regular file)" + tail},
#ifndef _WIN32  // links and owners are POSIX's here
      {"a planted link for the configuration",
       [&] { fs::create_symlink(victim, board_.file("quiller.cfg")); },
       " No further warning posted: quiller.cfg (a symbolic link)" + tail},
      {"a planted link for the contents, to nothing yet",
       [&] { fs::create_symlink(outside.file("new"), board_.file("MSGTMP$$.$")); },
       " No further warning posted: MSGTMP$$.$ (a symbolic link)" + tail},
      {"a file of another user",
       [&] {
         testsupport::write_file(board_.file("quiller.cfg"), "TO x\r\n");
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(board_.file("quiller.cfg").c_str(), 65534, 0), 0);
         }
       },
       ::geteuid() == 0 ? " No further warning posted: quiller.cfg (a file of user 65534)" + tail
                        : std::string()},
#endif
      {"what a stopped run left",
       [&] {
         testsupport::write_file(board_.file("quiller.cfg"), "TO x\r\n");
         testsupport::write_file(board_.file("MSGTMP$$.$"), "half\r\n");
       },
       ""},
  };
  for (const auto& c : cases) {
    FreshBoard();
    testsupport::write_file(victim, "not to be touched\r\n");
    fs::remove(outside.file("new"));
    c.arrange();
    std::vector<std::string> before = testsupport::list_dir(board_.path());
    std::map<std::string, std::string> bytes;
    for (const std::string& name : before)
      if (fs::is_regular_file(fs::symlink_status(board_.file(name))))
        bytes[name] = read_file(board_.file(name));
    expectExit_ = c.line.empty() ? 0 : 2;
    const auto result = RunHangstat(BaseConfig());
    EXPECT_EQ(read_file(victim), "not to be touched\r\n") << c.what;
    EXPECT_FALSE(fs::exists(outside.file("new"))) << c.what;
    if (c.line.empty()) {
      EXPECT_EQ(Posts().size(), 6u) << c.what;
      EXPECT_FALSE(Exists("quiller.cfg")) << c.what;
      EXPECT_FALSE(Exists("MSGTMP$$.$")) << c.what;
      continue;
    }
    EXPECT_NE(result.out.find(c.line), std::string::npos) << c.what << ": " << result.out;
    EXPECT_FALSE(Exists("posted")) << c.what;
    // Every name that stood there stands as it was.
    for (const auto& [name, old] : bytes) {
      if (name == "HANGSTAT.DAT" || name == "HANGSTAT.LCK") continue;
      EXPECT_EQ(read_file(board_.file(name)), old) << c.what << ": " << name;
    }
    for (const std::string& name : before)
      EXPECT_TRUE(fs::exists(fs::symlink_status(board_.file(name)))) << c.what << ": " << name;
    const std::string dat = read_file(board_.file("HANGSTAT.DAT"));
    EXPECT_NE(dat.find("\"Gus Hill\",5,0,0,3,0,0,1\r\n"), std::string::npos) << c.what << dat;
    EXPECT_EQ(PartTwoRow(read_file(board_.file("RPT/SYSOP.RPT")), "(Bob)").substr(70, 8),
              " 0      ")
        << c.what;
  }
}

// A second run started while the first is inside the poster is refused
// before it touches anything, so the poster's files are never another
// run's.
TEST_F(ReportsRun, ARunStartedWhileOneIsPostingLeavesItsFilesAlone) {
  RunHangstat(BaseConfig(), {{"POSTER_RUN_DURING", testsupport::program("hangstat")}});
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 6u);
  EXPECT_EQ(read_file(board_.file("posted/1/during")), "3\n");
  EXPECT_EQ(read_file(board_.file("posted/1/files_kept")), "yes\n");
  EXPECT_NE(read_file(board_.file("posted/during.out"))
                .find(" Another run of HangStat is under way on this board: this run ends."),
            std::string::npos);
  EXPECT_EQ(posts[0].cfg, PosterConfig("Gus Hill", "Carrier Drops"));
}

TEST_F(ReportsRun, WhatKilledRunsLeftIsRemovedAndNothingElse) {
  testsupport::TempDir outside;
  testsupport::write_file(outside.file("keep"), "keep\r\n");
  fs::create_directory(board_.file(".hangstat-post-999-1"));
  testsupport::write_file(board_.file(".hangstat-post-999-1/quiller.cfg"), "TO x\r\n");
  testsupport::write_file(board_.file("RPT/.hangstat-new-999-1-SYSOP.RPT"), "half a report");
  testsupport::write_file(board_.file("MISC/.hangstat-new-999-1-HANGSTAT.MEC"), "half");
#ifndef _WIN32  // a link of that name, followed, would take the folder it names
  fs::create_directory_symlink(outside.path(), board_.file(".hangstat-post-999-2"));
  const std::vector<std::string> kept{".hangstat-post-999-2"};
#else
  const std::vector<std::string> kept;
#endif
  // The poster's two files as a run killed while posting leaves them, and
  // the sysop's own of another letter case; no warning is due, so only the
  // clean-up at the start can remove them.
  testsupport::write_file(board_.file("quiller.cfg"), "TO x\r\n");
  testsupport::write_file(board_.file("MSGTMP$$.$"), "half\r\n");
  testsupport::write_file(board_.file("Quiller.CFG"), "; the sysop's own\r\n");
  RunHangstat(Replace(BaseConfig(), "ADDRESS", ""));
  std::vector<std::string> left;
  for (const char* folder : {"", "RPT/", "MISC/"}) {
    for (const auto& name : testsupport::list_dir(board_.file(folder)))
      if (name.rfind(".hangstat-", 0) == 0) left.push_back(folder + name);
  }
  EXPECT_EQ(left, kept);
  EXPECT_EQ(read_file(outside.file("keep")), "keep\r\n");
  EXPECT_FALSE(Exists("MSGTMP$$.$"));
#ifndef _WIN32  // there the sysop's file and the poster's are one name
  EXPECT_FALSE(Exists("quiller.cfg"));
  EXPECT_EQ(read_file(board_.file("Quiller.CFG")), "; the sysop's own\r\n");
#endif
}

TEST_F(ReportsRun, AReportThatCannotBeWrittenWholeStopsTheRunBeforeAnyWarning) {
  // The first write is the bulletin's, the second the report's; a bulletin
  // written whole is in place, one that was not is as it was.
  const std::string old = "last night's bulletin\r\n";
  const struct {
    const char* plan;
    std::string bulletin;
  } cases[] = {{"write:1:ENOSPC", old},
               {"write:1:short", old},
               {"write:2:ENOSPC", Expected("HANGSTAT.MEC")},
               {"write:2:short", Expected("HANGSTAT.MEC")}};
  expectExit_ = 1;
  for (const auto& [plan, bulletin] : cases) {
    FreshBoard();
    testsupport::write_file(board_.file("RPT/SYSOP.RPT"), "last night's report\r\n");
    testsupport::write_file(board_.file("MISC/HANGSTAT.MEC"), "last night's bulletin\r\n");
    // The tally is read before the run so that it can be shown to be unchanged. Since neither
    // counts nor marks are saved, a later run can start again from the same state.
    const std::string dat = read_file(board_.file("HANGSTAT.DAT"));
    // PLATFORM_FAULTS is given to the test build of hangstat and not to the program the other
    // tests run.
    const auto result = RunHangstat(BaseConfig(), {{"PLATFORM_FAULTS", plan}},
                                    testsupport::test_program("hangstat"));
    EXPECT_NE(result.out.find("Error:  61 "), std::string::npos) << plan << result.out;
    EXPECT_FALSE(Exists("posted")) << plan;
    EXPECT_EQ(read_file(board_.file("RPT/SYSOP.RPT")), "last night's report\r\n") << plan;
    EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), bulletin) << plan;
    EXPECT_EQ(read_file(board_.file("HANGSTAT.DAT")), dat) << plan;
    // Each folder must hold nothing but its finished file, so a failed write may not leave its
    // temporary file behind.
    EXPECT_EQ(testsupport::list_dir(board_.file("RPT")), std::vector<std::string>{"SYSOP.RPT"});
    EXPECT_EQ(testsupport::list_dir(board_.file("MISC")), std::vector<std::string>{"HANGSTAT.MEC"});
  }
}

TEST_F(ReportsRun, AReportKeptAsALinkIsWrittenWhereTheLinkPoints) {
#ifdef _WIN32
  // The skip returns from the test at run time; the lines below are still compiled on Windows and
  // must stay valid there.
  GTEST_SKIP() << "symbolic links to files are a POSIX board's";
#endif
  testsupport::TempDir web;
  testsupport::write_file(web.file("report.txt"), "last night's report\r\n");
  fs::create_symlink(web.file("report.txt"), board_.file("RPT/SYSOP.RPT"));
  RunHangstat(BaseConfig());
  // Replacing the report by renaming a new file over this path would destroy the link, so it is
  // checked that the link remains and that the text read through it is the new report.
  EXPECT_TRUE(fs::is_symlink(board_.file("RPT/SYSOP.RPT")));
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
  // The folder the link points to must not keep a temporary file either.
  EXPECT_EQ(testsupport::list_dir(web.path()), std::vector<std::string>{"report.txt"});
}

// A folder the BBS owns, where the run may write the old report but make no
// new file (refused here by the fault plans, root ignoring permission bits):
// the report is written in place, the warnings go out, nothing is left undone.
TEST_F(ReportsRun, AFolderThatTakesNoNewFileStillGetsItsReport) {
  testsupport::TempDir scratch;
  RunHangstat(BaseConfig(), {{"PLATFORM_FAULT_COUNTS", scratch.file("counts")}},
              testsupport::test_program("hangstat"));
  const std::string counts = read_file(scratch.file("counts"));
  const auto at = counts.find("open ");
  ASSERT_NE(at, std::string::npos) << counts;
  const int opens = std::stoi(counts.substr(at + 5));
  expectExit_ = -1;
  std::map<std::string, int> inPlace;
  std::string reportsPlan;
  for (int n = 1; n <= opens; ++n) {
    const std::string plan = "open:" + std::to_string(n) + ":EACCES";
    FreshBoard();
    testsupport::write_file(board_.file("RPT/SYSOP.RPT"), "last night's report\r\n");
    testsupport::write_file(board_.file("MISC/HANGSTAT.MEC"), "last night's bulletin\r\n");
    const auto result = RunHangstat(BaseConfig(), {{"PLATFORM_FAULTS", plan}},
                                    testsupport::test_program("hangstat"));
    for (const char* name : {"SYSOP.RPT", "HANGSTAT.MEC"}) {
      if (result.out.find(std::string(" ") + name +
                          " was written in place: its folder takes no new file.\n") ==
          std::string::npos)
        continue;
      SCOPED_TRACE(plan);
      ++inPlace[name];
      if (name == std::string("SYSOP.RPT")) reportsPlan = plan;
      EXPECT_EQ(result.exit_code, 0) << result.out;
      EXPECT_EQ(Posts().size(), 6u);
      EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), Expected("HANGSTAT.MEC"));
      EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
      EXPECT_EQ(testsupport::list_dir(board_.file("RPT")), std::vector<std::string>{"SYSOP.RPT"});
      EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"Gus Hill\",5,0,0,5,0,0,2\r\n"),
                std::string::npos);
    }
  }
  // The one open that makes each file's temporary name.
  EXPECT_EQ(inPlace, (std::map<std::string, int>{{"HANGSTAT.MEC", 1}, {"SYSOP.RPT", 1}}));

  // A report with another name is not written through it: what that name
  // leads to stays as it was, and the run says which file it could not write.
  ASSERT_FALSE(reportsPlan.empty());
  FreshBoard();
  testsupport::write_file(board_.file("RPT/SYSOP.RPT"), "last night's report\r\n");
  fs::create_hard_link(board_.file("RPT/SYSOP.RPT"), board_.file("SHARED.RPT"));
  expectExit_ = 2;
  const auto refused = RunHangstat(BaseConfig(), {{"PLATFORM_FAULTS", reportsPlan}},
                                   testsupport::test_program("hangstat"));
  EXPECT_NE(refused.out.find(" REPORT PATH file RPT\\SYSOP.RPT (looked up as " +
                             testsupport::shown_path("RPT/SYSOP.RPT") +
                             ") cannot be written; SYSOP.RPT was not written, and so no warning "
                             "was posted.\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(read_file(board_.file("SHARED.RPT")), "last night's report\r\n");
  EXPECT_FALSE(Exists("posted"));
}

#ifndef _WIN32
// Owners and permission bits are POSIX's; these runs need root to set them.
const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

struct Owned {
  unsigned mode;
  uid_t user;
  gid_t group;
  bool operator==(const Owned&) const = default;
};
Owned OwnedOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777u, st.st_uid, st.st_gid};
}
void Own(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

TEST_F(ReportsRun, AsRootReportsKeepTheirOwnerAndWhatItMakesIsTheBoards) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  testsupport::write_file(board_.file("MISC/HANGSTAT.MEC"), "last night's bulletin\r\n");
  Own(board_.file("MISC/HANGSTAT.MEC"), kNobody, kNogroup);
  fs::permissions(board_.file("MISC/HANGSTAT.MEC"), fs::perms(0640));
  Own(board_.file("HANGSTAT.DAT"), kNobody, 100);
  RunHangstat(BaseConfig());
  EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), Expected("HANGSTAT.MEC"));
  EXPECT_EQ(OwnedOf(board_.file("MISC/HANGSTAT.MEC")), (Owned{0640, kNobody, kNogroup}));
  // New to the board: the report and the lock file take HANGSTAT.DAT's owner.
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
  EXPECT_EQ(OwnedOf(board_.file("RPT/SYSOP.RPT")).user, kNobody);
  EXPECT_EQ(OwnedOf(board_.file("RPT/SYSOP.RPT")).group, 100u);
  EXPECT_EQ(OwnedOf(board_.file("HANGSTAT.LCK")).user, kNobody);
  EXPECT_EQ(OwnedOf(board_.file("HANGSTAT.DAT")).user, kNobody);
}

// A first run as root, before the board has a table: what it makes takes
// the board directory's owner, the table and its journal included.
TEST_F(ReportsRun, AsRootAFirstRunsTableIsTheBoardDirectorysOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  fs::remove(board_.file("HANGSTAT.DAT"));
  Own(board_.path(), kNobody, kNogroup);
  RunHangstat(BaseConfig());
  for (const char* made : {"HANGSTAT.DAT", "HANGSTAT.LCK", "RPT/SYSOP.RPT"})
    EXPECT_EQ(OwnedOf(board_.file(made)).user, kNobody) << made;
  EXPECT_EQ(OwnedOf(board_.file("HANGSTAT.DAT")).group, kNogroup);
}

// The board's own user, as cron runs it: the report folder belongs to the
// BBS (he may write the report there but make no file), and the bulletin
// belongs to another user whose file he may write.
TEST_F(ReportsRun, AsTheBoardsUserReportsHeCannotReplaceAreWrittenInPlace) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  testsupport::write_file(board_.file("RPT/SYSOP.RPT"), "last night's report\r\n");
  testsupport::write_file(board_.file("MISC/HANGSTAT.MEC"), "last night's bulletin\r\n");
  for (const auto& entry : fs::recursive_directory_iterator(board_.path()))
    Own(entry.path().string(), kNobody, kNogroup);
  Own(board_.path(), kNobody, kNogroup);
  Own(board_.file("RPT"), 0, 0);
  fs::permissions(board_.file("RPT/SYSOP.RPT"), fs::perms(0644));
  Own(board_.file("MISC/HANGSTAT.MEC"), 0, 0);
  fs::permissions(board_.file("MISC/HANGSTAT.MEC"), fs::perms(0666));

  testsupport::write_file(board_.file("HANGSTAT.CFG"), dos_lines(BaseConfig()));
  Own(board_.file("HANGSTAT.CFG"), kNobody, kNogroup);
  before_ = hangstat::ReportDate(platform::local_now());
  const auto result = testsupport::run(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", testsupport::program("hangstat")},
      board_.path());
  after_ = hangstat::ReportDate(platform::local_now());
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("\n SYSOP.RPT was written in place: its folder takes no new file.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n HANGSTAT.MEC was written in place: a new file could not keep "
                            "its owner and group.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Posts().size(), 6u);
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
  EXPECT_EQ(OwnedOf(board_.file("RPT/SYSOP.RPT")), (Owned{0644, kNobody, kNogroup}));
  EXPECT_EQ(read_file(board_.file("MISC/HANGSTAT.MEC")), Expected("HANGSTAT.MEC"));
  EXPECT_EQ(OwnedOf(board_.file("MISC/HANGSTAT.MEC")), (Owned{0666, 0, 0}));
  EXPECT_EQ(testsupport::list_dir(board_.file("RPT")), std::vector<std::string>{"SYSOP.RPT"});
  EXPECT_EQ(testsupport::list_dir(board_.file("MISC")), std::vector<std::string>{"HANGSTAT.MEC"});
}
#endif  // _WIN32

TEST_F(ReportsRun, TheRealPosterPostsIntoTheBoardsBaseNamedAsMsgpathNamesIt) {
  fs::remove(board_.file(kPoster));
  fs::remove(board_.file("MAIL/NETMAIL.sqd"));
  fs::remove(board_.file("MAIL/NETMAIL.sqi"));
  auto made =
      testsupport::run(testsupport::program("areatool"), {"create", "MAIL/NETMAIL"}, board_.path());
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  // The poster beside the program, with nothing of it on PATH.
  const auto result = RunHangstat(BaseConfig(), {{"PATH", "/nonexistent"}});
  EXPECT_EQ(result.out.find("Not posted"), std::string::npos) << result.out;
  auto listed = testsupport::run(testsupport::program("areatool"),
                                 {"list", "--squish", "MAIL/NETMAIL"}, board_.path());
  EXPECT_NE(listed.out.find("Gus Hill"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("LEECH-Z Modem Use"), std::string::npos) << listed.out;
  // The base keeps the path it was opened by: MSGPATH's, which names it
  // from the board directory.
  const std::string sqd = read_file(board_.file("MAIL/NETMAIL.sqd"));
  ASSERT_GT(sqd.size(), 104u);
  EXPECT_EQ(std::string(sqd.c_str() + 24), "MAIL\\NETMAIL");
  EXPECT_EQ(ReportWithoutDate("RPT/SYSOP.RPT"), Expected("SYSOP.RPT"));
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"[Bob]\",3,2,1,3,2,1,3\r\n"),
            std::string::npos);
}

// ---- a run asked to stop ---------------------------------------------------
//
// SIGTERM, SIGHUP or SIGINT in the middle of a run with warnings: the run
// goes on to its next safe step (the warning being posted is finished and
// recorded, no other one is posted, the counts are saved and the deletions
// are left to the next run's journal) and then ends by the same signal.
// Whatever step it came at, the runs after it post every warning exactly
// once and end with the table a run left alone gives.

#ifndef _WIN32

// The table the board ends with once every warning has gone out.
const std::string kWarnedTable = dos_lines(
    {"\"JOHN SYSOP\",6,0,0,0,0,0,0", "\"Gus Hill\",5,0,0,5,0,0,2", "\"FAY WONG\",3,2,0,3,2,0,2",
     "\"[Bob]\",3,2,1,3,2,1,3", "\"Ann Lee\",3,0,0,3,0,0,1", "\"Dave Jones\",2,0,0,0,0,0,0",
     "\"Hal New\",1,0,0,0,0,0,0", "\"Ivy Tie\",1,0,0,0,0,0,0", "\"Lea Ch\",0,0,2,0,0,2,1",
     "\"Zed Old\",0,2,0,0,2,0,1"});

// A later day's log: one more drop of a user far from any threshold.
const std::string kNextDay = dos_lines({"! 02 Jun 08:03:00 MAX  Caller dropped carrier",
                                        "+ 02 Jun 08:04:00 MAX  Dave Jones off-line. Calls=2"});

class StoppedRun : public ReportsRun {
 protected:
  // "TO <name> / SUBJECT <subject>" of each post so far.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const Post& post : Posts()) {
      auto field = [&](const std::string& key) {
        const auto at = post.cfg.find("\r\n" + key + " ");
        return at == std::string::npos
                   ? std::string("?")
                   : post.cfg.substr(at + 2, post.cfg.find("\r\n", at + 2) - at - 2);
      };
      sent.push_back(field("TO") + " / " + field("SUBJECT"));
    }
    return sent;
  }

  // The first run, with `env` and `program`, is asked to stop; then a plain
  // run, and one more on a later day's log. Checks what the runs after it
  // must leave; gives the first run's result.
  testsupport::RunResult StopThenGoOn(const std::string& what, int sig,
                                      const std::map<std::string, std::string>& env,
                                      const std::string& program) {
    expectExit_ = -1;
    const auto stopped = RunHangstat(BaseConfig(), env, program, {"-KMAX"});
    EXPECT_EQ(stopped.exit_code, 128 + sig) << what << ": " << stopped.out;
    expectExit_ = 0;
    RunHangstat(BaseConfig(), {}, testsupport::program("hangstat"), {"-KMAX"});
    EXPECT_FALSE(Exists("MAX.LOG")) << what;
    testsupport::write_file(board_.file("MAX.LOG"), kNextDay);
    RunHangstat(BaseConfig(), {}, testsupport::program("hangstat"), {"-KMAX"});
    EXPECT_EQ(read_file(board_.file("HANGSTAT.DAT")), kWarnedTable) << what;
    std::vector<std::string> sent = Sent();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "TO Ann Lee / SUBJECT Carrier Drops", "TO FAY WONG / SUBJECT Input Timeouts",
                  "TO Gus Hill / SUBJECT Carrier Drops", "TO [Bob] / SUBJECT Carrier Drops",
                  "TO [Bob] / SUBJECT Input Timeouts", "TO [Bob] / SUBJECT LEECH-Z Modem Use"}))
        << what;
    // The journal stays between runs: emptied, it names nothing.
    std::vector<std::string> names = testsupport::list_dir(board_.path());
    if (read_file(board_.file("HANGSTAT.JNL")).empty()) std::erase(names, "HANGSTAT.JNL");
    EXPECT_EQ(names,
              (std::vector<std::string>{"CD.TXT", "HANGSTAT.CFG", "HANGSTAT.DAT", "HANGSTAT.LCK",
                                        "HDR.BBS", "LZ.TXT", "MAIL", "MISC", "RPT", "TO.TXT",
                                        "posted", kPoster}))
        << what;
    return stopped;
  }
};

// The stand-in poster signals the run from inside post n: that post is
// finished and counted, none after it is made, and the logs stay for the
// next run's journal.
TEST_F(StoppedRun, WhilePostingTheWarningInFlightIsFinishedAndNoOtherIsPosted) {
  const struct {
    int post;
    int sig;
    const char* name;
  } cases[] = {{1, SIGTERM, "SIGTERM"}, {2, SIGTERM, "SIGTERM"}, {3, SIGHUP, "SIGHUP"},
               {4, SIGTERM, "SIGTERM"}, {5, SIGINT, "SIGINT"},   {6, SIGTERM, "SIGTERM"}};
  for (const auto& c : cases) {
    const std::string what = std::string(c.name) + " in post " + std::to_string(c.post);
    FreshBoard();
    const auto stopped = StopThenGoOn(
        what, c.sig, {{"POSTER_SIGNAL", std::to_string(c.post) + ":" + std::to_string(c.sig)}},
        testsupport::program("hangstat"));
    EXPECT_NE(stopped.out.find(" HangStat was asked to stop (" + std::string(c.name) +
                               "): the counts are saved, and the next run deletes the logs they "
                               "came from.\n"),
              std::string::npos)
        << what << ": " << stopped.out;
    EXPECT_EQ(stopped.out.find(" No further warning posted: HangStat was asked to stop (" +
                               std::string(c.name) + "); every warning left stays due.\n") !=
                  std::string::npos,
              c.post < 6)
        << what << ": " << stopped.out;
    // Every post went out once: the first run's in it, the rest in the third.
    for (int n = 1; n <= 6; ++n)
      EXPECT_EQ(read_file(board_.file("posted/" + std::to_string(n) + "/sigpipe")), "default\n")
          << what;
  }
}

// A poster stopped by a signal may have stored its message before it died:
// the warning counts as sent, as a posted one does, and is named as in doubt.
TEST_F(StoppedRun, AWarningWhosePosterWasStoppedCountsAsSent) {
  RunHangstat(BaseConfig());
  const std::string undisturbed = read_file(board_.file("HANGSTAT.DAT"));
  FreshBoard();
  const auto result = RunHangstat(BaseConfig(), {{"POSTER_DIE", "2"}});
  EXPECT_EQ(read_file(board_.file("HANGSTAT.DAT")), undisturbed);
  EXPECT_NE(result.out.find(") may not have been posted: the poster was stopped (quiller status "
                            "143).\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Posts().size(), 6u);
}

// The test build raises SIGTERM at the Nth call of a kind, for every call
// of the kinds that mark the steps of a run: opens, writes, commits, renames
// and removals.
TEST_F(StoppedRun, AtAnyStepTheRunEndsBySignalAndEveryWarningGoesOutOnce) {
  const std::string counts = board_.file("counts");
  RunHangstat(BaseConfig(), {{"PLATFORM_FAULT_COUNTS", counts}},
              testsupport::test_program("hangstat"), {"-KMAX"});
  std::map<std::string, int> calls = testsupport::fault_counts(counts);
  int points = 0, unwritten = 0, saved = 0;
  for (const char* kind : {"open", "write", "sync", "rename", "remove"}) {
    ASSERT_GT(calls[kind], 0) << kind;
    for (int n = 1; n <= calls[kind]; ++n) {
      const std::string plan = std::string(kind) + ":" + std::to_string(n) + ":TERM";
      FreshBoard();
      const auto stopped = StopThenGoOn(plan, SIGTERM, {{"PLATFORM_FAULTS", plan}},
                                        testsupport::test_program("hangstat"));
      ++points;
      if (stopped.out.find("): nothing was written; the next run counts the logs.\n") !=
          std::string::npos)
        ++unwritten;
      if (stopped.out.find("): the counts are saved, and the next run deletes") !=
          std::string::npos)
        ++saved;
    }
  }
  // Both ends were reached: stops before anything was written, and stops
  // that saved the counts and left the deletions to the next run.
  EXPECT_GT(unwritten, 0);
  EXPECT_GT(saved, 0);
  EXPECT_GT(points, 60);
}

// Output piped into a program that stops reading (`| head`): the run does
// not end part way, and the poster still starts with the default SIGPIPE.
TEST_F(StoppedRun, OutputIntoAPipeNobodyReadsDoesNotStopTheRun) {
  testsupport::write_file(board_.file("HANGSTAT.CFG"), dos_lines(BaseConfig()));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::string program = testsupport::program("hangstat");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (::chdir(board_.path().c_str()) != 0) ::_exit(126);
    ::execl(program.c_str(), "hangstat", "-KMAX", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Posts().size(), 6u);
  EXPECT_FALSE(Exists("MAX.LOG"));
  EXPECT_NE(read_file(board_.file("HANGSTAT.DAT")).find("\"[Bob]\",3,2,1,3,2,1,3\r\n"),
            std::string::npos);
  EXPECT_EQ(read_file(board_.file("posted/1/sigpipe")), "default\n");
}

#endif  // _WIN32

}  // namespace
