#include "agent/secrets/linux_secrets_setup.h"

#include <unistd.h>

#include "agent/secrets/vault_error.h"
#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/store/local_file_store.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kSecretServiceProbeSeconds = 10;

// A FileBlob that owns its file store.
struct OwnedFileStore {
  std::shared_ptr<LocalFileStore> files = std::make_shared<LocalFileStore>();
};
class PrivateFileBlob final : private OwnedFileStore, public FileBlob {
 public:
  explicit PrivateFileBlob(const std::string& path)
      : OwnedFileStore(),
        FileBlob(
            *files, path, [] { return now(); }, TimeZone::local()) {}
};

// The text with its first letter in upper case (Latin and Cyrillic).
std::string withCapitalFirst(const std::string& text) {
  std::u32string scalars = decodeUTF8(text, BadBytes::eachSubpart);
  if (scalars.empty()) return text;
  char32_t& first = scalars[0];
  if ((first >= U'a' && first <= U'z') || (first >= U'а' && first <= U'я')) {
    first -= 0x20;
  } else if (first >= U'ѐ' && first <= U'џ') {
    first -= 0x50;
  }
  return encodeUTF8(scalars);
}

std::string migrationErrorText(const std::exception& error) {
  return error.what();
}

LinuxSecretsSetup::Migration leftInFile(std::string log, const std::string& recordName,
                                        const std::string& path) {
  return {LinuxSecretsSetup::Migration::Outcome::leftInFile, std::move(log),
          tr("%@ остались в файле %@ (права 0600): не удалось перенести их в службу секретов. "
             "Пелорин повторит перенос при следующем запуске.",
             withCapitalFirst(recordName), path)};
}

}  // namespace

std::shared_ptr<FileBlob> LinuxSecretsSetup::fileBlob(const std::string& path) {
  return std::make_shared<PrivateFileBlob>(path);
}

bool LinuxSecretsSetup::probe(InputCommandRunning& runner, const std::string& toolPath,
                              double timeoutSeconds) {
  const CommandResult result =
      runner.run(toolPath, {"lookup", "service", "pelorin", "kind", "probe"}, timeoutSeconds);
  if (result.status == 0) return true;
  return result.status == 1 && trimText(result.errorOutput, Trim::whitespace).empty();
}

LinuxSecretsSetup::Migration LinuxSecretsSetup::migrate(BlobStoring& file, SecretToolBlob& service,
                                                        const std::string& recordName,
                                                        const std::string& path) {
  using Outcome = Migration::Outcome;
  std::optional<Bytes> bytes;
  try {
    bytes = file.read();
  } catch (const std::exception& error) {
    // A file that exists but cannot be read still holds the record: moving
    // on to an empty record in the service would lose it. It stays, and
    // its blob keeps telling the user why it cannot be read.
    return leftInFile(
        tr("%@: файл %@ не прочитан (%@), он оставлен, перенос в службу секретов отложен",
           recordName, path, migrationErrorText(error)),
        recordName, path);
  }
  if (!bytes || bytes->empty()) return {Outcome::nothingToMove, std::nullopt, std::nullopt};

  std::optional<Bytes> present;
  try {
    present = service.read();
  } catch (const std::exception& error) {
    return leftInFile(tr("%@: служба секретов не отдала запись (%@), файл %@ оставлен", recordName,
                         migrationErrorText(error), path),
                      recordName, path);
  }
  if (present) {
    return {
        Outcome::bothPresent,
        tr("%@: в службе секретов уже есть запись, файл %@ оставлен как есть", recordName, path),
        tr("В службе секретов уже есть запись (%@), а старый файл %@ остался. Пелорин "
           "использует запись в службе; если в файле остались нужные данные, перенесите их "
           "вручную, а ненужный файл удалите.",
           recordName, path)};
  }
  try {
    service.write(*bytes);
  } catch (const std::exception& error) {
    return leftInFile(tr("%@: перенос в службу секретов не удался (%@), файл %@ оставлен",
                         recordName, migrationErrorText(error), path),
                      recordName, path);
  }
  Bytes expected = *bytes;
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  std::optional<Bytes> readBack;
  try {
    readBack = service.read();
  } catch (const std::exception&) {
    readBack.reset();
  }
  if (readBack && *readBack == expected) {
    ::unlink(path.c_str());  // a file that stays is moved again next time
    return {Outcome::moved, tr("%@: перенесены из файла %@ в службу секретов", recordName, path),
            std::nullopt};
  }
  try {
    service.clear();
  } catch (const std::exception& error) {
    return leftInFile(
        tr("%@: запись в службе секретов не совпала с файлом и не удалена (%@), файл %@ "
           "оставлен; удалите запись командой secret-tool clear service pelorin",
           recordName, migrationErrorText(error), path),
        recordName, path);
  }
  return leftInFile(
      tr("%@: запись в службе секретов не совпала с файлом (удалена), файл %@ оставлен", recordName,
         path),
      recordName, path);
}

LinuxSecretsSetup LinuxSecretsSetup::make(const Inputs& inputs) {
  std::shared_ptr<FileBlob> secretsFile = fileBlob(inputs.secretsFile);
  std::shared_ptr<FileBlob> deviceFile = fileBlob(inputs.deviceFile);
  auto fileSetup = [&](const std::string& reason) {
    LinuxSecretsSetup setup;
    setup.backend = Backend::file;
    setup.secrets = secretsFile;
    setup.device = deviceFile;
    setup.note = tr("Пароли и ключи лежат в файле %@ (права 0600): %@", inputs.secretsFile, reason);
    return setup;
  };
  if (inputs.fileChosen) return fileSetup(tr("хранилище выбрано вручную."));
  const bool installed = inputs.isExecutable ? inputs.isExecutable(inputs.toolPath)
                                             : ::access(inputs.toolPath.c_str(), X_OK) == 0;
  if (!installed) {
    return fileSetup(
        tr("не установлен secret-tool. Поставьте пакет libsecret-tools и gnome-keyring (или "
           "другую службу секретов), и Пелорин перенесёт их туда."));
  }
  if (!probe(*inputs.runner, inputs.toolPath, kSecretServiceProbeSeconds)) {
    return fileSetup(
        tr("в этом сеансе нет службы секретов (нужен рабочий стол с GNOME Keyring или KWallet). "
           "Войдите в графический сеанс, и Пелорин перенесёт их туда."));
  }
  std::shared_ptr<SecretToolBlob> secretsService =
      SecretToolBlob::connectionSecrets(inputs.runner, inputs.toolPath);
  std::shared_ptr<SecretToolBlob> deviceService =
      SecretToolBlob::deviceRecord(inputs.runner, inputs.toolPath);

  LinuxSecretsSetup setup;
  std::vector<std::string> notes;
  const Migration secrets =
      migrate(*secretsFile, *secretsService, tr("пароли и ключи"), inputs.secretsFile);
  const Migration device =
      migrate(*deviceFile, *deviceService, tr("ключ устройства"), inputs.deviceFile);
  for (const Migration* migration : {&secrets, &device}) {
    if (migration->log) setup.log.push_back(*migration->log);
    if (migration->note) notes.push_back(*migration->note);
  }
  setup.secrets = secrets.usesFile() ? std::shared_ptr<BlobStoring>(secretsFile)
                                     : std::shared_ptr<BlobStoring>(secretsService);
  setup.device = device.usesFile() ? std::shared_ptr<BlobStoring>(deviceFile)
                                   : std::shared_ptr<BlobStoring>(deviceService);
  setup.backend = secrets.usesFile() && device.usesFile() ? Backend::file : Backend::secretService;
  if (!notes.empty()) setup.note = joinText(notes, " ");
  return setup;
}

}  // namespace pelorin
