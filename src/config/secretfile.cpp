#include "config/secretfile.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString octal(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

QString groupName(gid_t gid)
{
    // The reentrant lookup: this may run on a connection attempt's thread.
    group entry{};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString secretFileProblem(const QString &what, const QString &path, mode_t mode, gid_t fileGroup, gid_t ownGroup,
                          bool groupMayRead)
{
    const QString file = QStringLiteral("%1 %2").arg(what, path);
    if (mode & S_IRWXO) {
        const char *how = (mode & S_IROTH) ? "readable" : (mode & S_IWOTH) ? "writable" : "executable";
        return QStringLiteral("%1 is %2 by others (mode %3); it must not be (chmod 600)")
                .arg(file, QLatin1String(how), octal(mode));
    }
    if ((mode & S_IRWXG) == 0)
        return {};
    if (!groupMayRead)
        return QStringLiteral("%1 is %2 by its group (mode %3); it must not be (chmod 600)")
                .arg(file, QLatin1String((mode & S_IRGRP) ? "readable" : (mode & S_IWGRP) ? "writable" : "executable"),
                     octal(mode));
    if ((mode & S_IRWXG) != S_IRGRP)
        return QStringLiteral("%1 is writable or executable by its group (mode %2); it must not be (chmod 600, "
                              "or 640 for the monitor's own group)")
                .arg(file, octal(mode));
    if (fileGroup != ownGroup)
        return QStringLiteral("%1 is readable by the group %2 (mode %3); only the monitor's own group %4 may read "
                              "it (chmod 600, or chgrp %4)")
                .arg(file, groupName(fileGroup), octal(mode), groupName(ownGroup));
    return {};
}

bool readSecretFile(const QString &what, const QString &path, QByteArray &secret, QString &error, bool groupMayRead)
{
    secret.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int openError = errno;
        error = openError == ENOENT ? QStringLiteral("the %1 %2 is missing or not a regular file").arg(what, path)
                                    : QStringLiteral("cannot read the %1 %2: %3").arg(what, path, errnoText(openError));
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        error = QStringLiteral("cannot read the %1 %2: %3").arg(what, path, errnoText(errno));
    } else if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("the %1 %2 is missing or not a regular file").arg(what, path);
        ok = false;
    } else {
        error = secretFileProblem(what, path, info.st_mode, info.st_gid, ::getegid(), groupMayRead);
        ok = error.isEmpty();
    }
    if (ok) {
        char chunk[4096];
        while (secret.size() < qsizetype(sizeof chunk)) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk - size_t(secret.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = QStringLiteral("cannot read the %1 %2: %3").arg(what, path, errnoText(errno));
                ok = false;
                break;
            }
            if (n == 0)
                break;
            secret.append(chunk, qsizetype(n));
        }
        std::fill(std::begin(chunk), std::end(chunk), '\0');
    }
    ::close(fd);
    if (!ok) {
        secret.fill('\0');
        secret.clear();
        return false;
    }
    const qsizetype end = secret.indexOf('\n');
    if (end >= 0) {
        std::fill(secret.begin() + end, secret.end(), '\0'); // what follows the first line is not kept
        secret.truncate(end);
    }
    if (secret.endsWith('\r'))
        secret.chop(1);
    return true;
}
