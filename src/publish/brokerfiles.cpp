#include "brokerfiles.h"

#include "config/secretfile.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens path for reading without waiting on a FIFO or a device; -1 with
// errno set on failure.
int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Reads up to limit bytes; false with errno set on a read error.
bool readUpTo(int fd, qint64 limit, QByteArray &out)
{
    out.clear();
    char chunk[65536];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, chunk, size_t(qMin<qint64>(sizeof chunk, limit - out.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        out.append(chunk, qsizetype(n));
    }
    return true;
}

// Whether der is one DER SEQUENCE filling it exactly, as a certificate is.
bool isDerSequence(const QByteArray &der)
{
    if (der.size() < 2 || quint8(der[0]) != 0x30)
        return false;
    const quint8 first = quint8(der[1]);
    qint64 length = 0;
    int header = 2;
    if (first < 0x80) {
        length = first;
    } else {
        const int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes)
            return false;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(der[2 + i]);
        header += bytes;
    }
    return header + length == der.size();
}

} // namespace

QString passwordFileProblem(const QString &path, mode_t mode, gid_t fileGroup, gid_t ownGroup)
{
    return secretFileProblem(QStringLiteral("password file"), path, mode, fileGroup, ownGroup);
}

bool readPasswordFile(const QString &path, QByteArray &password, QString &error)
{
    return readSecretFile(QStringLiteral("password file"), path, password, error);
}

PemCount countPemCertificates(const QByteArray &text)
{
    static const QByteArray labels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};
    PemCount count;
    qsizetype at = 0;
    while ((at = text.indexOf("-----BEGIN ", at)) >= 0) {
        const qsizetype labelAt = at + 11;
        const qsizetype labelEnd = text.indexOf("-----", labelAt);
        if (labelEnd < 0)
            break;
        const QByteArray label = text.mid(labelAt, labelEnd - labelAt);
        at = labelEnd + 5;
        if (std::find(std::begin(labels), std::end(labels), label) == std::end(labels))
            continue; // a key or a CRL beside the certificates: not ours to judge
        ++count.certificates;
        const QByteArray end = "-----END " + label + "-----";
        const qsizetype endAt = text.indexOf(end, at);
        bool damaged = endAt < 0;
        if (!damaged) {
            QByteArray body = text.mid(at, endAt - at);
            body.replace('\n', QByteArray()).replace('\r', QByteArray()).replace(' ', QByteArray()).replace('\t',
                                                                                                        QByteArray());
            const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
            damaged = !decoded || !isDerSequence(*decoded);
            at = endAt + end.size();
        }
        if (damaged && count.firstDamaged == 0)
            count.firstDamaged = count.certificates;
        if (endAt < 0)
            break;
    }
    return count;
}

QString caFileProblem(const QString &caFile)
{
    const QString file = QStringLiteral("CA file %1").arg(caFile);
    const int fd = openForReading(caFile);
    if (fd < 0)
        return QStringLiteral("%1 cannot be read (%2)").arg(file, errnoText(errno));
    QString problem;
    struct stat info {};
    QByteArray text;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("%1 cannot be read (%2)").arg(file, errnoText(errno));
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("%1 is not a regular file").arg(file);
    else if (info.st_size > MaxCaFileBytes)
        problem = QStringLiteral("%1 is too large for a CA file (%2 MiB)").arg(file).arg(info.st_size >> 20);
    else if (!readUpTo(fd, MaxCaFileBytes, text))
        problem = QStringLiteral("%1 cannot be read (%2)").arg(file, errnoText(errno));
    ::close(fd);
    if (!problem.isEmpty())
        return problem;
    const PemCount pem = countPemCertificates(text);
    if (pem.certificates == 0)
        return QStringLiteral("%1 is not a PEM certificate").arg(file);
    if (pem.firstDamaged > 0)
        return QStringLiteral("%1 holds a damaged PEM certificate (number %2 of %3)")
                .arg(file)
                .arg(pem.firstDamaged)
                .arg(pem.certificates);
    return {};
}
