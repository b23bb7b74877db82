/*
 * Exercises the file calls of platform/files.h against real files in temporary folders, checking
 * both the returned status code and what is left on disk. Many tests walk a table of cases, often
 * with a fresh folder for each row so that no row sees the leftovers of another. The tests of
 * killed copies and folder locks fork a child, because a kill, a second holder or a replaced
 * program can only be observed from another process. Pipes set the order of events between the two
 * processes instead of sleeps. Children leave through _exit or exec, so they don't run the
 * destructors of the test objects they inherited.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;
namespace fs = std::filesystem;

// Follows links, as fs::status does, so a link reports the permissions of what it points to. A
// missing path doesn't throw here: its permissions are "unknown", which the mask cuts down to all
// bits set.
fs::perms Permissions(const std::string& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Copy, move and rename differ in what an existing target means. A copy replaces the contents but
// respects a read-only target, a move refuses any existing target and leaves both files alone, and
// a rename replaces even a read-only one, since renaming needs write access to the folder and not
// to the file.
TEST(FilesTest, CopyMoveAndRenameOver) {
  enum class Operation { kCopy, kMove, kRenameOver };
  struct Case {
    const char* name;
    Operation operation;
    bool target_exists;
    bool target_read_only;
    StatusCode code;
    const char* target_after;  // nullptr: missing
    bool source_after;
  } cases[] = {
      {"copy to a new file", Operation::kCopy, false, false, StatusCode::kOk, "new", true},
      {"copy over a file", Operation::kCopy, true, false, StatusCode::kOk, "new", true},
      {"copy over a read-only file", Operation::kCopy, true, true, StatusCode::kAccessDenied, "old",
       true},
      {"move to a new file", Operation::kMove, false, false, StatusCode::kOk, "new", false},
      {"move onto a file", Operation::kMove, true, false, StatusCode::kOther, "old", true},
      {"rename to a new file", Operation::kRenameOver, false, false, StatusCode::kOk, "new", false},
      {"rename over a file", Operation::kRenameOver, true, false, StatusCode::kOk, "new", false},
      {"rename over a read-only file", Operation::kRenameOver, true, true, StatusCode::kOk, "new",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.WriteFile("source", "new");
    // The target made below gets 0640, without owner execute. Adding that bit to the source
    // ensures the two sets of permissions differ, so the later check can tell which file's were
    // kept.
    fs::permissions(folder.Path("source"), fs::perms::owner_exec, fs::perm_options::add);
    const fs::perms source_permissions = Permissions(folder.Path("source"));
    if (c.target_exists) {
      folder.WriteFile("target", "old");
      fs::permissions(folder.Path("target"),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    // Taken before the target is made read-only. Without a target the value is meaningless, but it
    // is then not used: the check below picks the source's permissions unless a copy went over an
    // existing file.
    const fs::perms target_permissions = Permissions(folder.Path("target"));
    if (c.target_read_only) {
      ASSERT_TRUE(SetFileAttributes(folder.Path("target"), kFileAttributeReadOnly).ok());
    }
    Status status;
    switch (c.operation) {
      case Operation::kCopy:
        status = CopyFile(folder.Path("source"), folder.Path("target"));
        break;
      case Operation::kMove:
        status = MoveFile(folder.Path("source"), folder.Path("target"));
        break;
      case Operation::kRenameOver:
        status = RenameOver(folder.Path("source"), folder.Path("target"));
        break;
    }
    EXPECT_EQ(status.code(), c.code) << status.message();
    if (c.target_after) {
      EXPECT_EQ(folder.ReadFile("target"), c.target_after);
      // A copy over a file keeps that file's permissions; a rename brings
      // the source's.
      if (std::string(c.target_after) == "new") {
        EXPECT_EQ(Permissions(folder.Path("target")),
                  c.operation == Operation::kCopy && c.target_exists ? target_permissions
                                                                     : source_permissions);
      }
    } else {
      EXPECT_FALSE(folder.Exists("target"));
    }
    EXPECT_EQ(folder.Exists("source"), c.source_after);
    // Nothing half-made is left beside the target.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    // A copy to a new file must leave 1 + 1 = 2 entries, a rename over a file 1 + 0 = 1. A
    // leftover temporary file would raise the count.
    EXPECT_EQ(entries, (c.target_after ? 1u : 0u) + (c.source_after ? 1u : 0u));
  }
}

TEST(FilesTest, AReplacementKeepsThePermissionsOfTheFileItReplaces) {
  TempFolder folder;
  folder.WriteFile("existing", "old");
  folder.WriteFile("replacement", "new");
  fs::permissions(folder.Path("existing"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The first path is the file about to be replaced, the second the one that receives its
  // permissions, here 0750.
  ASSERT_TRUE(KeepPermissionsOf(folder.Path("existing"), folder.Path("replacement")).ok());
  EXPECT_EQ(Permissions(folder.Path("replacement")), Permissions(folder.Path("existing")));

  // Nothing to keep from a missing file, nor through a link.
  fs::permissions(folder.Path("replacement"), fs::perms::owner_read | fs::perms::owner_write);
  const fs::perms before = Permissions(folder.Path("replacement"));
  fs::create_symlink(folder.Path("existing"), folder.Path("link"));
  for (const char* name : {"missing", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(KeepPermissionsOf(folder.Path(name), folder.Path("replacement")).ok());
    EXPECT_EQ(Permissions(folder.Path("replacement")), before);
  }
}

// The message is the path, a colon and the system's text for the error. A failed call must also
// not leave an empty target behind, hence the last check.
TEST(FilesTest, AMissingSourceIsNotFound) {
  TempFolder folder;
  const std::string missing = folder.Path("missing");
  const std::string target = folder.Path("target");
  EXPECT_EQ(CopyFile(missing, target).message(), missing + ": No such file or directory");
  EXPECT_EQ(CopyFile(missing, target).code(), StatusCode::kNotFound);
  EXPECT_EQ(MoveFile(missing, target).code(), StatusCode::kNotFound);
  EXPECT_EQ(RenameOver(missing, target).code(), StatusCode::kNotFound);
  EXPECT_EQ(SetFileAttributes(missing, kFileAttributeNormal).code(), StatusCode::kNotFound);
  EXPECT_FALSE(folder.Exists("target"));
}

// Read-only takes away the write bits of everyone: 0664 becomes 0444. Attributes without it give
// write back to the owner alone: 0540 becomes 0740, and the group gains nothing. Hidden and
// archive have no effect of their own on the bits, and execute bits stay as they were.
TEST(FilesTest, AttributesMapToWriteBits) {
  using P = fs::perms;
  struct Case {
    P before;
    uint32_t attributes;
    P after;
  } cases[] = {
      {P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read,
       kFileAttributeReadOnly, P::owner_read | P::group_read | P::others_read},
      {P::owner_read | P::owner_write | P::owner_exec,
       kFileAttributeReadOnly | kFileAttributeHidden, P::owner_read | P::owner_exec},
      {P::owner_read | P::group_read | P::owner_exec, kFileAttributeNormal,
       P::owner_read | P::owner_write | P::group_read | P::owner_exec},
      {P::owner_read | P::group_read, kFileAttributeArchive,
       P::owner_read | P::owner_write | P::group_read},
      {P::owner_read | P::owner_write, kFileAttributeNormal, P::owner_read | P::owner_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.before));
    TempFolder folder;
    folder.WriteFile("file", "x");
    fs::permissions(folder.Path("file"), c.before);
    EXPECT_TRUE(SetFileAttributes(folder.Path("file"), c.attributes).ok());
    EXPECT_EQ(Permissions(folder.Path("file")), c.after);
  }
}

// Each class of user gets execute only where it has read: 0644 becomes 0755, but 0600 becomes
// 0700, so a private file stays private. Write bits aren't touched, as 0500 staying 0500 shows.
TEST(FilesTest, MakeRunnableGivesExecuteToThoseWhoMayRead) {
  using P = fs::perms;
  struct Case {
    P before;
    P after;
  } cases[] = {
      {P::owner_read | P::owner_write | P::group_read | P::others_read,
       P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
      {P::owner_read | P::owner_write, P::owner_all},
      {P::owner_read | P::owner_exec, P::owner_read | P::owner_exec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.before));
    TempFolder folder;
    folder.WriteFile("file", "x");
    fs::permissions(folder.Path("file"), c.before);
    EXPECT_TRUE(MakeRunnable(folder.Path("file")).ok());
    EXPECT_EQ(Permissions(folder.Path("file")), c.after);
  }
  EXPECT_EQ(MakeRunnable(TempFolder().Path("missing")).code(), StatusCode::kNotFound);
}

TEST(FilesTest, FileKinds) {
  TempFolder folder;
  folder.MakeFolder("folder");
  folder.WriteFile("file", "x");
  struct Case {
    const char* name;
    StatusCode code;
    FileKind kind;
  } cases[] = {
      {"file", StatusCode::kOk, FileKind::kFile},
      {"folder", StatusCode::kOk, FileKind::kFolder},
      {"missing", StatusCode::kNotFound, FileKind::kOther},
      // A path through a file is a bad path, not a missing file.
      {"file/below", StatusCode::kOther, FileKind::kOther},
  };
  for (const Case& c : cases) {
    // Starts as kOther, which is also what the failing rows expect to find after the call.
    FileKind kind = FileKind::kOther;
    EXPECT_EQ(GetFileKind(folder.Path(c.name), kind).code(), c.code) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  // Both calls must fail, so the working folder of the test process, which later tests share,
  // doesn't move.
  EXPECT_EQ(SetCurrentFolder(folder.Path("missing")).message(),
            folder.Path("missing") + ": No such file or directory");
  EXPECT_EQ(SetCurrentFolder(folder.Path("file")).code(), StatusCode::kOther);
}

// A copy killed halfway leaves the old file whole and nothing beside it: the
// copy has no name until it is complete. The source is a pipe, so that the
// copy is surely under way when the kill comes.
TEST(FilesTest, AKilledCopyLeavesTheOldFileAndNothingElse) {
  TempFolder folder;
  // The pipe lives in a folder of its own, so that the listing of the target's folder at the end
  // can expect the target and nothing else.
  TempFolder pipe_folder;
  folder.WriteFile("target", "old");
  std::string source = pipe_folder.Path("source");
  ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
  pid_t child = fork();
  // Opening a pipe for reading waits for a writer, so the child's copy and the open for writing
  // below meet each other. _exit keeps the child from running the rest of the test and from
  // destroying its copies of the folders.
  if (child == 0) _exit(CopyFile(source, folder.Path("target")).ok() ? 0 : 1);
  // Should the child end early, a write to the pipe would raise SIGPIPE and end the whole test
  // program. Ignored, it makes the write return -1, which the assertion in the loop reports.
  auto previous = signal(SIGPIPE, SIG_IGN);
  int writer = open(source.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // More than a pipe holds: once the write returns, most of it has been
  // copied.
  std::string half(1 << 20, 'n');
  // A write to a pipe may take only part of the data, so the loop goes on from where the last one
  // stopped.
  for (size_t done = 0; done < half.size();) {
    ssize_t written = write(writer, half.data() + done, half.size() - done);
    ASSERT_GT(written, 0);
    done += static_cast<size_t>(written);
  }
  // The writer is still open here, so the child hasn't seen the end of its source and can't have
  // finished. Closing the writer before the kill would let the copy complete and replace the
  // target.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(writer);
  signal(SIGPIPE, previous);
  // Confirms that the kill ended the child; a copy that had failed by itself would have exited
  // normally and proved nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"target"});
  EXPECT_EQ(folder.ReadFile("target"), "old");
}

// The longest existing part of the path is resolved through its links, and the missing rest is
// appended as written: game/in/x.ini becomes game/sub/x.ini. A ".." after a missing part has no
// real folder to step up from, so game/new/../x.ini is not found and the result stays empty.
TEST(FilesTest, ResolveRealPathFollowsLinksOfThePartThatExists) {
  TempFolder folder;
  TempFolder outside;
  folder.MakeFolder("game/sub");
  fs::create_directory_symlink(outside.path(), folder.Path("game/out"));
  fs::create_directory_symlink("sub", folder.Path("game/in"));
  // The temporary folder may itself be reached through a link, so the expected paths are built
  // from its canonical form.
  std::string base = fs::canonical(folder.path()).string();
  std::string elsewhere = fs::canonical(outside.path()).string();
  struct Case {
    const char* path;
    StatusCode code;
    std::string resolved;
  } cases[] = {
      {"game/sub", StatusCode::kOk, base + "/game/sub"},
      {"game/sub/new.ini", StatusCode::kOk, base + "/game/sub/new.ini"},
      {"game/new/deeper/x.ini", StatusCode::kOk, base + "/game/new/deeper/x.ini"},
      {"game/in/x.ini", StatusCode::kOk, base + "/game/sub/x.ini"},
      {"game/out/x.ini", StatusCode::kOk, elsewhere + "/x.ini"},
      {"game/sub/../out/new/x.ini", StatusCode::kOk, elsewhere + "/new/x.ini"},
      {"game/new/../x.ini", StatusCode::kNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(ResolveRealPath(folder.Path(c.path), resolved).code(), c.code) << c.path;
    EXPECT_EQ(resolved, c.resolved) << c.path;
  }
  // A relative path is resolved against the current folder, which is this one from here on. None
  // of a/b exists, so the whole of it is appended.
  TempFolder entered(/*enter=*/true);
  std::string resolved;
  ASSERT_TRUE(ResolveRealPath("a/b", resolved).ok());
  EXPECT_EQ(resolved, fs::canonical(entered.path()).string() + "/a/b");

  folder.WriteFile("file", "x");
  EXPECT_TRUE(SyncFile(folder.Path("file")).ok());
  EXPECT_EQ(SyncFile(folder.Path("missing")).code(), StatusCode::kNotFound);
}

TEST(FileReaderTest, ReadsInBlocksAndAtOffsets) {
  TempFolder folder;
  std::string contents;
  for (int i = 0; i < 5000; ++i) contents += static_cast<char>('a' + i % 26);
  folder.WriteFile("file", contents);

  FileReader reader;
  ASSERT_TRUE(reader.Open(folder.Path("file")).ok());
  std::string read;
  char block[1024];
  // Reaching the end is a success with size 0, not an error, and that is what ends the loop. The
  // 5000 bytes need at least five reads of 1024, the last of them short.
  for (;;) {
    size_t size = 0;
    ASSERT_TRUE(reader.Read(block, sizeof block, size).ok());
    if (size == 0) break;
    read.append(block, size);
  }
  EXPECT_EQ(read, contents);

  // Offset 8 holds the ninth letter, "i". At 4998 only 2 of the 4 bytes asked for exist, and at
  // 6000, past the end, none do; both still succeed. The block keeps bytes from earlier reads, so
  // only the returned size says how much of it counts.
  size_t size = 0;
  ASSERT_TRUE(reader.ReadAt(8, block, 4, size).ok());
  EXPECT_EQ(std::string(block, size), "ijkl");
  ASSERT_TRUE(reader.ReadAt(4998, block, 4, size).ok());
  EXPECT_EQ(std::string(block, size), contents.substr(4998));
  ASSERT_TRUE(reader.ReadAt(6000, block, 4, size).ok());
  EXPECT_EQ(size, 0u);
}

// POSIX lets a folder be opened for reading, so the folder row pins a refusal that a bare open for
// reading would not give. A failed Open must also leave the reader closed.
TEST(FileReaderTest, OpenFailures) {
  TempFolder folder;
  folder.MakeFolder("folder");
  folder.WriteFile("file", "x");
  struct Case {
    std::string path;
    StatusCode code;
    std::string message;
  } cases[] = {
      {folder.Path("missing"), StatusCode::kNotFound,
       folder.Path("missing") + ": No such file or directory"},
      {folder.Path("file/below"), StatusCode::kOther,
       folder.Path("file/below") + ": Not a directory"},
      // The game's own platform does not open a folder as a file.
      {folder.Path("folder"), StatusCode::kAccessDenied,
       folder.Path("folder") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    FileReader reader;
    Status status = reader.Open(c.path);
    EXPECT_EQ(status.code(), c.code) << c.path;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_FALSE(reader.is_open());
  }
}

// The cause a log line names for a failed file call: from the system's own
// error where there is one, from the category otherwise.
TEST(FileErrorCauseTest, FromTheSystemsErrorOrTheCategory) {
  // Rows made by PosixError carry an errno, which is finer than the status code. Rows made by
  // Status::Error have only their category: kNotFound still maps to its own cause, while kCorrupt
  // falls back to the generic one.
  struct Case {
    Status status;
    int cause;
  } cases[] = {
      {PosixError("a", ENOENT), kFileErrorNotFound},
      {PosixError("a", ENOTDIR), kFileErrorBadPath},
      {PosixError("a", ENAMETOOLONG), kFileErrorBadPath},
      {PosixError("a", EMFILE), kFileErrorTooManyOpen},
      {PosixError("a", EACCES), kFileErrorAccessDenied},
      {PosixError("a", EISDIR), kFileErrorAccessDenied},
      {PosixError("a", EROFS), kFileErrorAccessDenied},
      {PosixError("a", ENOSPC), kFileErrorDiskFull},
      {PosixError("a", EIO), kFileErrorGeneric},
      {Status::Error(StatusCode::kNotFound, "a"), kFileErrorNotFound},
      {Status::Error(StatusCode::kCorrupt, "a"), kFileErrorGeneric},
      {Status::Ok(), kFileErrorNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FileErrorCauseOf(c.status), c.cause) << c.status.message();
}

// One holder at a time, across objects and processes; the lock goes with its
// object.
TEST(FilesTest, AFolderLockHasOneHolderAtATime) {
  TempFolder folder;
  {
    FolderLock first;
    ASSERT_TRUE(first.TryLock(folder.path()).ok());
    // The second attempt comes from the same process, so the lock has to belong to the object: a
    // lock owned by the process as a whole would be granted again here.
    FolderLock second;
    Status status = second.TryLock(folder.path());
    EXPECT_EQ(status.code(), StatusCode::kTimedOut);
    EXPECT_EQ(status.message(), folder.path() + ": locked by another process");
    EXPECT_FALSE(second.locked());
    pid_t child = fork();
    // The child tries with a new object of its own. _exit skips the destructor of its inherited
    // copy of the first lock, so releasing that lock is left to the parent.
    if (child == 0)
      _exit(FolderLock().TryLock(folder.path()).code() == StatusCode::kTimedOut ? 0 : 1);
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    EXPECT_EQ(child_status, 0) << "another process finds the folder locked";
  }
  // Succeeds because the first lock was destroyed at the end of the block above; nothing released
  // it explicitly.
  FolderLock again;
  EXPECT_TRUE(again.TryLock(folder.path()).ok());
  EXPECT_EQ(FolderLock().TryLock(folder.Path("missing")).code(), StatusCode::kNotFound);
}

// A program that replaces the process holds a lock handed on to it until it
// ends; one not handed on goes with the replacement.
TEST(FilesTest, AFolderLockIsHandedOnToAReplacingProgramOnlyWhenAsked) {
  for (bool hand_on : {true, false}) {
    SCOPED_TRACE(hand_on ? "handed on" : "not handed on");
    TempFolder folder;
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t child = fork();
    if (child == 0) {
      // The lock is taken in the child, since that is the process about to be replaced; the parent
      // plays the outsider who asks for it.
      FolderLock lock;
      if (!lock.TryLock(folder.path()).ok()) _exit(1);
      lock.HandOnAtReplacement(hand_on);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // Without this the shell would hold the writing end of its own input and its read would wait
      // forever, even after the parent closes its end.
      close(to_child[1]);
      close(from_child[0]);
      // The shell reports that it runs, then waits for input, which keeps it alive while the
      // parent tests the lock.
      execl("/bin/sh", "sh", "-c", "echo started; read line", static_cast<char*>(nullptr));
      _exit(1);
    }
    close(to_child[0]);
    // With the parent's own writing end closed, a child that fails before it prints anything makes
    // the read below return 0 instead of blocking.
    close(from_child[1]);
    char started[8] = {};
    // "started" and its newline make 8 bytes. Once they arrive the replacement has surely
    // happened, so a lock that wasn't handed on is already gone and the attempt below doesn't race
    // with it.
    ASSERT_EQ(read(from_child[0], started, sizeof started), 8) << "the replacing program runs";
    FolderLock mine;
    EXPECT_EQ(mine.TryLock(folder.path()).code(),
              hand_on ? StatusCode::kTimedOut : StatusCode::kOk);
    // Ends the shell's input, so its read returns and it exits. This has to come before waitpid,
    // or both processes would wait for each other. The exit status isn't checked, as read fails at
    // the end of input.
    close(to_child[1]);
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    close(from_child[0]);
    // If the lock was not handed on, it is already held here. Otherwise it must be obtainable now
    // that the shell has ended.
    EXPECT_TRUE(mine.locked() || mine.TryLock(folder.path()).ok()) << "free once it ended";
  }
}

}  // namespace
}  // namespace ravelin
