#include "config/configwrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encodedPath(const QString &path)
{
    return QFile::encodeName(path);
}

// The file that writing path replaces or makes, and what it is now.
struct Target {
    QString file;
    bool exists = false;
    struct stat info {};
    QString problem;
};

// The nearest folder of path that exists, to be asked whether a file may be
// made below it.
QString existingFolder(QString folder)
{
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            break;
        folder = up;
    }
    return folder;
}

Target targetOf(const QString &path)
{
    Target t;
    t.file = path;
    struct stat link {};
    if (::lstat(encodedPath(path).constData(), &link) != 0) {
        if (errno != ENOENT) {
            t.problem = QStringLiteral("%1 cannot be examined (%2)").arg(path, errnoMessage(errno));
            return t;
        }
        const QString folder = existingFolder(QFileInfo(path).absolutePath());
        if (::access(encodedPath(folder).constData(), W_OK | X_OK) != 0)
            t.problem = QStringLiteral("%1 cannot be made: the folder %2 is not writable (%3)")
                                .arg(path, folder, errnoMessage(errno));
        return t;
    }
    if (S_ISLNK(link.st_mode)) {
        char real[PATH_MAX];
        if (!::realpath(encodedPath(path).constData(), real)) {
            t.problem = QStringLiteral("%1 is a link that leads nowhere (%2): left as it is")
                                .arg(path, errnoMessage(errno));
            return t;
        }
        t.file = QFile::decodeName(real);
    }
    if (::stat(encodedPath(t.file).constData(), &t.info) != 0) {
        t.problem = QStringLiteral("%1 cannot be examined (%2)").arg(t.file, errnoMessage(errno));
        return t;
    }
    if (!S_ISREG(t.info.st_mode)) {
        t.problem = t.file == path
                ? QStringLiteral("%1 is no regular file: left as it is").arg(path)
                : QStringLiteral("%1 leads to %2, which is no regular file: left as it is").arg(path, t.file);
        return t;
    }
    t.exists = true;
    const uid_t me = ::geteuid();
    if (me != 0 && t.info.st_uid != me) {
        t.problem = QStringLiteral("%1 belongs to another user: left as it is").arg(t.file);
        return t;
    }
    if (::access(encodedPath(t.file).constData(), W_OK) != 0) {
        t.problem = QStringLiteral("%1 cannot be written (%2)").arg(t.file, errnoMessage(errno));
        return t;
    }
    const QString folder = QFileInfo(t.file).absolutePath();
    if (::access(encodedPath(folder).constData(), W_OK | X_OK) != 0)
        t.problem = QStringLiteral("%1 cannot be replaced: its folder %2 is not writable (%3)")
                            .arg(t.file, folder, errnoMessage(errno));
    return t;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QByteArray> readConfigBytes(const QString &path, qint64 limit, QString *why)
{
    const auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(encodedPath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(errno == ENOENT ? QStringLiteral("%1: no such file").arg(path)
                                    : QStringLiteral("%1 cannot be read (%2)").arg(path, errnoMessage(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("%1 is no regular file").arg(path));
    }
    QByteArray data;
    char chunk[65536];
    while (data.size() <= limit) {
        const ssize_t n = ::read(fd, chunk, size_t(qMin<qint64>(sizeof chunk, limit + 1 - data.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return fail(QStringLiteral("%1 cannot be read (%2)").arg(path, errnoMessage(error)));
        }
        if (n == 0)
            break;
        data.append(chunk, qsizetype(n));
    }
    ::close(fd);
    return data;
}

QString configWriteProblem(const QString &path)
{
    return targetOf(path).problem;
}

QString writeConfigFile(const QString &path, const QByteArray &data)
{
    const Target t = targetOf(path);
    if (!t.problem.isEmpty())
        return t.problem;
    const QString folder = QFileInfo(t.file).absolutePath();
    if (!t.exists && !QDir().mkpath(folder))
        return QStringLiteral("the folder %1 cannot be made").arg(folder);

    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QStringLiteral("%1/.%2.%3")
                            .arg(folder, QFileInfo(t.file).fileName())
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        fd = ::open(encodedPath(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return QStringLiteral("%1 cannot be written: no file can be made beside it (%2)")
                .arg(t.file, errnoMessage(errno));

    int failure = 0;
    const auto step = [&failure](bool good) {
        if (!good && failure == 0)
            failure = errno ? errno : EIO;
        return good;
    };
    errno = 0;
    bool ok = step(writeAll(fd, data));
    if (ok && t.exists) {
        ok = step(::fchmod(fd, t.info.st_mode & 07777) == 0);
        if (ok && ::geteuid() == 0)
            ok = step(::fchown(fd, t.info.st_uid, t.info.st_gid) == 0);
    }
    ok = ok && step(::fsync(fd) == 0);
    ok = step(::close(fd) == 0) && ok;
    ok = ok && step(::rename(encodedPath(temporary).constData(), encodedPath(t.file).constData()) == 0);
    if (!ok) {
        ::unlink(encodedPath(temporary).constData());
        return QStringLiteral("%1 cannot be written (%2); it is as it was").arg(t.file, errnoMessage(failure));
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(encodedPath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}
