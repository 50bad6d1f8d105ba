#include "ui/shell/ui_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QStringDecoder>

#include "ui/agent_link/agent_log.h"

namespace pelorin::ui {

bool settingsTextReadable(const QByteArray& text) {
  if (text.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8(text);
  if (utf8.hasError()) return false;
  for (QStringView line : QStringView(decoded).split(u'\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      if (!line.endsWith(u']')) return false;
      continue;
    }
    if (!line.contains(u'=')) return false;
  }
  return true;
}

namespace {

// Why the file at `path` cannot be read whole; empty when it can (or when
// there is none).
QString damageOf(const QString& path, const QSettings& settings) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return {};
  if (!info.isFile()) return QStringLiteral("это не обычный файл");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("не открывается: ") + file.errorString();
  if (!settingsTextReadable(file.readAll())) return QStringLiteral("повреждён");
  if (settings.status() != QSettings::NoError) return QStringLiteral("не разбирается");
  return {};
}

// A free name beside the damaged file that says when it was set aside.
QString asideName(const QString& path) {
  const QString base =
      path + QStringLiteral(".bad-") +
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss'Z'"));
  QString candidate = base;
  for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
    candidate = base + QLatin1Char('-') + QString::number(n);
  }
  return candidate;
}

// Makes the rename of a written file durable: the toolkit's writer replaces
// the file atomically but leaves the folder entry to the kernel.
void syncFolderOf(const QString& path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes pending changes at once and reports a failed write.
void commit(QSettings& settings) {
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    qCWarning(lcUi).noquote() << "не удалось записать файл настроек интерфейса"
                              << settings.fileName();
    return;
  }
  syncFolderOf(settings.fileName());
}

}  // namespace

std::unique_ptr<QSettings> openSettingsFile() {
  if (QCoreApplication::organizationName().isEmpty()) return nullptr;
  auto settings = std::make_unique<QSettings>();
  const QString path = settings->fileName();
  const QString damage = damageOf(path, *settings);
  if (damage.isEmpty()) return settings;
  settings.reset();
  const QString aside = asideName(path);
  if (!QFile::rename(path, aside)) {
    // Nothing may be written over a file that could still hold the user's
    // values: this run keeps its settings in memory only.
    static QString reported;
    if (reported != path) {
      reported = path;
      qCWarning(lcUi).noquote() << "файл настроек интерфейса" << path << damage
                                << "и не откладывается: настройки этого запуска не сохраняются";
    }
    return nullptr;
  }
  syncFolderOf(path);
  qCWarning(lcUi).noquote() << "файл настроек интерфейса" << path << damage << "- отложен как"
                            << aside << ", взяты значения по умолчанию";
  return std::make_unique<QSettings>();
}

UiSettings::UiSettings(QObject* parent) : QObject(parent) {}

UiSettings* UiSettings::instance() {
  static UiSettings* const store = new UiSettings(nullptr);
  return store;
}

UiSettings* UiSettings::create(QQmlEngine*, QJSEngine*) {
  UiSettings* store = instance();
  QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
  return store;
}

bool UiSettings::persistent() const {
  return !QCoreApplication::organizationName().isEmpty();
}

std::unique_ptr<QSettings> UiSettings::open() const {
  return persistent() ? openSettingsFile() : nullptr;
}

QVariant UiSettings::value(const QString& key, const QVariant& defaultValue) const {
  if (const auto settings = open()) return settings->value(key, defaultValue);
  return memory_.value(key, defaultValue);
}

void UiSettings::setValue(const QString& key, const QVariant& value) {
  if (const auto settings = open()) {
    settings->setValue(key, value);
    commit(*settings);
  } else {
    memory_.insert(key, value);
  }
  emit changed(key);
}

void UiSettings::remove(const QString& key) {
  if (const auto settings = open()) {
    // The toolkit reads an empty key as "everything": not what was asked.
    if (!key.isEmpty()) {
      settings->remove(key);
      commit(*settings);
    }
  } else {
    memory_.remove(key);
  }
  emit changed(key);
}

void UiSettings::removePrefix(const QString& prefix) {
  if (const auto settings = open()) {
    for (const QString& key : settings->allKeys()) {
      if (key.startsWith(prefix)) settings->remove(key);
    }
    commit(*settings);
  } else {
    for (auto it = memory_.begin(); it != memory_.end();) {
      it = it.key().startsWith(prefix) ? memory_.erase(it) : std::next(it);
    }
  }
  emit changed(prefix);
}

}  // namespace pelorin::ui
