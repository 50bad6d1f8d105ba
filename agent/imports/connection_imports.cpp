/*
 * Turns pasted text and configuration files into drafts, or into a message saying why not. Both
 * file imports take the same path: a background job reads each file into bytes or a failure, then
 * a callback parses the results and builds the outcome. Parsing is kept in functions that need no
 * queue, so text already at hand goes straight to them. Failures travel as values from the reading
 * step to the final callback, where they become text for the user.
 */
#include "agent/imports/connection_imports.h"

#include <cerrno>
#include <filesystem>

#include "core/base/utf8.h"
#include "core/importing/exit_import.h"
#include "core/importing/forti_conf_import.h"
#include "core/sync/settings_file.h"
#include "core/text/l10n.h"

namespace pelorin::ConnectionImports {

namespace {

// Messages show just the last part of the path, so "/dev/zero" appears as "zero".
std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Drops the last extension only: "office.vpn.conf" gives "office.vpn".
std::string nameWithoutExtension(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// "«name»: " before the reason of one openfortivpn file.
std::string fileLine(const std::string& path, const std::string& reason) {
  return "«" + fileName(path) + "»: " + reason;
}

}  // namespace

ReadResult readFile(FileStoring& files, const std::string& path) {
  // Checked before the store is touched, since a relative path would depend on the working
  // directory of this process. An empty path ends here as well.
  if (!path.starts_with('/')) return ReadFailure{ReadFailure::Kind::notAbsolute, {}};
  try {
    // No value means that the file does not exist. An ENOENT error is built for it so that
    // fileProblem words this case like the other read errors.
    std::optional<Bytes> bytes = files.readBytes(path, kMaxFileBytes);
    if (!bytes) {
      return ReadFailure{ReadFailure::Kind::unreadable,
                         SettingsFile::fileProblem(FileStoreError(path, "read", ENOENT))};
    }
    return std::move(*bytes);
  } catch (const FileStoreError& error) {
    // The size limit has a kind of its own because each import words that refusal differently; the
    // other store errors keep their reason as text.
    if (error.failure() == FileFailure::tooLarge)
      return ReadFailure{ReadFailure::Kind::tooLarge, {}};
    return ReadFailure{ReadFailure::Kind::unreadable, SettingsFile::fileProblem(error)};
  }
}

void readFilesOffMain(WorkQueue& queue, std::shared_ptr<FileStoring> files,
                      std::vector<std::string> paths,
                      std::function<void(std::vector<ReadResult>)> done) {
  // Here `done` runs inside this call, before it returns, and no job is queued.
  if (paths.empty()) {
    done({});
    return;
  }
  // The job owns the paths and a share of the store, so both outlive the caller.
  queue.runInBackground(
      [files = std::move(files), paths = std::move(paths)] {
        std::vector<ReadResult> results;
        results.reserve(paths.size());
        // A failed file adds a result too, so that results[i] stays paired with paths[i];
        // importFortiFiles relies on this.
        for (const std::string& path : paths) results.push_back(readFile(*files, path));
        return results;
      },
      std::move(done));
}

ExitImportOutcome importExitText(std::string_view text, bool synced,
                                 const std::function<std::string()>& makePrivateKey) {
  auto parsed = ExitImport::parse(text);
  if (auto* error = std::get_if<ExitImport::ParseError>(&parsed)) return error->message();
  const ExitImport& import = std::get<ExitImport>(parsed);

  ImportedExit imported;
  imported.draft = ExitDraft::fromImport(import, std::nullopt, makePrivateKey);
  imported.draft.synced = synced;
  // Asks the import and not the draft, which may already hold a key from makePrivateKey.
  imported.importedWithoutKey = !import.clientPrivateKey.has_value();
  imported.excludedRoutes = import.excludedRoutes;
  return imported;
}

void importExit(WorkQueue& queue, std::shared_ptr<FileStoring> files, const ExitImportArgs& args,
                bool synced, std::function<std::string()> makePrivateKey,
                std::function<void(ExitImportOutcome)> done) {
  const std::string text = args.text.value_or("");
  // Empty text counts as no text, so the path is used if there is one. This branch answers before
  // the call returns.
  if (!text.empty() || !args.path) {
    done(importExitText(text, synced, makePrivateKey));
    return;
  }
  // The path is copied into the list, so `args` need not outlive this call. One path gives one
  // result, which is why front() is valid in the callback.
  readFilesOffMain(queue, std::move(files), {*args.path},
                   [synced, makePrivateKey = std::move(makePrivateKey),
                    done = std::move(done)](std::vector<ReadResult> results) {
                     // Each kind of failure returns, so the code after this block finds bytes in
                     // the result.
                     if (const auto* failure = std::get_if<ReadFailure>(&results.front())) {
                       switch (failure->kind) {
                         case ReadFailure::Kind::notAbsolute:
                           return done(tr("Нужен полный путь к файлу"));
                         case ReadFailure::Kind::tooLarge:
                           return done(tr("Файл больше 64 КБ: это не настройки выхода"));
                         case ReadFailure::Kind::unreadable:
                           return done(tr("Файл не прочитан: %@", failure->reason));
                       }
                     }
                     const Bytes& bytes = std::get<Bytes>(results.front());
                     done(importExitText(repairedUTF8(toString(bytes)), synced, makePrivateKey));
                   });
}

FortiImportResult importFortiFiles(const std::vector<std::string>& paths,
                                   const std::vector<ReadResult>& results, bool synced) {
  FortiImportResult imported;
  // Stops at the shorter list, so a path without a result is passed over.
  for (std::size_t index = 0; index < paths.size() && index < results.size(); ++index) {
    const std::string& path = paths[index];
    if (const auto* failure = std::get_if<ReadFailure>(&results[index])) {
      switch (failure->kind) {
        case ReadFailure::Kind::notAbsolute:
          imported.problems.push_back(tr("«%@»: нужен полный путь к файлу", fileName(path)));
          break;
        case ReadFailure::Kind::tooLarge:
          imported.problems.push_back(
              fileLine(path, tr("файл больше 64 КБ — это не настройки openfortivpn")));
          break;
        case ReadFailure::Kind::unreadable:
          imported.problems.push_back(fileLine(path, failure->reason));
          break;
      }
      continue;
    }
    // The bytes go to the parser unrepaired, unlike in importExit, so that it can refuse a file
    // that is not text.
    auto parsed = FortiConfImport::parse(toString(std::get<Bytes>(results[index])));
    if (const auto* failure = std::get_if<FortiConfImport::Failure>(&parsed)) {
      imported.problems.push_back(fileLine(path, FortiConfImport::failureText(*failure)));
      continue;
    }
    const FortiConfImport& import = std::get<FortiConfImport>(parsed);
    ImportedProfile profile{ProfileDraft::fromImport(import), fileName(path), import.carriedText(),
                            import.notes};
    // The connection is named after its file, so "office.conf" gives "office".
    profile.draft.profile.name = nameWithoutExtension(path);
    profile.draft.synced = synced;
    imported.created.push_back(std::move(profile));
  }
  return imported;
}

void importForti(WorkQueue& queue, std::shared_ptr<FileStoring> files,
                 std::vector<std::string> paths, bool synced,
                 std::function<void(FortiImportResult)> done) {
  // Exactly kMaxFortiFiles paths still pass; one more is answered at once.
  if (paths.size() > kMaxFortiFiles) {
    done(FortiImportResult{{},
                           {tr("Слишком много файлов за один раз: %@. Выберите не больше %@",
                               std::to_string(paths.size()), std::to_string(kMaxFortiFiles))}});
    return;
  }
  // The job and the callback each need their own copy of the paths, the callback for the names in
  // its messages. Moving the list into one could leave the other empty, as the order in which
  // arguments are evaluated is not fixed.
  readFilesOffMain(queue, std::move(files), paths,
                   [paths, synced, done = std::move(done)](std::vector<ReadResult> results) {
                     done(importFortiFiles(paths, results, synced));
                   });
}

}  // namespace pelorin::ConnectionImports
