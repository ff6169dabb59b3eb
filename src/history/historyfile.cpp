#include "historyfile.h"

#include "historyschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace historyfile {

namespace {

quint32 bigEndian32(const unsigned char *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Recognition refused(const QString &reason)
{
    return {Kind::Refused, reason};
}

// Reads exactly size bytes at offset, or fewer at the end of the file.
qint64 readAt(int fd, void *into, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char *>(into) + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// A file opened for reading only if it is a regular file: never blocks on a
// pipe put in its place meanwhile. -1 with errno set otherwise.
int openRegular(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The write-ahead log holds a copy of the first page with the Brelvon mark.
// Its header (32 bytes): magic 0x377f0682 or 0x377f0683 at 0, the page size
// at 8, two salts at 16 and 20; then frames of a 24-byte header (the page
// number at 0, the salts again at 8) and the page. Frames are read up to
// the first whose salts differ (left from an earlier log, which SQLite
// ignores as well), and no further than MaxScan bytes.
bool walHoldsMark(const QString &walPath)
{
    constexpr qint64 MaxScan = qint64(256) << 20;
    const int fd = openRegular(walPath);
    if (fd < 0)
        return false;
    bool found = false;
    unsigned char header[32];
    if (readAt(fd, header, sizeof header, 0) == qint64(sizeof header)) {
        const quint32 magic = bigEndian32(header);
        const quint32 pageSize = bigEndian32(header + 8);
        const bool valid = (magic == 0x377f0682 || magic == 0x377f0683) && pageSize >= 512 && pageSize <= 65536
                           && (pageSize & (pageSize - 1)) == 0;
        const qint64 frameSize = 24 + qint64(pageSize);
        // The frame header and the first page's bytes up to the application id.
        unsigned char frame[24 + 72];
        for (qint64 at = 32; valid && !found && at + frameSize <= 32 + MaxScan; at += frameSize) {
            if (readAt(fd, frame, sizeof frame, at) != qint64(sizeof frame))
                break;
            if (std::memcmp(frame + 8, header + 16, 8) != 0)
                break;
            found = bigEndian32(frame) == 1 && bigEndian32(frame + 24 + 68) == quint32(HistorySchema::ApplicationId);
        }
    }
    ::close(fd);
    return found;
}

mode_t currentUmask()
{
    // Read where the kernel shows it: umask() itself can only be asked by
    // setting it, for every thread at once.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        const qint64 n = readAt(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        const QByteArray status(buffer, int(qMax<qint64>(n, 0)));
        const qsizetype at = status.indexOf("\nUmask:");
        if (at >= 0) {
            bool ok = false;
            const mode_t mask = mode_t(status.mid(at + 7, status.indexOf('\n', at + 1) - at - 7).trimmed().toUInt(&ok, 8));
            if (ok)
                return mask & 0777;
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

QString resolvedPath(const QString &path)
{
    QString target = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo link(target);
        if (!link.isSymLink())
            break;
        const QString next = link.symLinkTarget();
        if (next.isEmpty())
            break;
        target = next;
    }
    const QFileInfo info(target);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

std::optional<FileId> fileId(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool stillNames(const QString &path, const FileId &id)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return FileId{st.st_dev, st.st_ino} == id;
}

Recognition recognise(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return {Kind::Missing, {}};
        return refused(QStringLiteral("it cannot be looked at (%1)").arg(errnoText(errno)));
    }
    if (S_ISDIR(st.st_mode))
        return refused(QStringLiteral("it is a folder, not a file"));
    if (!S_ISREG(st.st_mode))
        return refused(QStringLiteral("it is not a regular file (a device, a pipe or a socket); left as it is"));
    if (st.st_size == 0)
        return {Kind::Empty, {}};

    const int fd = openRegular(path);
    if (fd < 0)
        return refused(QStringLiteral("it cannot be read (%1)").arg(errnoText(errno)));
    unsigned char header[100];
    const qint64 n = readAt(fd, header, sizeof header, 0);
    ::close(fd);
    static const char Magic[] = "SQLite format 3"; // and its terminating zero: 16 bytes
    if (n != qint64(sizeof header) || std::memcmp(header, Magic, sizeof Magic) != 0)
        return refused(QStringLiteral("it is not a history file (no SQLite database); left as it is"));
    const auto applicationId = qint32(bigEndian32(header + 68));
    const auto userVersion = qint32(bigEndian32(header + 60));
    if (applicationId == HistorySchema::ApplicationId)
        return {Kind::Ours, {}};
    if (applicationId == 0 && walHoldsMark(path + QStringLiteral("-wal")))
        return {Kind::Ours, {}};
    if (applicationId != 0)
        return refused(QStringLiteral("it is an SQLite database of another program (application id %1, version %2); "
                                      "left as it is")
                               .arg(applicationId)
                               .arg(userVersion));
    return refused(QStringLiteral("it is an SQLite database without the Brelvon mark (another program's, or damaged); "
                                  "left as it is"));
}

mode_t newFileMode(mode_t umask)
{
    const mode_t allowed = 0666 & ~umask;
    return (umask & 007) == 007 ? allowed : (allowed & 0600);
}

mode_t newFileMode()
{
    return newFileMode(currentUmask());
}

QString makeFolder(const QString &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(dir).toStdString()), ec);
    if (ec)
        return QStringLiteral("the folder %1 cannot be made (%2)").arg(dir, QString::fromLocal8Bit(ec.message()));
    return {};
}

QString makeFile(const QString &path)
{
    const mode_t mode = newFileMode();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          mode);
    if (fd < 0)
        return errno == EEXIST ? QString() : QStringLiteral("the file cannot be made (%1)").arg(errnoText(errno));
    ::fchmod(fd, mode);
    ::close(fd);
    return {};
}

std::unique_ptr<QLockFile> lock(const QString &path, QString *reason)
{
    const QString lockPath = path + QStringLiteral(".lock");
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Never stale by age: a running monitor may hold it for months. A lock
    // whose process is gone is taken over all the same.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        ::chmod(QFile::encodeName(lockPath).constData(), newFileMode());
        return lock;
    }
    qint64 pid = 0;
    QString host, app;
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        if (lock->getLockInfo(&pid, &host, &app))
            *reason = QStringLiteral("in use by another monitor (pid %1)").arg(pid);
        else
            *reason = QStringLiteral("in use by another monitor");
        break;
    case QLockFile::PermissionError:
        *reason = QStringLiteral("the lock file %1 cannot be made (permission denied)").arg(lockPath);
        break;
    default:
        *reason = QStringLiteral("the lock file %1 cannot be made").arg(lockPath);
        break;
    }
    return nullptr;
}

QString moveAside(const QString &path, qint64 nowMs, QString *error)
{
    const QString stamp = QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(target)) {
        *error = file.errorString();
        return {};
    }
    // The log and index go with it: the log may hold its last commits.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString from = path + QLatin1String(suffix);
        if (QFileInfo::exists(from))
            QFile::rename(from, target + QLatin1String(suffix));
    }
    return target;
}

} // namespace historyfile
