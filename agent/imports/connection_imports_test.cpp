/*
 * Runs the imports against real files, FIFOs and devices, and checks both the drafts they give and
 * the exact problem texts. A virtual work queue stands for the main queue and its workers: a test
 * starts an import inside runSync, then drains the queue so that the reading and the answer take
 * place. A wrapper around the real store counts the reads and notes on which side they ran.
 * Fixtures are found relative to the working directory, so the tests depend on where they are
 * started.
 */
#include "agent/imports/connection_imports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/dispatch/virtual_work_queue.h"
#include "core/store/local_file_store.h"
#include "core/text/l10n.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::connection_imports_test {
namespace {

using namespace std::chrono_literals;
using namespace ConnectionImports;

const std::string kKey = "mAyrdvf2asQfDsX5QXJnHktZqwsn0y004hww/4T3Mno=";

// ru_maxrss is a high-water mark in KiB on Linux. It does not fall when memory is freed, so even a
// short-lived large buffer shows in the difference of two calls.
long peakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The imports refuse relative paths, so fixtures are made absolute first. The normalising step
// folds "../.." as text, without looking at the disk.
std::string fixturePath(const std::string& relative) {
  return std::filesystem::absolute(relative).lexically_normal().string();
}

// The real store, counting reads and noting whether each ran on the main
// queue.
class WatchedFiles final : public FileStoring {
 public:
  explicit WatchedFiles(const WorkQueue* queue = nullptr) : queue_(queue) {}
  std::optional<Bytes> readBytes(const std::string& path, std::uint64_t maxBytes) override {
    // Counted before the call is passed on, so a read that throws or finds no file is counted as
    // well.
    ++reads;
    // Without a queue the wrapper just counts, and readOnMain stays false.
    if (queue_ && queue_->isCurrent()) readOnMain = true;
    return real_.readBytes(path, maxBytes);
  }
  void write(std::span<const std::uint8_t> bytes, const std::string& path,
             std::uint32_t mode) override {
    real_.write(bytes, path, mode);
  }
  void remove(const std::string& path) override { real_.remove(path); }
  std::vector<std::string> list(const std::string& folder) override { return real_.list(folder); }
  bool exists(const std::string& path) override { return real_.exists(path); }
  void createDirectory(const std::string& path, std::uint32_t mode) override {
    real_.createDirectory(path, mode);
  }
  void moveWithoutReplacing(const std::string& from, const std::string& to) override {
    real_.moveWithoutReplacing(from, to);
  }
  void copyWithoutReplacing(const std::string& from, const std::string& to,
                            std::uint32_t mode) override {
    real_.copyWithoutReplacing(from, to, mode);
  }

  int reads = 0;
  bool readOnMain = false;

 private:
  const WorkQueue* queue_;
  LocalFileStore real_;
};

class ConnectionImportsTest : public ::testing::Test {
 protected:
  // Problem texts are compared word for word in Russian, and one test below switches the language,
  // so each test sets it anew.
  void SetUp() override { L10n::setLanguage(AppLanguage::ru); }

  // readFile with a bound: a reader that blocks fails the test instead of
  // hanging it (the FIFO is then opened for writing to let it go).
  ReadResult boundedRead(const std::string& path) {
    // The thread and this function share the task. readFile takes the store by reference, which a
    // temporary object could not bind to, hence the dereferenced pointer; the store lives until
    // the read has returned.
    auto task = std::make_shared<std::packaged_task<ReadResult()>>(
        [path] { return readFile(*std::make_shared<LocalFileStore>(), path); });
    auto result = task->get_future();
    std::thread reader([task] { (*task)(); });
    if (result.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "reading " << path << " blocked";
      // Opening the writing end releases a reader that waits in open, and closing it again gives
      // that reader an end of file. O_NONBLOCK makes this open fail instead of hanging when no
      // reader is there.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Joined on both paths, because destroying a thread that is still joinable ends the whole
    // program.
    reader.join();
    return result.get();
  }

  ExitImportOutcome importExitSync(const ExitImportArgs& args,
                                   std::shared_ptr<FileStoring> files = nullptr) {
    if (!files) files = std::make_shared<LocalFileStore>();
    std::optional<ExitImportOutcome> outcome;
    // The import is started as a command on the main queue would start it. Text is answered within
    // this block; a file is answered while runUntilIdle drains the queue. The callback refers to
    // the local `outcome`, which is still alive then.
    queue.runSync([&] {
      importExit(
          queue, files, args, false, [] { return kKey; },
          [&](ExitImportOutcome result) { outcome = std::move(result); });
    });
    queue.runUntilIdle();
    // Throwing fails the one test with a clear message, where dereferencing an empty optional
    // would be undefined behaviour.
    if (!outcome) throw std::runtime_error("the import did not answer");
    return std::move(*outcome);
  }
  // A successful import gives a text that matches no expected problem, so one comparison covers
  // both outcomes and the failure output stays readable.
  std::string problemOf(const ExitImportOutcome& outcome) {
    const auto* problem = std::get_if<std::string>(&outcome);
    return problem ? *problem : "(imported)";
  }

  VirtualWorkQueue queue;
  testlab::TempDirectory folder;
};

TEST_F(ConnectionImportsTest, ReadsOnlyRegularFilesUpToTheLimitAndNeverWaits) {
  const std::string fifo = folder.file("pipe");
  // No one opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The two files differ by one byte: 65536 bytes are still read whole, 65537 are refused.
  testlab::writeWholeFile(folder.file("exact"), std::string(kMaxFileBytes, 'a'));
  testlab::writeWholeFile(folder.file("over"), std::string(kMaxFileBytes + 1, 'a'));
  std::filesystem::create_directory(folder.file("folder"));

  struct Case {
    std::string path;
    std::optional<ReadFailure> failure;  // none: read whole
  };
  const std::vector<Case> cases{
      {"relative/exit.conf", ReadFailure{ReadFailure::Kind::notAbsolute, {}}},
      {folder.file("missing"), ReadFailure{ReadFailure::Kind::unreadable, "файл не найден"}},
      {fifo, ReadFailure{ReadFailure::Kind::unreadable, "это не обычный файл"}},
      {"/dev/zero", ReadFailure{ReadFailure::Kind::unreadable, "это не обычный файл"}},
      {folder.file("folder"),
       ReadFailure{ReadFailure::Kind::unreadable, "это каталог, а нужен файл"}},
      {folder.file("over"), ReadFailure{ReadFailure::Kind::tooLarge, {}}},
      {folder.file("exact"), std::nullopt},
  };
  // Measured after the large test strings were built, so that they are part of the starting value
  // and not of the growth.
  const long peakBefore = peakMemoryKiB();
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const ReadResult result = boundedRead(c.path);
    // Stricter than the five seconds in boundedRead, so a read that is slow but does end fails
    // too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.path;
    if (c.failure) {
      const auto* failure = std::get_if<ReadFailure>(&result);
      ASSERT_TRUE(failure) << c.path;
      EXPECT_EQ(*failure, *c.failure) << c.path;
    } else {
      ASSERT_TRUE(std::holds_alternative<Bytes>(result)) << c.path;
      EXPECT_EQ(std::get<Bytes>(result).size(), kMaxFileBytes);
    }
  }
  // Nothing was read past the limit: the peak use of memory stays where it was.
  EXPECT_LT(peakMemoryKiB() - peakBefore, 16 * 1024);
}

TEST_F(ConnectionImportsTest, FilesAreReadOffTheMainQueueAndAnsweredOnIt) {
  // The wrapper is given the queue here so that it can tell a read on the main queue from one in a
  // job.
  auto files = std::make_shared<WatchedFiles>(&queue);
  const std::string path = fixturePath("testdata/exit_code_excluded.json");
  bool answeredOnMain = false;
  std::optional<ExitImportOutcome> outcome;
  // The arguments are a temporary that is gone before the job runs, so the read below succeeds
  // only if importExit copied the path.
  queue.runSync([&] {
    importExit(
        queue, files, ExitImportArgs{std::nullopt, path}, false, [] { return kKey; },
        [&](ExitImportOutcome result) {
          answeredOnMain = queue.isCurrent();
          outcome = std::move(result);
        });
  });
  // Nothing was read inside the command itself.
  EXPECT_EQ(files->reads, 0);
  // Runs the background job first and then its answer, which is why the counters may change from
  // here on.
  queue.runUntilIdle();
  EXPECT_EQ(files->reads, 1);
  EXPECT_FALSE(files->readOnMain);
  EXPECT_TRUE(answeredOnMain);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<ImportedExit>(*outcome)) << problemOf(*outcome);
}

TEST_F(ConnectionImportsTest, AnExitCodeWithoutKeyGetsOneAndKeepsItsExcludedRoutes) {
  const ExitImportOutcome outcome =
      importExitSync({std::nullopt, fixturePath("testdata/exit_code_excluded.json")});
  ASSERT_TRUE(std::holds_alternative<ImportedExit>(outcome)) << problemOf(outcome);
  const ImportedExit& imported = std::get<ImportedExit>(outcome);
  EXPECT_EQ(imported.excludedRoutes, (std::vector<std::string>{"10.0.0.0/7", "198.51.100.0/24",
                                                               "198.51.100.0/24", "127.0.0.0/8"}));
  // The code carries no client key: one was made, and the form says so.
  EXPECT_TRUE(imported.importedWithoutKey);
  EXPECT_EQ(imported.draft.privateKey, kKey);
  EXPECT_TRUE(imported.draft.isNew);
  EXPECT_FALSE(imported.draft.synced);
  EXPECT_EQ(imported.draft.profile.name, "Хельсинки");
  EXPECT_EQ(imported.draft.profile.endpointHost, "203.0.113.7");

  // The fixture again, this time as text and with `synced` set, to show that the flag reaches the
  // draft; above it was false.
  const ExitImportOutcome synced = importExitText(
      testlab::readWholeFile("testdata/exit_code_excluded.json"), true, [] { return kKey; });
  ASSERT_TRUE(std::holds_alternative<ImportedExit>(synced));
  EXPECT_TRUE(std::get<ImportedExit>(synced).draft.synced);
}

TEST_F(ConnectionImportsTest, ExitImportProblemsOpenNothing) {
  const std::string large = folder.file("large.conf");
  testlab::writeWholeFile(large, std::string(kMaxFileBytes + 1, '#'));
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The wording is taken from the parser itself, so this test checks that its message is passed on
  // unchanged and does not fix the text.
  const std::string empty = std::get<ExitImportParseError>(ExitImport::parse("")).message();

  struct Case {
    ExitImportArgs args;
    std::string problem;
  };
  // The first two cases show that missing text and empty text are treated alike when there is no
  // path.
  const std::vector<Case> cases{
      {{std::nullopt, std::nullopt}, empty},
      {{"", std::nullopt}, empty},
      {{std::nullopt, "exit.conf"}, "Нужен полный путь к файлу"},
      {{std::nullopt, large}, "Файл больше 64 КБ: это не настройки выхода"},
      {{std::nullopt, fifo}, "Файл не прочитан: это не обычный файл"},
      {{std::nullopt, "/dev/zero"}, "Файл не прочитан: это не обычный файл"},
      {{std::nullopt, folder.file("gone.conf")}, "Файл не прочитан: файл не найден"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problemOf(importExitSync(c.args)), c.problem)
        << c.args.text.value_or("-") << " " << c.args.path.value_or("-");
  }
}

TEST_F(ConnectionImportsTest, PastedTextWinsOverThePathAndBadBytesAreRepaired) {
  auto files = std::make_shared<WatchedFiles>();
  const std::string text = testlab::readWholeFile("../../core/importing/testdata/client.conf");
  // The path names a device that would be refused, so a successful import together with zero reads
  // shows that the path was left alone.
  const ExitImportOutcome pasted = importExitSync({text, "/dev/zero"}, files);
  EXPECT_EQ(files->reads, 0);
  ASSERT_TRUE(std::holds_alternative<ImportedExit>(pasted)) << problemOf(pasted);
  // The key alone would prove little, as the generator returns the same one. This flag shows that
  // it came from the pasted text.
  EXPECT_FALSE(std::get<ImportedExit>(pasted).importedWithoutKey);
  EXPECT_EQ(std::get<ImportedExit>(pasted).draft.privateKey, kKey);

  // A comment in another encoding does not stop the file.
  const std::string latin1 = folder.file("latin1.conf");
  // The byte E9 is a Latin-1 letter. In UTF-8 it would open a three-byte sequence, and the "s"
  // after it cannot continue one, so the text is invalid until it is repaired.
  testlab::writeWholeFile(latin1, "# r\xe9seau\n" + text);
  const ExitImportOutcome repaired = importExitSync({std::nullopt, latin1});
  ASSERT_TRUE(std::holds_alternative<ImportedExit>(repaired)) << problemOf(repaired);
  // A setting from below the damaged comment still arrives, so the repair did not cut the text
  // short.
  EXPECT_EQ(std::get<ImportedExit>(repaired).draft.profile.endpointPort, 51820);
}

TEST_F(ConnectionImportsTest, FortiFilesGiveOneDraftPerReadableFileInPathOrder) {
  // Readable files stand first and last with five failing ones between them, so an import that
  // stopped at the first problem, or lost the pairing of paths and results, would be noticed.
  const std::vector<std::string> paths{
      fixturePath("../../core/importing/testdata/openfortivpn-every-key.conf"),
      folder.file("missing.conf"),
      fixturePath("testdata/no-host.conf"),
      "office.conf",
      fixturePath("testdata/binary.conf"),
      "/dev/zero",
      fixturePath("../../core/importing/testdata/windows-bom-crlf.conf"),
  };
  std::optional<FortiImportResult> result;
  queue.runSync([&] {
    importForti(queue, std::make_shared<LocalFileStore>(), paths, true,
                [&](FortiImportResult each) { result = std::move(each); });
  });
  queue.runUntilIdle();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->created.size(), 2u);
  const ImportedProfile& first = result->created[0];
  EXPECT_EQ(first.importedFrom, "openfortivpn-every-key.conf");
  // The draft's name has lost the extension, while importedFrom keeps it.
  EXPECT_EQ(first.draft.profile.name, "openfortivpn-every-key");
  EXPECT_EQ(first.draft.profile.host, "vpn-gateway");
  EXPECT_EQ(first.draft.password, "bar");
  EXPECT_TRUE(first.draft.isNew);
  EXPECT_TRUE(first.draft.synced);
  EXPECT_FALSE(first.notes.empty());
  EXPECT_EQ(first.carried, "Шлюз, логин, пароль, область и отпечатки перенесены из файла.");
  EXPECT_EQ(result->created[1].importedFrom, "windows-bom-crlf.conf");
  EXPECT_EQ(result->created[1].draft.profile.host, "gw.corp.test");
  // This sentence leaves out the fingerprints that the first file's sentence names: it lists what
  // the particular file gave.
  EXPECT_EQ(result->created[1].carried, "Шлюз, логин, пароль и область перенесены из файла.");

  // The problems keep the order of the paths as well. Reading failures and parsing failures share
  // one list, so each line needs the file's name to be told apart.
  EXPECT_EQ(
      result->problems,
      (std::vector<std::string>{
          "«missing.conf»: файл не найден",
          "«no-host.conf»: " + FortiConfImport::failureText(FortiConfImport::Failure::noHostLine),
          "«office.conf»: нужен полный путь к файлу",
          "«binary.conf»: " + FortiConfImport::failureText(FortiConfImport::Failure::notText),
          "«zero»: это не обычный файл",
      }));

  // Cleared so that the checks below cannot pass on the answer from the first import.
  result.reset();
  queue.runSync([&] {
    importForti(queue, std::make_shared<LocalFileStore>(), {}, false,
                [&](FortiImportResult each) { result = std::move(each); });
  });
  queue.runUntilIdle();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->created.empty());
  EXPECT_TRUE(result->problems.empty());
}

// A list of files is taken up to the cap; one file more refuses the whole
// list before anything is read, so that no form opens from half of it.
TEST_F(ConnectionImportsTest, AFortiListLongerThanTheCapIsRefusedWholeWithoutReading) {
  const std::string readable =
      fixturePath("../../core/importing/testdata/openfortivpn-every-key.conf");
  // The first path can be read and all the others are missing, so a list that is taken gives one
  // draft and count - 1 problems. `count` must be at least 1, since front() needs an element.
  const auto listOf = [&](std::size_t count) {
    std::vector<std::string> paths(count, folder.file("missing.conf"));
    paths.front() = readable;
    return paths;
  };
  // At the cap all 100 paths are read, the 99 missing ones included. One path more gives no draft
  // and no read, although the first file could have been imported.
  const struct {
    std::size_t count;
    AppLanguage language;
    std::size_t created;
    int reads;
    std::string firstProblem;
  } cases[] = {
      {kMaxFortiFiles, AppLanguage::ru, 1, static_cast<int>(kMaxFortiFiles),
       "«missing.conf»: файл не найден"},
      {kMaxFortiFiles + 1, AppLanguage::ru, 0, 0,
       "Слишком много файлов за один раз: 101. Выберите не больше 100"},
      {100000, AppLanguage::en, 0, 0, "Too many files at once: 100000. Choose at most 100"},
  };
  for (const auto& c : cases) {
    // The refusal is worded when the import runs, so the language has to be set before it.
    L10n::setLanguage(c.language);
    auto files = std::make_shared<WatchedFiles>(&queue);
    std::optional<FortiImportResult> result;
    queue.runSync([&] {
      importForti(queue, files, listOf(c.count), false,
                  [&](FortiImportResult each) { result = std::move(each); });
    });
    queue.runUntilIdle();
    ASSERT_TRUE(result) << c.count;
    EXPECT_EQ(result->created.size(), c.created) << c.count;
    EXPECT_EQ(files->reads, c.reads) << c.count;
    ASSERT_FALSE(result->problems.empty()) << c.count;
    EXPECT_EQ(result->problems.front(), c.firstProblem) << c.count;
    // A refused list gives a single line however long it is; the accepted one gives 100 - 1 = 99
    // lines.
    EXPECT_EQ(result->problems.size(), c.created == 0 ? 1u : c.count - 1) << c.count;
  }
  // The language is shared by the whole process, so it is put back for whatever test runs next.
  L10n::setLanguage(AppLanguage::ru);
}

TEST_F(ConnectionImportsTest, AFortiFileOverTheLimitIsRefusedWithItsName) {
  const std::string large = folder.file("big.conf");
  // The first line is a valid host setting, and the filler brings the file to 22 + 65536 bytes. If
  // the reader cut the file at the limit instead of refusing it, the rest would still parse and a
  // draft would appear.
  testlab::writeWholeFile(large, "host = gw.example.com\n" + std::string(kMaxFileBytes, '#'));
  // Reading and importing are called directly here, as neither step needs the queue.
  const FortiImportResult result =
      importFortiFiles({large}, {readFile(*std::make_shared<LocalFileStore>(), large)}, false);
  EXPECT_TRUE(result.created.empty());
  EXPECT_EQ(result.problems, std::vector<std::string>{
                                 "«big.conf»: файл больше 64 КБ — это не настройки openfortivpn"});
}

}  // namespace
}  // namespace pelorin::connection_imports_test
