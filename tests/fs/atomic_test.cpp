#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/output_file.h"
#include "fixtures/temp_dir.h"

using namespace tessel3;

namespace {

std::string temp_name(uint64_t counter) {
  return ".qv-tes3-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".tmp";
}

// Names of the files created in a folder while `fn` runs, in order.
template <class Fn>
std::vector<std::string> created_names(const std::string& folder, Fn fn) {
  int fd = inotify_init1(IN_NONBLOCK);
  int wd = inotify_add_watch(fd, folder.c_str(), IN_CREATE);
  fn();
  std::vector<std::string> names;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len) names.emplace_back(ev->name);
      p += sizeof(inotify_event) + ev->len;
    }
  }
  inotify_rm_watch(fd, wd);
  ::close(fd);
  return names;
}

uint64_t counter_of(const std::string& name) {
  std::string prefix = ".qv-tes3-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoull(name.substr(prefix.size()));
}

TEST(AtomicWrite, WritesWholeFileAndLeavesNoTemporary) {
  fixtures::TempDir dir;
  OutputFile f{dir.join("a/b/SAVE.DAT"), {1, 2, 3, 4}, false};  // folder chain created first
  ASSERT_TRUE(write_file_atomic(f));
  EXPECT_TRUE(f.written);
  EXPECT_EQ(fixtures::read_file(dir.join("a/b/SAVE.DAT")), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(fixtures::list_dir(dir.join("a/b")), std::vector<std::string>{"SAVE.DAT"});

  // A written record is not written again.
  f.data = {9};
  EXPECT_TRUE(write_file_atomic(f));
  EXPECT_EQ(fixtures::read_file(dir.join("a/b/SAVE.DAT")), (std::vector<uint8_t>{1, 2, 3, 4}));

  // Replacing an existing target.
  OutputFile g{dir.join("a/b/SAVE.DAT"), {7, 7}, false};
  ASSERT_TRUE(write_file_atomic(g));
  EXPECT_EQ(fixtures::read_file(dir.join("a/b/SAVE.DAT")), (std::vector<uint8_t>{7, 7}));
}

TEST(AtomicWrite, RefusesEmptyPathAndCleansUpFailedRename) {
  fixtures::TempDir dir;
  OutputFile empty{"", {1}, false};
  EXPECT_FALSE(write_file_atomic(empty));
  EXPECT_FALSE(empty.written);

  OutputFile nul{dir.join(std::string("x\0y", 3)), {1}, false};
  EXPECT_FALSE(write_file_atomic(nul));

  // A target that is a non-empty folder cannot be replaced by a rename.
  dir.write("target/keep.txt", "k");
  OutputFile f{dir.join("target"), {1, 2}, false};
  EXPECT_FALSE(write_file_atomic(f));
  EXPECT_FALSE(f.written);
  EXPECT_EQ(fixtures::list_dir(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(fixtures::read_file(dir.join("target/keep.txt")), (std::vector<uint8_t>{'k'}));

  // A folder that cannot be created (a file stands where it should be).
  dir.write("plain", "p");
  OutputFile g{dir.join("plain/sub/x.dat"), {1}, false};
  EXPECT_FALSE(write_file_atomic(g));
}

TEST(AtomicWrite, RelativeTargetGoesToTheCurrentFolder) {
  fixtures::TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  OutputFile f{"HERE.DAT", {5}, false};
  bool ok = write_file_atomic(f);
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(fixtures::read_file(dir.join("HERE.DAT")), (std::vector<uint8_t>{5}));
}

TEST(AtomicWrite, CounterIsSharedAndLeftoversAreSkipped) {
  fixtures::TempDir dir;
  OutputFile a{dir.join("a.dat"), {1}, false};
  OutputFile b{dir.join("b.dat"), {2}, false};
  auto first = created_names(dir.path(), [&] {
    ASSERT_TRUE(write_file_atomic(a));
    ASSERT_TRUE(write_file_atomic(b));  // a different target, the next counter value
  });
  ASSERT_EQ(first.size(), 2u);
  uint64_t n = counter_of(first[0]);
  EXPECT_EQ(counter_of(first[1]), n + 1);

  // A leftover on the next name makes the write move on to the one after it,
  // and the leftover stays.
  dir.write(temp_name(n + 2), "leftover");
  OutputFile c{dir.join("c.dat"), {3}, false};
  auto second = created_names(dir.path(), [&] { ASSERT_TRUE(write_file_atomic(c)); });
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(counter_of(second[0]), n + 3);
  EXPECT_TRUE(fixtures::file_exists(dir.join(temp_name(n + 2))));
  EXPECT_EQ(fixtures::list_dir(dir.path()).size(), 4u);  // a, b, c and the leftover
}

// Runs a child process that leaves `names` (formatted with its own pid for
// "%d") in `folder` as a run killed during a save would, and returns its pid
// once it is gone.
pid_t gone_process_leaving(const std::string& folder, const std::vector<std::string>& names) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (const std::string& n : names) {
      char name[256];
      std::snprintf(name, sizeof name, n.c_str(), int(::getpid()));
      const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return child;
}

TEST(AtomicWrite, StaleTemporariesOfGoneProcessesAreRemoved) {
  fixtures::TempDir dir;
  const pid_t gone = gone_process_leaving(dir.path(), {".qv-tes3-%d-0.tmp", ".qv-tes3-%d-17.tmp"});
  ASSERT_EQ(::kill(gone, 0), -1);
  ASSERT_EQ(errno, ESRCH) << "the child's pid is in use again";
  const std::string g = std::to_string(gone);
  const std::string self = std::to_string(::getpid());

  // Everything but the gone process's two temporaries stays: names that only
  // resemble the pattern, live processes (this one, and process 1, which we
  // may not signal), folders, links and what lies in subfolders.
  const std::vector<std::string> kept_files = {
      ".qv-tes3-" + self + "-3.tmp",
      ".qv-tes3-1-0.tmp",
      ".qv-tes3-" + g + "-0.tmp.bak",
      ".qv-tes3-" + g + "-.tmp",
      ".qv-tes3-" + g + "-x.tmp",
      ".qv-tes3-" + g + "-1-2.tmp",
      ".qv-tes3-0" + g + "-1.tmp",
      ".qv-tes3-" + g + "-01.tmp",
      ".qv-tes3-+" + g + "-1.tmp",
      ".qv-tes3-" + g + "-1.TMP",
      ".qv-tes3--" + g + "-1.tmp",
      "qv-tes3-" + g + "-1.tmp",
      ".qv-other-" + g + "-1.tmp",
      ".qv-tes3-" + g + "-99999999999999999999999.tmp",
      ".qv-tes3-99999999999-1.tmp",
      "SAVE01.DAT",
  };
  for (const std::string& name : kept_files) dir.write(name, "keep");
  dir.mkdir(".qv-tes3-" + g + "-7.tmp");
  dir.write("sub/.qv-tes3-" + g + "-9.tmp", "keep");
  fixtures::TempDir elsewhere;
  const std::string target = elsewhere.write("target", "keep");
  dir.symlink(".qv-tes3-" + g + "-8.tmp", target);

  EXPECT_EQ(remove_stale_temporary_files(dir.path()), 2u);
  EXPECT_FALSE(fixtures::file_exists(dir.join(".qv-tes3-" + g + "-0.tmp")));
  EXPECT_FALSE(fixtures::file_exists(dir.join(".qv-tes3-" + g + "-17.tmp")));
  for (const std::string& name : kept_files) EXPECT_TRUE(fixtures::file_exists(dir.join(name))) << name;
  EXPECT_TRUE(fixtures::file_exists(dir.join(".qv-tes3-" + g + "-7.tmp")));
  EXPECT_TRUE(fixtures::file_exists(dir.join("sub/.qv-tes3-" + g + "-9.tmp")));
  struct stat st;
  EXPECT_EQ(::lstat(dir.join(".qv-tes3-" + g + "-8.tmp").c_str(), &st), 0);
  EXPECT_TRUE(fixtures::file_exists(target));

  // Nothing is left to remove, and a folder that is missing is no error.
  EXPECT_EQ(remove_stale_temporary_files(dir.path()), 0u);
  EXPECT_EQ(remove_stale_temporary_files(dir.join("missing")), 0u);
  EXPECT_EQ(remove_stale_temporary_files(""), 0u);
}

}  // namespace
