/*
 * Checks the text-parsing steps that lead from a port number to the processes listening on it.
 * Socket table text gives the inodes of listening sockets, link targets give the inode a process
 * holds, and the two are joined into a list of process ids that can be described to the user. Each
 * step is fed literal strings, so no result depends on the sockets or processes of the machine
 * running the tests. The two sample tables at the top are shared constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/ports_internal.h"

namespace velk::ports {
namespace {

// Port 0x1004 is 4100, 0x1005 is 4101.
const std::string kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1004 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51234 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:1005 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:1004 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 888 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:9C40 0100007F:1004 06 00000000:00000000 03:00000C1E 00000000     0        0 0 3 "
    "0000000000000000\n";

// Both rows listen on the same port with different inodes, so one lookup has to return two
// results. The addresses are 32 hex digits long instead of 8, which moves the port to another
// column than in the IPv4 sample.
const std::string kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1004 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 90001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1004 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 90002 1 0000000000000000 100 0 0 10 0\n";

// A row counts only if its local port matches and its state field is 0A. Port 4100 is the local
// port of rows 0 and 2 in the IPv4 sample, but row 2 has state 01, so only inode 51234 is wanted.
TEST(ParseProcNetListeningInodes, KeepsOnlyListeningSocketsOnThePort) {
  struct Case {
    std::string name;
    std::string text;
    int port;
    std::vector<unsigned long long> want;
  };
  // The inode is the tenth blank-separated field, which is why the short rows carry five filler
  // fields between the state and the inode. Ports are hex in the text and decimal in the table:
  // 0050 is 80, 1f90 is 8080 and 9C40 is 40000. A malformed row is dropped without an error.
  const std::vector<Case> cases = {
      {"IPv4 listener, not the established or time-wait ones", kTcp, 4100, {51234}},
      {"wildcard address", kTcp, 4101, {777}},
      {"port only seen as a remote port", kTcp, 40000, {}},
      {"IPv6 loopback and wildcard", kTcp6, 4100, {90001, 90002}},
      {"header only", kTcp.substr(0, kTcp.find('\n') + 1), 4100, {}},
      {"empty", "", 4100, {}},
      {"last line without line feed", "0: 0100007F:0050 00000000:0000 0A 0 0 0 0 0 42", 80, {42}},
      {"garbage and short lines skipped", "nonsense\n0: 0100007F:0050 0A\n0: 0100007F:zz50 x 0A a b c d e 1\n", 80, {}},
      {"inode that is not a number", "0: 0100007F:0050 00000000:0000 0A 0 0 0 0 0 4x2\n", 80, {}},
      {"lower-case hex port", "0: 0100007F:1f90 00000000:0000 0A 0 0 0 0 0 5\n", 8080, {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProcNetListeningInodes(c.text, c.port), c.want) << c.name;
}

TEST(ParseSocketLinkInode, ReadsOnlySocketLinks) {
  struct Case {
    std::string target;
    std::optional<unsigned long long> want;
  };
  // The whole target has to have the form with digits between the brackets. An empty number, a
  // missing bracket or a hex digit gives no inode rather than a partial one.
  const std::vector<Case> cases = {
      {"socket:[51234]", 51234ULL},           {"socket:[]", std::nullopt}, {"socket:[12", std::nullopt},
      {"pipe:[51234]", std::nullopt},         {"/dev/null", std::nullopt}, {"socket:[1a]", std::nullopt},
      {"anon_inode:[eventfd]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSocketLinkInode(c.target), c.want) << c.target;
}

TEST(ListeningOwnerIDs, SortsNumericallyDropsRepeatsAndNamesUnseenOwners) {
  struct Case {
    std::string name;
    std::vector<unsigned long long> inodes;
    std::vector<SocketOwner> owners;
    std::vector<std::string> want;
  };
  // The wanted ids are text but sorted by value: as text, "100" would come before "9". In the row
  // with inodes 7 and 9, only 7 has an owner, so 9 adds "unknown" after the numeric ids. Owners of
  // inodes that were not asked for are ignored, as process 43 is in the first row.
  const std::vector<Case> cases = {
      {"one holder", {7}, {{42, 7}, {43, 8}}, {"42"}},
      {"numeric, not text order", {7, 8}, {{100, 7}, {9, 8}}, {"9", "100"}},
      {"a process holding both sockets once", {7, 8}, {{5, 7}, {5, 8}, {5, 7}}, {"5"}},
      {"a socket shared after fork", {7}, {{12, 7}, {11, 7}}, {"11", "12"}},
      {"nobody visible holds it", {7}, {}, {"unknown"}},
      {"the unseen owner comes last", {7, 9}, {{3, 7}}, {"3", "unknown"}},
      {"nothing listening", {}, {{3, 7}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listeningOwnerIDs(c.inodes, c.owners), c.want) << c.name;
}

TEST(ParsePIDLines, ReadsLsofTerseOutput) {
  EXPECT_EQ(parsePIDLines("4242\n17\n4242\n"), (std::vector<std::string>{"17", "4242"}));
  // The carriage return is stripped, while the blank line, the text and the zero are each skipped
  // without losing the valid id.
  EXPECT_EQ(parsePIDLines("17\r\n\nnot a pid\n0\n"), (std::vector<std::string>{"17"}));
  EXPECT_EQ(parsePIDLines(""), std::vector<std::string>{});
}

TEST(ParsePID, AcceptsOnlyPositiveDecimalNumbers) {
  EXPECT_EQ(parsePID("4242"), 4242);
  // The last entry does not fit in 64 bits and must be refused, not wrapped or clamped to some
  // other process id. The word "unknown" is what listeningOwnerIDs gives for an unseen owner, so
  // it must never turn into a number.
  for (const char* bad : {"0", "-1", "+1", " 1", "1 ", "12a", "", "unknown", "99999999999999999999"})
    EXPECT_EQ(parsePID(bad), std::nullopt) << bad;
}

TEST(CommandLineFromProc, JoinsArgumentsWithBlanks) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the first NUL. The NUL before 4100 is written with three
  // octal digits because a shorter escape would swallow digits of the port. The final NUL ends the
  // last argument and must not leave a trailing blank.
  EXPECT_EQ(commandLineFromProc("node\0server.js\0--port\0004100\0"s), "node server.js --port 4100");
  EXPECT_EQ(commandLineFromProc("nginx: master process\0"s), "nginx: master process");
  EXPECT_EQ(commandLineFromProc(""), "");
}

TEST(ProcStatState, ReadsTheStateAfterTheCommandName) {
  EXPECT_EQ(procStatState("4242 (node) S 1 4242 4242 0 -1"), 'S');
  // The command name may itself contain a closing parenthesis, so the state follows the last one:
  // stopping at the first would give 'b' instead of 'Z'.
  EXPECT_EQ(procStatState("4242 (a) b) Z 1 4242"), 'Z');
  EXPECT_EQ(procStatState("4242 (sh"), 0);
  EXPECT_EQ(procStatState("4242 (sh)"), 0);
}

TEST(DescribeLine, NamesTheProcess) {
  EXPECT_EQ(describeLine("4242", std::string("node server.js")), "PID 4242: node server.js");
  EXPECT_EQ(describeLine("4242", std::nullopt), "PID 4242");
  // The line feed and the escape byte come out as visible text, so a command line can neither
  // break the one-line format nor send control sequences to the terminal.
  EXPECT_EQ(describeLine("4242", std::string("python3 -c import os\nos.system('x')\x1b[2J")),
            "PID 4242: python3 -c import os\\nos.system('x')\\x1b[2J");
  EXPECT_EQ(describeLine("unknown", std::nullopt), "PID unknown: a process of another user (not visible)");
}

}  // namespace
}  // namespace velk::ports
