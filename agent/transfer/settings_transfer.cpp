/*
 * Saves the whole settings to a file and loads them back, with file work done in the background.
 * An export gets its bytes from the client, writes them, then posts a notice and replies. An
 * import takes two calls: the first reads the file, keeps the document in pending_ and returns a
 * preview; the second hands that document to the client. A bad path or a confirm with nothing
 * pending throws, while later failures go to `failed`. Callbacks hold the object weakly, so once
 * it is gone neither `done` nor `failed` is called.
 */
#include "agent/transfer/settings_transfer.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "core/sync/settings_file.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Only invalidArguments keeps its meaning for the caller; every other kind becomes a plain
// failure. The message passes through unchanged.
AgentFailure failureOf(const SettingsFile::Failure& failure) {
  const AgentErrorCode code = failure.kind == SettingsFile::Failure::Kind::invalidArguments
                                  ? AgentErrorCode::invalidArguments
                                  : AgentErrorCode::failed;
  return AgentFailure(code, failure.message);
}

// Throws instead of calling `failed`, so it has to run before any work is started.
void requireFullPath(const std::string& path) {
  if (auto problem = SettingsFile::checkPath(path)) throw failureOf(*problem);
}

std::string lastComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

SettingsTransfer::SettingsTransfer(std::shared_ptr<PelorinClient> client,
                                   std::shared_ptr<FileStoring> files, Clock clock,
                                   std::function<void()> closeForms)
    : client_(std::move(client)),
      files_(std::move(files)),
      clock_(std::move(clock)),
      closeForms_(std::move(closeForms)) {}

ImportPreview SettingsTransfer::previewOf(const SettingsDocument& document, std::string fileName) {
  std::string summary = document.summary();
  // Connections that come without their password or key are named before
  // the user confirms: they open as "password missing" afterwards.
  if (auto note = document.missingSecretsNote()) summary += "\n" + *note;
  return ImportPreview{std::move(fileName), std::move(summary),
                       static_cast<std::int64_t>(document.configuration.profiles.size()),
                       static_cast<std::int64_t>(document.configuration.exits.size())};
}

// Built anew from the kept document on each call, and empty when no import is waiting.
std::optional<ImportPreview> SettingsTransfer::pendingPreview() const {
  if (!pending_) return std::nullopt;
  return previewOf(pending_->document, pending_->fileName);
}

void SettingsTransfer::exportSettings(const std::string& path,
                                      std::function<void(ExportReply)> done, Failed failed) {
  requireFullPath(path);
  std::weak_ptr<SettingsTransfer> weak = weak_from_this();
  client_->exportSettings(
      clock_(), [weak, path, done = std::move(done),
                 failed = std::move(failed)](PelorinClient::ExportResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (const auto* failure = std::get_if<ClientFailure>(&result)) {
          return failed(AgentFailure(AgentErrorCode::failed, failure->message));
        }
        // The background task gets its own hold on the file store, so it can finish writing even
        // if this object goes away.
        std::shared_ptr<FileStoring> files = self->files_;
        self->client_->queue().runInBackground(
            [files, path, bytes = std::move(std::get<std::string>(result))] {
              return SettingsFile::write(*files, path, bytes);
            },
            [weak, path, done, failed](std::optional<SettingsFile::Failure> problem) {
              auto self = weak.lock();
              if (!self) return;
              if (problem) return failed(failureOf(*problem));
              // Reached only after the write succeeded, so the notice never names a file that was
              // not saved.
              self->client_->postNotice(
                  ClientNotice::Kind::info,
                  tr("Настройки сохранены в «%@». Внутри пароли и ключи: храните файл как пароль.",
                     lastComponent(path)));
              done(ExportReply{path});
            });
      });
}

void SettingsTransfer::openImport(const std::string& path, std::function<void(ImportPreview)> done,
                                  Failed failed) {
  requireFullPath(path);
  std::weak_ptr<SettingsTransfer> weak = weak_from_this();
  std::shared_ptr<FileStoring> files = files_;
  client_->queue().runInBackground(
      [files, path] { return SettingsFile::read(*files, path); },
      [weak, path, done = std::move(done),
       failed = std::move(failed)](std::variant<SettingsDocument, SettingsFile::Failure> read) {
        auto self = weak.lock();
        if (!self) return;
        if (const auto* failure = std::get_if<SettingsFile::Failure>(&read)) {
          return failed(failureOf(*failure));
        }
        Pending pending{std::move(std::get<SettingsDocument>(read)), lastComponent(path)};
        ImportPreview preview = previewOf(pending.document, pending.fileName);
        // A newly read file replaces one still waiting. A failed read has returned above, so it
        // leaves the earlier one in place.
        self->pending_ = std::move(pending);
        done(std::move(preview));
      });
}

void SettingsTransfer::confirmImport(Done done, Failed failed) {
  if (!pending_) {
    throw AgentFailure(AgentErrorCode::notFound,
                       tr("Нет файла для импорта: откройте его командой transfer.importOpen"));
  }
  // Taken out before the import starts: a second confirm finds nothing and throws, and after a
  // failure the file has to be opened again.
  Pending pending = std::move(*pending_);
  pending_.reset();
  std::weak_ptr<SettingsTransfer> weak = weak_from_this();
  client_->importSettings(
      std::move(pending.document),
      [weak, fileName = std::move(pending.fileName), done = std::move(done),
       failed = std::move(failed)](PelorinClient::ImportResult result) {
        auto self = weak.lock();
        if (!self) return;
        // Open forms belong to the settings that were replaced.
        if (result.replaced) self->closeForms_();
        // A result can be both replaced and have a problem; the forms are then closed and the
        // failure is still reported.
        if (result.problem) return failed(AgentFailure(AgentErrorCode::failed, *result.problem));
        self->client_->postNotice(
            ClientNotice::Kind::info,
            tr("Настройки заменены из «%@». Все подключения выключены.", fileName));
        done();
      });
}

}  // namespace pelorin
