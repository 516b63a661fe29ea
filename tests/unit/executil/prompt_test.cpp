/*
 * Checks the yes/no question and the decision whether it may be asked at all. PromptYesNo works on
 * plain file descriptors, so the tests give it pipes: the answer is written beforehand, and the
 * question is read back afterwards. CanPrompt needs a real terminal, which the POSIX test creates
 * as a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "executil/prompt.h"
#include "support/support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velk::executil {
namespace {

// Owns both ends of a pipe and closes whatever is still open when it goes out of scope. A value of
// -1 marks an end as closed, so closing twice does no harm.
struct TestPipe {
  int r = -1, w = -1;
  TestPipe() {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(fds, 1 << 16, _O_BINARY), 0);
#else
    EXPECT_EQ(pipe(fds), 0);
#endif
    r = fds[0];
    w = fds[1];
  }
  ~TestPipe() {
    closeRead();
    closeWrite();
  }
  // Writes with nobody reading yet, so the text has to fit into the pipe's buffer; the longest one
  // here is 6004 bytes.
  void put(const std::string& s) {
#ifdef _WIN32
    ASSERT_EQ(_write(w, s.data(), static_cast<unsigned>(s.size())), static_cast<int>(s.size()));
#else
    ASSERT_EQ(write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
#endif
  }
  // Closes the write end first, because read reports the end of the data only when no writer is
  // left; otherwise the loop would block.
  std::string take() {
    closeWrite();
    std::string out;
    char buf[256];
    for (;;) {
#ifdef _WIN32
      int n = _read(r, buf, sizeof buf);
#else
      ssize_t n = read(r, buf, sizeof buf);
#endif
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  void closeWrite() {
    if (w >= 0) close(w);
    w = -1;
  }
  void closeRead() {
    if (r >= 0) close(r);
    r = -1;
  }
};

TEST(PromptYesNo, Answers) {
  // Surrounding white space and letter case do not count, and y, yes, j and ja mean yes. Whatever
  // else comes, including an empty line or no input, means no. A "y" that ends without a line feed
  // is still accepted.
  struct Case {
    std::string input;
    bool want;
  } cases[] = {
      {"Y\n", true},      {"  yes  \n", true}, {"J\n", true},    {"ja\n", true},     {"YES\r\n", true},
      {"\tja\t\n", true}, {"y", true},         {"no\n", false},  {"\n", false},      {"yess\n", false},
      {"", false},        {"n\n", false},      {"jaa\n", false}, {"y e s\n", false}, {"ye\n", false},
  };
  for (const auto& c : cases) {
    TestPipe in, out;
    in.put(c.input);
    in.closeWrite();
    auto r = PromptYesNo(out.w, in.r, "Kill it?");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.want) << testing::PrintToString(c.input);
    EXPECT_EQ(out.take(), "Kill it? [y/N]: ");
  }
}

TEST(PromptYesNo, ReadsOnlyUpToTheLineFeed) {
  // The answer is taken from the first line even when more waits behind it.
  TestPipe in, out;
  // The write end stays open, so a prompt that waited for the end of input would hang here.
  in.put("y\nno\n");
  auto r = PromptYesNo(out.w, in.r, "Go on?");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);

  // What the buffer read beyond the line is gone: the next question sees
  // only what arrives afterwards.
  in.put("j\n");
  in.closeWrite();
  auto again = PromptYesNo(out.w, in.r, "Sure?");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
}

TEST(PromptYesNo, LineLongerThanTheBuffer) {
  TestPipe in, out;
  // The answer comes only after 6000 spaces, so the line has to be put together from several reads
  // before it is trimmed and judged.
  in.put(std::string(6000, ' ') + "yes\n");
  in.closeWrite();
  auto r = PromptYesNo(out.w, in.r, "Long?");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

#ifndef _WIN32
TEST(PromptYesNo, ReadErrorIsReturned) {
  // Reading a directory fails with EISDIR, a failure that is not end of input.
  test::TempDir dir;
  int bad = open(dir.path.c_str(), O_RDONLY);
  ASSERT_GE(bad, 0);
  TestPipe out;
  auto r = PromptYesNo(out.w, bad, "Ok?");
  close(bad);
  ASSERT_FALSE(r.has_value());
  // The failure is passed on with the descriptor number instead of being taken as a no.
  EXPECT_EQ(r.error().message, "read fd " + std::to_string(bad) + ": is a directory");
}
#endif

#ifndef _WIN32
// A question is asked only where a person can see it and answer it: the null
// device is a character device, yet no terminal.
TEST(CanPrompt, OnlyATerminalOnBothSides) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The side opened by name behaves like a user's terminal; it can be opened only after grantpt
  // and unlockpt.
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  test::TempDir dir;
  int file = open((dir.path + "/answers").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  TestPipe pipe;

  struct Case {
    const char* name;
    int in, out;
    bool can;
  };
  // Each row below the first spoils just one side, so a check that looked at only input or only
  // output would fail.
  for (const auto& c : std::vector<Case>{
           {"terminal both ways", tty, tty, true},
           {"null device in", null, tty, false},
           {"pipe in", pipe.r, tty, false},
           {"file in", file, tty, false},
           {"question into a pipe", tty, pipe.w, false},
           {"question into the null device", tty, null, false},
           {"closed descriptor", 999, tty, false},
       }) {
    EXPECT_EQ(CanPrompt(c.in, c.out), c.can) << c.name;
  }
  close(file);
  close(null);
  close(tty);
  close(master);
}
#endif

}  // namespace
}  // namespace velk::executil
