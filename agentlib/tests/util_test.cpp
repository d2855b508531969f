// Utilities: texts, paths, glob matching, daemonising, commands, mail, and in-process file work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/temp_root.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/util.h"

namespace {

using zrv::testing::TempRoot;

// Checks the library's text, path, process, mail and file helpers call by call against literal
// results. Tests that touch files build a TempRoot and look for the effects below root.path(),
// mainly with slurp and exists; absolute names such as /usr/sbin/zfake are resolved below that
// root as well. Working directory, PATH and the selected build belong to the whole process, so a
// test that changes one of them puts it back or resets it before it ends.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link counts as existing by itself, wherever it points. The removal
// tests need this to tell a removed link from a removed target.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs the test body with the working directory set to dir.
struct Cwd {
  // Declare it after the TempRoot: locals are destroyed in reverse order, so the working directory
  // is left before the temporary root is destroyed.
  std::string saved;
  explicit Cwd(const std::string &dir) {
    char buf[4096];
    saved = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~Cwd() { (void)chdir(saved.c_str()); }
};

// 0 means a match, -1 none. The pattern must cover the whole text, so "a?" fails on "abc" for the
// c left over. A star also matches nothing and crosses slashes, while a question mark needs
// exactly one character.
TEST(Util, MatchPattern) {
  struct Case {
    const char *text, *pattern;
    int expect;
  } cases[] = {{"abc", "a*c", 0}, {"abc", "*", 0},     {"abc", "a?c", 0},    {"abc", "a?", -1},
               {"ab", "abc", -1}, {"", "*", 0},        {"fca/stsys.1", "*stsys*", 0},
               {"abc", "*b", -1}, {"aXbXc", "a*b*c", 0}, {"", "?", -1}};
  for (const auto &c : cases)
    EXPECT_EQ(match_pattern(c.text, c.pattern), c.expect) << c.text << " ~ " << c.pattern;
}

// With n = 0 the last part of the path remains and with n = 1 the last two, or the whole text if
// it has no more. 0x80 gives the front instead, x/y from x/y/z, and -1 an empty text.
TEST(Util, PathEnd) {
  struct Case {
    const char *path;
    int n;
    const char *expect;
  } cases[] = {{"x/y/z", 0, "z"},        {"x/y/z", 1, "y/z"}, {"z", 1, "z"}, {"x/y", 1, "x/y"},
               {"/var/x/scsi/ha.1.2", 1, "scsi/ha.1.2"}, {"a/b/c/d/e", 2, "d/e"}, {"a/b/c/d", 2, "b/c/d"},
               {"x/y/z", 0x80, "x/y"}, {"z", -1, ""}};
  for (const auto &c : cases) {
    // Each case works on its own copy, so the call may alter the text without touching a string
    // literal.
    char buf[64];
    std::strcpy(buf, c.path);
    EXPECT_STREQ(path_end(buf, c.n), c.expect) << c.path << " " << c.n;
  }
}

TEST(Util, TextsBuffersAndNumbers) {
  unsigned char bcd[] = {59, 7, 0};
  EXPECT_EQ(ctobcd(bcd, 3), 3);
  // Each byte is converted in place to two decimal digits, one per half: 59 becomes 5 × 16 + 9 =
  // 0x59.
  EXPECT_EQ(bcd[0], 0x59);
  EXPECT_EQ(bcd[1], 0x07);

  char buf[64];
  // A null text empties the buffer. It has to come first, because buf is uninitialised and the
  // later calls append to what it holds.
  EXPECT_EQ(append_buf(buf, nullptr, 0), 0);
  EXPECT_EQ(append_buf(buf, "abc", 4), 0);
  EXPECT_EQ(append_buf(buf, "defg", 4), -1); // a text of limit characters is refused
  // The limit applies to the appended text and not to the total, so two more characters fit behind
  // "abc" although the result has five. The refused "defg" left no trace.
  EXPECT_EQ(append_buf(buf, "de", 4), 0);
  EXPECT_STREQ(buf, "abcde");

  int a[] = {1, 5, 3}, b[] = {1, 2, 9};
  EXPECT_EQ(intcmp(a, b, 3), 3);
  EXPECT_EQ(intcmp(a, a, 3), 0);

  int words[] = {1, 3, 6, 1, 4, 1, 52807, 11};
  // The leading 1.3.6.1.4.1 is replaced by "enterprises". The last argument is a size in bytes,
  // hence sizeof words here and 8 for the two ints of neg.
  EXPECT_EQ(convert_intoid_to_str(buf, sizeof buf, words, sizeof words), 0);
  EXPECT_STREQ(buf, "enterprises.52807.11");
  EXPECT_EQ(convert_intoid_to_str(buf, 8, words, sizeof words), -1);
  int neg[] = {-1, 2};
  EXPECT_EQ(convert_intoid_to_str(buf, sizeof buf, neg, 8), 0);
  EXPECT_STREQ(buf, "-1.2");

  int ints[] = {2, 1, -3};
  // Here the length is a number of elements, not bytes, and each number gets a leading dot.
  EXPECT_EQ(cvt_int_array_to_str(buf, sizeof buf, ints, 3), 0);
  EXPECT_STREQ(buf, ".2.1.-3");
  EXPECT_EQ(cvt_int_array_to_str(buf, 4, ints, 3), -1);

  // 0x10002 keeps only its low 16 bits, which is 2; a copy of the full count would run far past
  // buf.
  EXPECT_EQ(bufcpy(buf, "xyz", 0x10002), 2); // count taken as 16 bits
  EXPECT_EQ(zero_it(buf, 3), 3);
  EXPECT_EQ(buf[2], 0);
  char *s = newstr("hello");
  EXPECT_STREQ(s, "hello");
  // The returned text is a heap copy that belongs to the caller, as does the one from
  // format_unix_mail.
  free(s);
  char *m = format_unix_mail("text");
  EXPECT_STREQ(m, "text\n");
  free(m);
  unsigned char t[6];
  EXPECT_EQ(unix_time_date(t, 0, 6), 0);
  EXPECT_GE(t[0], 1);
  EXPECT_LE(t[0], 12);
  EXPECT_EQ(std::strchr(asciitime(), '\n'), nullptr);
}

TEST(Util, Fork2ReturnsOneInCallerAndZeroInGrandchild) {
  TempRoot root;
  std::string mark = root.path() + "/grandchild";
  int r = fork2();
  if (r == 0) {
    // The temporary stream is destroyed, and so flushed and closed, at the end of this statement;
    // _exit would not flush it.
    std::ofstream(mark) << getppid();
    // Leaves at once, so the grandchild neither runs the remaining tests nor destroys its copy of
    // root, which the caller still uses.
    _exit(0);
  }
  EXPECT_EQ(r, 1);
  // The grandchild is not a child of this process, so wait cannot report its end and the test
  // polls for the file.
  for (int i = 0; i < 3000 && !exists(mark); ++i) // at most 30 s
    usleep(10000);
  EXPECT_TRUE(exists(mark));
}

TEST(Util, ProcessLinuxCmdReadsOutputOnce) {
  char buf[8];
  // Goes in as the buffer size and comes back as the number of characters read: 7 of "hello
  // world", with the eighth byte for the terminator. It must therefore be set again before the
  // next call.
  int len = sizeof buf;
  EXPECT_EQ(process_linux_cmd("echo hello world", buf, &len), 0);
  EXPECT_EQ(len, 7);
  EXPECT_STREQ(buf, "hello w");
  len = sizeof buf;
  alarm(100); // the caller's alarm comes back after the 5-second close guard
  EXPECT_EQ(process_linux_cmd("true", buf, &len), 0);
  // Cancels the alarm and returns the seconds left on it. A process has only one alarm, so at
  // least 99 shows that the call put the caller's back; one second is allowed for the run.
  unsigned left = alarm(0);
  EXPECT_GE(left, 99u);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(buf, "");
}

TEST(Util, SendMailFeedsTheTextThroughAPrivateFile) {
  TempRoot root;
  zrv::testing::makeDirs(root.path() + "/tmp");
  std::string out = root.path() + "/mail.out";
  // The command saves its standard input and then appends a listing of /tmp, dot files included. A
  // visible mail file would add its name, so out equals the text only if there was none.
  std::string cmd = "cat > " + out + "; ls -A " + root.path() + "/tmp >> " + out;
  EXPECT_EQ(send_mail(cmd.c_str(), "Trap-ID=3\n\nfan failed\n"), 0);
  // The text arrived on standard input, and no mail file was visible while the command ran.
  EXPECT_EQ(slurp(out), "Trap-ID=3\n\nfan failed\n");
  // The exit code sits in the second byte of a wait status: 3 << 8 = 768.
  EXPECT_EQ(send_mail("exit 3", "x"), 3 << 8); // the command's wait status
  rmdir((root.path() + "/tmp").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(send_mail("cat", "x"), -1); // no /tmp under the host root
  EXPECT_NE(testing::internal::GetCapturedStderr().find("send_mail: Can't open file: "), std::string::npos);
}

// Paths are judged by where they lead, not by how they are spelt: whatever resolves outside the
// registry root is refused with -1 and a log line, and whatever stays inside works, even through
// links. The files under /outside show whether anything got out.
TEST(Util, RemoveAndCopyStayInsideTheRegistryRoot) {
  TempRoot root;
  ASSERT_EQ(zrv_select_agent_build(ZRV_BUILD_STORAGE), 0);
  std::string reg = root.path() + "/var/spool/zorvan/storage/registry";
  zrv::testing::makeDirs(reg + "/fca/sub");
  zrv::testing::makeDirs(root.path() + "/outside");
  root.writeFile("/var/spool/zorvan/storage/registry/fca/host.1", "h1");
  root.writeFile("/var/spool/zorvan/storage/registry/fca/.hidden", "x");
  root.writeFile("/outside/keep", "k");
  ASSERT_EQ(symlink((root.path() + "/outside").c_str(), (reg + "/link").c_str()), 0);
  Cwd cwd(reg);

  testing::internal::CaptureStderr();
  EXPECT_EQ(remove_all_dir("."), 0); // the root itself is left alone
  EXPECT_EQ(remove_all_dir(reg.c_str()), 0);
  // Climbs out and back: through fca up to storage, then into registry again, which is the root
  // itself and so left alone. The later fca/../../.. ends two levels above the root and is
  // refused.
  EXPECT_EQ(remove_all_dir("../registry/fca/../../registry"), 0);
  EXPECT_EQ(remove_all_dir((root.path() + "/outside").c_str()), -1);
  EXPECT_EQ(remove_all_dir("fca/../../.."), -1);
  EXPECT_EQ(remove_all_dir("link/keep"), -1); // through a link that leaves the root
  // The name reaches no shell; if it did, touch would create pwned.
  EXPECT_EQ(remove_all_dir("fca; touch pwned"), 0); // just a name that does not exist
  EXPECT_FALSE(exists(reg + "/pwned"));
  EXPECT_TRUE(exists(root.path() + "/outside/keep"));

  zrv::testing::makeDirs(reg + "/vxa");
  // The result is -1 because of the subdirectory, yet the plain files are copied all the same. The
  // dot file is left out, as a shell's * would leave it out.
  EXPECT_EQ(copy_dir("fca", "vxa"), -1); // fca/sub is not copied, as cp without -r
  EXPECT_EQ(slurp(reg + "/vxa/host.1"), "h1");
  EXPECT_FALSE(exists(reg + "/vxa/.hidden"));
  EXPECT_EQ(copy_files("fca/host.1", "vxa/host.2"), 0);
  EXPECT_EQ(slurp(reg + "/vxa/host.2"), "h1");
  EXPECT_EQ(copy_files("fca/host.1", (root.path() + "/outside").c_str()), -1);
  EXPECT_EQ(copy_files((root.path() + "/outside/keep").c_str(), "vxa"), -1);
  // Copies follow links, so no link may take a copy out of the root: not the destination
  // directory, not a file in it, not a source file.
  EXPECT_EQ(copy_files("fca/host.1", "link"), -1);
  EXPECT_EQ(copy_dir("fca", "link"), -1);
  // Read as text this stays inside the root, but on disk the parent of link's target is the
  // temporary root, so the copy would land in the real outside directory.
  EXPECT_EQ(copy_files("fca/host.1", "link/../outside/x"), -1); // ".." after a link is the link target's
  // The link's target does not exist yet; a copy that followed it would create outside/planted,
  // which is checked below for both copy calls.
  ASSERT_EQ(symlink((root.path() + "/outside/planted").c_str(), (reg + "/vxa/host.3").c_str()), 0);
  EXPECT_EQ(copy_files("fca/host.1", "vxa/host.3"), -1);
  root.writeFile("/var/spool/zorvan/storage/registry/fca/host.3", "h3");
  EXPECT_EQ(copy_dir("fca", "vxa"), -1);
  EXPECT_FALSE(exists(root.path() + "/outside/planted"));
  EXPECT_FALSE(exists(root.path() + "/outside/host.1"));
  ASSERT_EQ(symlink((root.path() + "/outside/keep").c_str(), (reg + "/fca/secret").c_str()), 0);
  EXPECT_EQ(copy_files("fca/secret", "vxa/secret"), -1);
  EXPECT_FALSE(exists(reg + "/vxa/secret"));
  // A relative target is looked up in the link's own directory, so this leads to fca/host.1, and
  // the copy holds that file's content.
  ASSERT_EQ(symlink("host.1", (reg + "/fca/alias").c_str()), 0); // a link inside the root is followed
  EXPECT_EQ(copy_files("fca/alias", "vxa"), 0);
  EXPECT_EQ(slurp(reg + "/vxa/alias"), "h1");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the registry root"), std::string::npos);
  unlink((reg + "/fca/secret").c_str());

  EXPECT_EQ(remove_all_dir("link"), 0); // removes the link, not what it points at
  EXPECT_FALSE(exists(reg + "/link"));
  EXPECT_TRUE(exists(root.path() + "/outside/keep"));
  // Takes the whole tree, including sub and the dot file, but not the registry root above it.
  EXPECT_EQ(remove_all_dir("fca"), 0);
  EXPECT_FALSE(exists(reg + "/fca"));
  EXPECT_TRUE(exists(reg));
  zrv_select_agent_build(ZRV_BUILD_NONE);
  EXPECT_EQ(remove_all_dir("vxa"), -1); // no registry root without a build
}

TEST(Util, LocatingCommands) {
  TempRoot root;
  root.writeFile("/usr/sbin/zfake", "#!/bin/sh\n", 0755);
  root.writeFile("/pathdir/zonpath", "#!/bin/sh\n", 0755);
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (root.path() + "/pathdir").c_str(), 1);
  EXPECT_EQ(std::string(which("zonpath")), root.path() + "/pathdir/zonpath");
  EXPECT_EQ(which("zmissing"), nullptr);
  EXPECT_EQ(std::string(which("/usr/sbin/zfake")), root.path() + "/usr/sbin/zfake");
  // Found although PATH names only pathdir, so standard directories such as /usr/sbin under the
  // host root are searched too. The result is the caller's to free.
  char *p = find_command_path("zfake");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), root.path() + "/usr/sbin/zfake");
  free(p);
  p = find_command_path("zonpath");
  EXPECT_EQ(std::string(p), root.path() + "/pathdir/zonpath");
  free(p);
  // A file on PATH that cannot be run is passed over, as the which command passes it over.
  root.writeFile("/pathdir/zfake", "data\n", 0644);
  root.writeFile("/pathdir2/zfake", "#!/bin/sh\n", 0755);
  // The runnable zfake in pathdir2 wins over the one in /usr/sbin, so PATH is searched before the
  // standard directories. With pathdir2 gone again, the search falls back to /usr/sbin.
  setenv("PATH", (root.path() + "/pathdir:" + root.path() + "/pathdir2").c_str(), 1);
  p = find_command_path("zfake");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), root.path() + "/pathdir2/zfake");
  free(p);
  setenv("PATH", (root.path() + "/pathdir").c_str(), 1);
  p = find_command_path("zfake");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), root.path() + "/usr/sbin/zfake");
  free(p);
  EXPECT_EQ(find_command_path("zmissing; rm -rf /"), nullptr);
  unsetenv("PATH");
  EXPECT_EQ(which("zonpath"), nullptr);
  setenv("PATH", savedPath.c_str(), 1);
}

TEST(Util, Directories) {
  TempRoot root;
  Cwd cwd(root.path());
  // With 0 only the parents are created, as for a path that ends in a file name; with 1 the last
  // part is created as a directory too.
  EXPECT_EQ(create_dir("a/b/c", 0), 0);
  EXPECT_TRUE(exists(root.path() + "/a/b"));
  EXPECT_FALSE(exists(root.path() + "/a/b/c"));
  EXPECT_EQ(create_dir("a/b/c", 1), 0);
  struct stat st;
  ASSERT_EQ(stat((root.path() + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07077, 0); // 0700 less the umask
  EXPECT_EQ(is_empty_dir("a/b/c"), 1);
  // A directory that does not exist counts as empty.
  EXPECT_EQ(is_empty_dir("missing"), 1);
  // Missing parent directories are created along with the file.
  EXPECT_EQ(create_file("x/y/file", "w"), 0);
  EXPECT_EQ(create_dir_file("x", "f2", "w"), 0);
  EXPECT_EQ(create_dir_file("x", std::string(90, 'n').c_str(), "w"), -1);
  EXPECT_EQ(is_empty_dir("x"), 0);
  EXPECT_EQ(find_file("x", "f2"), 0);
  EXPECT_EQ(rfind_file("x", "y"), 0);
  EXPECT_EQ(find_file("x", "nope"), -1);
  EXPECT_EQ(get_dir("x/y"), 0);
  EXPECT_EQ(get_dir("x/y/file"), -1);
  EXPECT_NE(get_file_stat("x/y/file"), nullptr);
  EXPECT_EQ(get_file_stat(""), nullptr);
  DIR *h = nullptr;
  char name[256];
  int seen = 0;
  // A null handle starts the listing and each call yields one name. At the end the call returns
  // nonzero and sets the handle back to null. Two entries, y and f2, so "." and ".." are left out.
  while (list_dir("x", name, &h) == 0)
    ++seen;
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(remove_dir("a/b/c"), 0);
  // Refused because a still contains b.
  EXPECT_EQ(remove_dir("a"), -1);
  EXPECT_EQ(remove_file("x/f2"), 0);
  // Removing a file that is already gone counts as success.
  EXPECT_EQ(remove_file("x/f2"), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char *cwdText = get_cwd();
  // get_cwd gives null for a path of more than 63 characters. The length of the temporary root
  // varies by machine, so the test accepts whichever result fits; free takes null as well.
  if (std::strlen(here) <= 63)
    EXPECT_STREQ(cwdText, here);
  else
    EXPECT_EQ(cwdText, nullptr);
  free(cwdText);
}

} // namespace
