/*
 * Runs the local file store against real files in temporary folders and checks what is left on
 * disk as well as what is returned or thrown. Writes are followed through the temporary file, the
 * mode change and the rename, with failures and a killed process placed at different steps. Reads,
 * copies and folder walks meet links, FIFOs, foreign owners and size limits, and the errors are
 * checked for the path they name and, in many cases, for their wording. The umask is process-wide
 * state, so tests that change it put it back before they check anything.
 */
#include "core/store/local_file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "core/text/language_scope.h"
#include "testlab/open_file_limit.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::local_file_store_test {
namespace {

// GoogleTest builds a new fixture object for each test, so files made by one test are not seen
// through another's folder_.
class LocalFileStoreTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_.file(name); }

  testlab::TempDirectory folder_;
  // Built with the default, so its reads and copies follow a link in the file's place.
  LocalFileStore store_;
  // The same store with O_NOFOLLOW added to its read flags. Writing does not depend on this
  // setting, so tests of writing use store_ alone.
  LocalFileStore service_{LocalFileStore::LinkReads::refused};
};

// The durable write and the short-lived one (not flushed to the disk) give
// the same file, never through a link at the temporary name.
TEST_F(LocalFileStoreTest, WritesExactlyTheModeWhateverTheUmask) {
  for (bool shortLived : {false, true}) {
    SCOPED_TRACE(shortLived ? "short-lived" : "durable");
    // Hides which of the two calls is made, so the same expectations run for both kinds of write.
    const auto write = [&](std::string_view text, const std::string& path, std::uint32_t mode) {
      shortLived ? store_.writeShortLived(bytesOf(text), path, mode)
                 : store_.writeText(text, path, mode);
    };
    // The umask clears bits from the mode given to open: under 0077 a file asked for as 0640 is
    // created as 0600. The fchmod in fillNewFile is not subject to the umask and brings it back to
    // 0640, so without that step this loop would fail.
    for (mode_t mask : {0000, 0077, 0022}) {
      for (std::uint32_t mode : {0600u, 0644u, 0640u}) {
        mode_t previous = ::umask(mask);
        // The text holds the mode in decimal, "x384" for 0600 and "x420" for 0644, so it differs
        // from the text of the write before and a write that did not replace the file would show.
        write("x" + std::to_string(mode), file("state.json"), mode);
        ::umask(previous);
        EXPECT_EQ(testlab::fileMode(file("state.json")), mode) << "umask " << mask;
        EXPECT_EQ(testlab::readWholeFile(file("state.json")), "x" + std::to_string(mode));
      }
    }
    // The target must be the sole entry: list also returns hidden names, so a leftover temporary
    // file would appear here.
    EXPECT_EQ(store_.list(folder_.path().string()), std::vector<std::string>{"state.json"});
    store_.writeText("victim", file("victim"), 0644);
    // The link sits at the exact name the next write will use. The store unlinks that name first
    // and then opens it with O_EXCL and O_NOFOLLOW, so the bytes go into a new file and not into
    // the victim.
    std::filesystem::create_symlink(file("victim"), LocalFileStore::temporaryPath(file("target")));
    write("mine", file("target"), 0600);
    EXPECT_EQ(testlab::readWholeFile(file("victim")), "victim");
    EXPECT_EQ(testlab::readWholeFile(file("target")), "mine");
    EXPECT_FALSE(std::filesystem::is_symlink(file("target")));
    // The folder has to be empty again, or the listing check in the short-lived round would find
    // victim and target too.
    for (const char* name : {"state.json", "victim", "target"}) store_.remove(file(name));
  }
}

TEST_F(LocalFileStoreTest, ReplacesWholeAndWritesEmptyData) {
  store_.writeText("old contents", file("a"), 0600);
  store_.writeText("new", file("a"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("a")), "new");
  // With an empty span the write loop never runs, yet the empty temporary file is still renamed
  // over the target, so the old text goes and the file stays.
  store_.write({}, file("a"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("a")), "");
  EXPECT_TRUE(store_.exists(file("a")));
}

TEST_F(LocalFileStoreTest, TemporaryNameSitsBesideTheTarget) {
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(LocalFileStore::temporaryPath("/var/lib/x/state.json"),
            "/var/lib/x/.state.json." + pid + ".tmp");
  // A bare name has no folder part, so the temporary name gets none either and lands in the
  // current folder, as the target does.
  EXPECT_EQ(LocalFileStore::temporaryPath("state.json"), ".state.json." + pid + ".tmp");
}

// Whatever step fails, the error is about the caller's file, never the
// store's temporary one, and says so in the user's language.
TEST_F(LocalFileStoreTest, WriteFailuresNameTheTargetInTheUsersLanguage) {
  struct Case {
    const char* name;
    std::function<void(const std::string& target)> prepare;
    int code;
    const char* russian;  // after the path
    const char* english;
  };
  // The cases fail at different steps: the first two when the temporary file is opened, the last
  // at the rename. In all of them the error must carry the target's path.
  const Case cases[] = {
      {"missing folder", [](const std::string&) {}, ENOENT,
       " не записан: нет такого файла или папки", " was not written: no such file or folder"},
      {"temporary name taken by a folder",
       [](const std::string& target) {
         // unlink cannot remove a folder and its result is ignored, so the exclusive open that
         // follows finds the name taken and fails with EEXIST.
         std::filesystem::create_directories(LocalFileStore::temporaryPath(target) + "/x");
       },
       EEXIST, " не записан: файл уже существует", " was not written: the file already exists"},
      {"folder in the target's place",
       [](const std::string& target) { std::filesystem::create_directories(target + "/inside"); },
       EISDIR, " не записан: это папка", " was not written: it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::TempDirectory folder;
    // The first case needs a target whose parent folder does not exist; the others need the parent
    // to be there, so that the failure comes from what prepare put in place.
    const std::string target =
        folder.file(std::string(c.name) == "missing folder" ? "missing/state.json" : "state.json");
    c.prepare(target);
    try {
      store_.writeText("x", target, 0600);
      FAIL();
    } catch (const FileStoreError& error) {
      EXPECT_EQ(error.path(), target);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.failure(), FileFailure::system);
      {
        // The inner braces end the Russian scope before the English one begins, so the two
        // language settings never overlap.
        LanguageScope russian(AppLanguage::ru);
        EXPECT_EQ(error.userText(), "файл " + target + c.russian);
      }
      LanguageScope english(AppLanguage::en);
      EXPECT_EQ(error.userText(), "the file " + target + c.english);
    }
    // Nothing of the failed write is left behind.
    EXPECT_EQ(testlab::fileExists(LocalFileStore::temporaryPath(target)),
              std::string(c.name).starts_with("temp"));
  }
}

TEST_F(LocalFileStoreTest, ALinkAtTheTemporaryNameIsRemovedNotFollowed) {
  store_.writeText("victim", file("victim"), 0644);
  std::filesystem::create_symlink(file("victim"), LocalFileStore::temporaryPath(file("target")));
  store_.writeText("mine", file("target"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("victim")), "victim");
  EXPECT_EQ(testlab::readWholeFile(file("target")), "mine");
  EXPECT_FALSE(std::filesystem::is_symlink(file("target")));
}

TEST_F(LocalFileStoreTest, FoldersBeneathARootAreMadeWithoutFollowingALink) {
  LanguageScope russian{AppLanguage::ru};
  // The root is deliberately not created here: walkBeneath finds it missing, makes it through
  // createDirectory and then opens it again with the link and owner checks.
  const std::string root = file("root");  // made with the folders below it
  // Under this umask mkdirat alone would turn 0750 into 0700. The walk calls fchmod on each folder
  // it made, which is why the intermediate folders show the full mode as well.
  const mode_t previous = ::umask(077);
  LocalFileStore::createDirectoryBeneath(root, root + "/var/lib/pelorin", 0750);
  ::umask(previous);
  for (const char* made : {"", "/var", "/var/lib", "/var/lib/pelorin"}) {
    struct stat info {};
    // lstat and not stat, so a link to a folder would not pass for a folder.
    ASSERT_EQ(::lstat((root + made).c_str(), &info), 0) << made;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
    EXPECT_EQ(info.st_mode & 0777, 0750U) << made;
  }
  // Now mkdirat reports EEXIST at each step, which the walk accepts as long as the name opens as a
  // real folder of this user.
  LocalFileStore::createDirectoryBeneath(root, root + "/var/lib/pelorin", 0750);  // there already

  struct Case {
    const char* what;
    const char* link;    // below the root, planted before the folders are made
    const char* folder;  // what is made
  };
  // The cases share one root and their links stay in place, so each uses a name of its own. The
  // last one passes through the real /var made above before it meets its link.
  const Case cases[] = {
      {"the folder itself", "/run", "/run"},
      {"a folder on the way", "/log", "/log/pelorin"},
      {"deeper on the way", "/var/cache", "/var/cache/pelorin"},
  };
  const std::string elsewhere = file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directory_symlink(elsewhere, root + c.link);
    try {
      // mkdirat does not follow the link and answers EEXIST. The open with O_NOFOLLOW then fails,
      // and fstatat shows that a link is the cause, which turns the failure into linkInPlace.
      LocalFileStore::createDirectoryBeneath(root, root + c.folder, 0755);
      FAIL() << "followed the link";
    } catch (const FileStoreError& error) {
      EXPECT_EQ(error.failure(), FileFailure::linkInPlace);
      // The message names the link and not the folder asked for: a request for /log/pelorin is
      // refused at /log.
      EXPECT_EQ(error.userText(), "папка " + root + c.link +
                                      " не создана: на этом месте символьная ссылка, а по "
                                      "ссылкам служба не идёт");
    }
    // An empty folder here proves that nothing was made through the link before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

TEST_F(LocalFileStoreTest, ARootThatIsALinkOrAForeignFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  LanguageScope russian(AppLanguage::ru);
  // The test runs as user 0 at this point, so this id differs from the one openOwnFolder compares
  // with.
  constexpr uid_t kOtherUser = 65534;
  const std::string elsewhere = file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> prepare;
    const char* refused;  // below the root ("" for the root itself)
    FileFailure failure;
    const char* text;
  };
  const char* const linkText =
      " не создана: на этом месте символьная ссылка, а по ссылкам служба не идёт";
  const char* const foreignText =
      " принадлежит другому пользователю, а служба пользуется только своими папками";
  const Case cases[] = {
      {"the root is a link",
       [&](const std::string& root) { std::filesystem::create_directory_symlink(elsewhere, root); },
       "", FileFailure::linkInPlace, linkText},
      {"the root is another user's",
       [&](const std::string& root) {
         std::filesystem::create_directory(root);
         ASSERT_EQ(::chown(root.c_str(), kOtherUser, kOtherUser), 0);
       },
       "", FileFailure::foreignFolder, foreignText},
      {"a folder on the way is another user's",
       [&](const std::string& root) {
         // The folder below /var still belongs to this user, but the walk goes from the root down
         // and must stop at /var, the first foreign folder it opens.
         std::filesystem::create_directories(root + "/var/lib");
         ASSERT_EQ(::chown((root + "/var").c_str(), kOtherUser, kOtherUser), 0);
       },
       "/var", FileFailure::foreignFolder, foreignText},
      {"the folder itself is another user's",
       [&](const std::string& root) {
         std::filesystem::create_directories(root + "/var/lib/pelorin");
         ASSERT_EQ(::chown((root + "/var/lib/pelorin").c_str(), kOtherUser, kOtherUser), 0);
       },
       "/var/lib/pelorin", FileFailure::foreignFolder, foreignText},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate root per case, because prepare changes its owner or puts a link in its place.
    const std::string root = file("root" + std::to_string(index++));
    c.prepare(root);
    // The making walk is refused before it creates anything, so the checking walk that follows
    // meets the same folders and must give the same error.
    for (const bool making : {true, false}) {
      try {
        if (making) {
          LocalFileStore::createDirectoryBeneath(root, root + "/var/lib/pelorin", 0700);
        } else {
          LocalFileStore::checkFoldersBeneath(root, root + "/var/lib/pelorin");
        }
        FAIL() << "used " << root << (making ? " to make its folders" : " as checked");
      } catch (const FileStoreError& error) {
        EXPECT_EQ(error.failure(), c.failure);
        EXPECT_EQ(error.path(), root + c.refused);
        // Both walks report through openOwnFolder with the operation "mkdir", so a plain check is
        // also expected to speak of a folder.
        EXPECT_EQ(error.userText(), "папка " + root + c.refused + c.text);
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
  // A check ends quietly where the folders end; a folder of this user passes.
  const std::string own = file("own");
  std::filesystem::create_directories(own + "/usr");
  // The walk opens the root and /usr, finds /usr/lib missing and returns. Without a mode a missing
  // folder is an ordinary end, not an error.
  EXPECT_NO_THROW(LocalFileStore::checkFoldersBeneath(own, own + "/usr/lib/pelorin"));
  EXPECT_FALSE(std::filesystem::exists(own + "/usr/lib"));
}

TEST_F(LocalFileStoreTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  // A regular file cannot be renamed over a folder, so the write succeeds up to its last step and
  // fails there.
  std::filesystem::create_directories(file("busy/inside"));
  try {
    store_.writeText("x", file("busy"), 0600);
    FAIL();
  } catch (const FileStoreError& error) {
    // The operation tells this failure from those of opening or filling the temporary file, which
    // are reported as "write".
    EXPECT_EQ(error.operation(), "rename");
    EXPECT_EQ(error.path(), file("busy"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(file("busy/inside")));
  // The error path unlinks the finished temporary file before it throws.
  EXPECT_FALSE(std::filesystem::exists(LocalFileStore::temporaryPath(file("busy"))));
}

TEST_F(LocalFileStoreTest, ACrashBetweenWriteAndRenameLeavesTheOldFile) {
  store_.writeText("old", file("profiles.json"), 0600);
  pid_t child = ::fork();
  if (child == 0) {
    // The child dies of SIGXFSZ in the middle of writing its temporary file.
    ::signal(SIGXFSZ, SIG_DFL);
    // The child asks for 1048576 bytes under a limit of 4096. The first write call stores 4096 of
    // them, and when writeAll calls again at that offset the kernel sends SIGXFSZ, whose default
    // action kills the process.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit applies to the temporary file the child is filling; the target is not touched
    // before the rename, which the child never reaches.
    LocalFileStore().writeText(std::string(1 << 20, 'n'), file("profiles.json"), 0600);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that got through the write would leave by _exit and fail this check, so the test
  // cannot pass without the crash having happened.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(testlab::readWholeFile(file("profiles.json")), "old");
  // The torn temporary file carries the dead writer's name; a new write goes through.
  store_.writeText("new", file("profiles.json"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("profiles.json")), "new");
}

TEST_F(LocalFileStoreTest, ReadsOnlyWellFormedUTF8AsText) {
  store_.writeText("Пелорин", file("good"), 0600);
  // The byte C3 opens a two-byte sequence, but 28 is no continuation byte, so the text is
  // malformed in the middle.
  store_.writeText("bad \xC3\x28 byte", file("bad"), 0600);
  EXPECT_EQ(store_.readText(file("good"), 100), "Пелорин");
  // Seven Cyrillic letters at two bytes each make 14 bytes, so a limit of 13 is one short. As text
  // this reads as none, whereas readBytes throws for a file over its limit.
  EXPECT_FALSE(store_.readText(file("good"), 13));
  EXPECT_FALSE(store_.readText(file("bad"), 100));
  EXPECT_FALSE(store_.readText(file("none"), 100));
  // Reading bytes does no UTF-8 check: 4 bytes before the malformed pair, the pair itself and 5
  // after it make 11.
  EXPECT_EQ(store_.readBytes(file("bad"), 100)->size(), 11u);
}

// A read tells the stores what kind of trouble a file is in: only a missing
// file reads as none; something that is no regular file is told apart from
// a file that is too long and from a failure of the system.
TEST_F(LocalFileStoreTest, ReadBytesTellsTheKindOfFailure) {
  constexpr std::uint64_t kLimit = 64;
  struct Case {
    const char* name;
    // Returns the path to read because some cases do not read the file they were given.
    std::function<std::string(const std::string& path)> prepare;  // the path to read
    std::optional<FileFailure> failure;                           // none: it reads
    std::size_t size;                                             // when it reads
    // Cases over the limit expect "1 MiB" in the text although the limit is 64 bytes; the wording
    // does not repeat the exact number.
    const char* reason;                                           // when it fails
  };
  const Case cases[] = {
      {"exactly the limit",
       [](const std::string& p) {
         // A stated size of 64 is not above the limit. The first read asks for 65 bytes and gets
         // 64, the next asks for one more and gets 0, which ends the loop normally.
         testlab::writeWholeFile(p, std::string(kLimit, 'x'));
         return p;
       },
       std::nullopt, kLimit, ""},
      {"one byte past the limit",
       [](const std::string& p) {
         // The size from fstat, 65, is already above 64, so this is refused before a byte is read.
         testlab::writeWholeFile(p, std::string(kLimit + 1, 'x'));
         return p;
       },
       FileFailure::tooLarge, 0, "файл больше 1 МиБ"},
      {"a 4 GiB hole",
       [](const std::string& p) {
         testlab::writeWholeFile(p, "");
         // The stated size is compared with the limit before memory is reserved for it, so the
         // 4294967296 bytes are never allocated or read. The 64-bit type is needed because 4
         // shifted by 30 does not fit an int.
         std::filesystem::resize_file(p, std::uint64_t{4} << 30);
         return p;
       },
       FileFailure::tooLarge, 0, "файл больше 1 МиБ"},
      // The system states no size for it: the read itself stops past the limit.
      {"a file that states no size",
       [](const std::string&) { return std::string("/proc/self/maps"); }, FileFailure::tooLarge, 0,
       "файл больше 1 МиБ"},
      {"folder",
       [](const std::string& p) {
         // A folder can be opened for reading, so the open succeeds and it is the file type check
         // after fstat that refuses it.
         std::filesystem::create_directory(p);
         return p;
       },
       FileFailure::notRegularFile, 0, "это не обычный файл"},
      {"FIFO",
       [](const std::string& p) {
         ::mkfifo(p.c_str(), 0600);
         return p;
       },
       FileFailure::notRegularFile, 0, "это не обычный файл"},
      {"below a file",
       [](const std::string& p) {
         // Opening a name below a regular file gives ENOTDIR. Just ENOENT reads as a missing file,
         // so this one must throw.
         testlab::writeWholeFile(p, "");
         return p + "/below";
       },
       FileFailure::system, 0, "часть пути — не папка"},
      // Never through a link, whatever it leads to.
      {"a link to a file",
       [](const std::string& p) {
         testlab::writeWholeFile(p + ".target", "secret");
         std::filesystem::create_symlink(p + ".target", p);
         return p;
       },
       FileFailure::linkInPlace, 0, "на этом месте символьная ссылка, а по ссылкам служба не идёт"},
      {"a link to nothing",
       [](const std::string& p) {
         // With links refused the open fails with ELOOP whether or not the target exists.
         // Followed, this link would give ENOENT and pass for a missing file.
         std::filesystem::create_symlink(p + ".missing", p);
         return p;
       },
       FileFailure::linkInPlace, 0, "на этом месте символьная ссылка, а по ссылкам служба не идёт"},
  };
  LanguageScope russian(AppLanguage::ru);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::TempDirectory folder;
    const std::string path = c.prepare(folder.file("f"));
    try {
      std::optional<Bytes> bytes = service_.readBytes(path, kLimit);
      // An empty result means a missing file, which no case in the table expects.
      ASSERT_TRUE(bytes);
      EXPECT_FALSE(c.failure);
      EXPECT_EQ(bytes->size(), c.size);
    } catch (const FileStoreError& error) {
      ASSERT_TRUE(c.failure) << error.what();
      EXPECT_EQ(error.failure(), *c.failure);
      EXPECT_EQ(error.operation(), "read");
      EXPECT_EQ(error.path(), path);
      EXPECT_EQ(error.reasonText(), c.reason);
    }
  }
  EXPECT_FALSE(store_.readBytes(file("none"), kLimit));
  // A user's programs read through a link of theirs (a profiles file linked
  // from the user's dotfiles); only the service refuses one.
  testlab::writeWholeFile(file("dotfiles profiles"), "linked");
  std::filesystem::create_symlink(file("dotfiles profiles"), file("profiles link"));
  const std::optional<Bytes> linked = store_.readBytes(file("profiles link"), kLimit);
  ASSERT_TRUE(linked);
  EXPECT_EQ(std::string(linked->begin(), linked->end()), "linked");
}

TEST_F(LocalFileStoreTest, TooManyOpenFilesIsAFailureOfTheSystemNotAMissingFile) {
  store_.writeText("{}", file("secrets"), 0600);
  try {
    // Declared inside the try block, so unwinding destroys it before the handler below runs.
    testlab::OpenFilesExhausted exhausted;
    // An empty result here would tell the caller that the file does not exist, although it was
    // merely impossible to open.
    store_.readBytes(file("secrets"), 100);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.failure(), FileFailure::system);
    EXPECT_EQ(error.code(), EMFILE);
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(error.reasonText(), "открыто слишком много файлов");
  }
}

TEST_F(LocalFileStoreTest, CreatesFoldersWithParentsAndLeavesExistingOnes) {
  mode_t previous = ::umask(0077);
  store_.createDirectory(file("a/b/c"), 0750);
  ::umask(previous);
  for (const char* name : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(testlab::fileMode(file(name)), 0750u) << name;
  ::chmod(file("a").c_str(), 0711);
  // An existing folder makes createDirectory return at once, so its 0711 is kept. This differs
  // from createDirectoryBeneath, which sets the mode on the last folder even when it was already
  // there.
  store_.createDirectory(file("a"), 0700);
  EXPECT_EQ(testlab::fileMode(file("a")), 0711u);

  store_.writeText("x", file("plain"), 0600);
  try {
    store_.createDirectory(file("plain"), 0700);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.operation(), "mkdir");
    // The number is EEXIST on Linux, chosen by createDirectory itself when stat finds something
    // other than a folder.
    EXPECT_EQ(error.code(), 17);
    EXPECT_EQ(std::string(error.what()), "mkdir " + file("plain") + ": File exists");
  }
  try {
    // The first stat fails, so the walk from the top runs: mkdir on the plain file gives EEXIST,
    // stat shows it is no folder, and the error names that prefix and not the whole path asked
    // for.
    store_.createDirectory(file("plain/below"), 0700);
    FAIL();
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.path(), file("plain"));
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(error.userText(), "папка " + file("plain") + " не создана: часть пути — не папка");
  }
}

TEST_F(LocalFileStoreTest, ListsSortedNamesWithHiddenOnes) {
  for (const char* name : {"b", ".hidden", "a", "B", "c10", "c9"})
    store_.writeText("", file(name), 0600);
  // Names are sorted by byte value: the dot comes before capitals, capitals before small letters,
  // and "c10" before "c9" because the character 1 is below 9.
  EXPECT_EQ(store_.list(folder_.path().string()),
            (std::vector<std::string>{".hidden", "B", "a", "b", "c10", "c9"}));
  EXPECT_THROW(store_.list(file("none")), std::system_error);
  // remove ignores the result of unlink, so a name that is not there is no error.
  store_.remove(file("none"));
  store_.remove(file("a"));
  EXPECT_FALSE(store_.exists(file("a")));
}

TEST_F(LocalFileStoreTest, MovesAndCopiesNeverReplace) {
  store_.writeText("one", file("one"), 0600);
  store_.writeText("two", file("two"), 0600);
  EXPECT_THROW(store_.moveWithoutReplacing(file("one"), file("two")), FileStoreError);
  // The exclusive open of the target fails before the cleanup that unlinks it can run. That order
  // matters: a cleanup at this point would delete a file the copy did not create.
  EXPECT_THROW(store_.copyWithoutReplacing(file("one"), file("two"), 0600), FileStoreError);
  EXPECT_EQ(testlab::readWholeFile(file("two")), "two");
  store_.copyWithoutReplacing(file("one"), file("copy"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("copy")), "one");
  // Copied piece by piece, longer than one piece.
  const std::string large(200000, 'L');
  store_.writeText(large, file("large"), 0600);
  // The 200000 bytes are three full buffers of 65536 and a rest of 3392, so a copy that stopped
  // after one buffer or mishandled the short last one would differ.
  store_.copyWithoutReplacing(file("large"), file("large copy"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("large copy")), large);
  // The service copies from no link; a user's programs copy through theirs.
  std::filesystem::create_symlink(file("one"), file("link"));
  try {
    // The source is opened before the target is created, so the refusal leaves no empty copy
    // behind.
    service_.copyWithoutReplacing(file("link"), file("link copy"), 0600);
    FAIL() << "copied through the link";
  } catch (const FileStoreError& error) {
    EXPECT_EQ(error.failure(), FileFailure::linkInPlace);
  }
  EXPECT_FALSE(store_.exists(file("link copy")));
  store_.copyWithoutReplacing(file("link"), file("user's copy"), 0600);
  EXPECT_EQ(testlab::readWholeFile(file("user's copy")), "one");
  // Only regular files are copied.
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  // The non-blocking open returns although the FIFO has no writer, and the type check then throws,
  // again before the target exists.
  EXPECT_THROW(store_.copyWithoutReplacing(file("fifo"), file("fifo copy"), 0600), FileStoreError);
  EXPECT_FALSE(store_.exists(file("fifo copy")));
  EXPECT_EQ(testlab::fileMode(file("copy")), 0600u);
  store_.moveWithoutReplacing(file("one"), file("moved"));
  EXPECT_FALSE(store_.exists(file("one")));
  EXPECT_EQ(testlab::readWholeFile(file("moved")), "one");
}

}  // namespace
}  // namespace pelorin::local_file_store_test
