#include "exporttarget.h"

#include "historyfile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace history {

QString exportRefusal(const QString &file, const QString &historyPath)
{
    const QString target = historyfile::resolvedPath(file);
    const std::optional<historyfile::FileId> targetId = historyfile::fileId(file);
    const QString history = historyfile::resolvedPath(historyPath);
    for (const char *suffix : {"", "-wal", "-shm", "-journal", ".lock"}) {
        const QString part = history + QLatin1String(suffix);
        bool same = target == part;
        if (!same && targetId) {
            // Another name of the same file: a hard link, a bind mount.
            const std::optional<historyfile::FileId> id = historyfile::fileId(part);
            same = id && *id == *targetId;
        }
        if (!same)
            continue;
        if (*suffix == '\0')
            return QStringLiteral("cannot write %1: it is the history file %2, which an export only reads").arg(file, history);
        return QStringLiteral("cannot write %1: it is %2, which belongs to the history file %3").arg(file, part, history);
    }
    return {};
}

ExportTarget::ExportTarget(const QString &file, std::unique_ptr<QFileDevice> device, bool replaces)
    : m_file(file), m_device(std::move(device)), m_replaces(replaces)
{
}

ExportTarget::~ExportTarget()
{
    cancel();
}

std::unique_ptr<ExportTarget> ExportTarget::open(const QString &file, const QString &historyPath, QString *error)
{
    if (const QString refusal = exportRefusal(file, historyPath); !refusal.isEmpty()) {
        *error = refusal;
        return nullptr;
    }
    const QByteArray name = QFile::encodeName(file);
    struct stat st{};
    const bool exists = ::stat(name.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("cannot write %1: it is a folder").arg(file);
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: replaced, it would be gone for its other users.
        // Opened as a shell's ">" does, without truncating or making anything.
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            *error = QStringLiteral("cannot write %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        auto out = std::make_unique<QFile>();
        if (!out->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            *error = QStringLiteral("cannot write %1: %2").arg(file, out->errorString());
            return nullptr;
        }
        return std::unique_ptr<ExportTarget>(new ExportTarget(file, std::move(out), false));
    }
    auto out = std::make_unique<QSaveFile>(file);
    if (!out->open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, out->errorString());
        return nullptr;
    }
    return std::unique_ptr<ExportTarget>(new ExportTarget(file, std::move(out), true));
}

QFileDevice &ExportTarget::device()
{
    return *m_device;
}

bool ExportTarget::commit(QString *error)
{
    bool ok = false;
    if (m_replaces) {
        ok = static_cast<QSaveFile &>(*m_device).commit();
    } else {
        ok = m_device->flush() && m_device->error() == QFileDevice::NoError;
        m_device->close();
    }
    if (!ok)
        *error = QStringLiteral("cannot write %1: %2").arg(m_file, m_device->errorString());
    m_device.reset();
    return ok;
}

void ExportTarget::cancel()
{
    if (m_device && m_replaces)
        static_cast<QSaveFile &>(*m_device).cancelWriting();
    m_device.reset();
}

} // namespace history
