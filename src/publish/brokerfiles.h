#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The files a connection to the broker reads: the password file and the
// certificate authorities for TLS. Each is read at every connection
// attempt, on the attempt's own thread; nothing here blocks on a FIFO or a
// device, and every refusal is one sentence naming the file.

// Why a password file of this mode (st_mode) and group may not be used,
// or an empty string when it may: secretFileProblem() (config/secretfile.h)
// for a "password file", e.g.
//   "password file /etc/brelvon/mqtt.pass is readable by others (mode 0644); it must not be (chmod 600)"
QString passwordFileProblem(const QString &path, mode_t mode, gid_t fileGroup, gid_t ownGroup);

// The first line of the password file: readSecretFile() for a "password
// file" (at most 4 KiB, refused as passwordFileProblem() says for the
// process's effective group).
bool readPasswordFile(const QString &path, QByteArray &password, QString &error);

// Why caFile cannot give the certificate authorities to trust, or an empty
// string when it can: it must be a readable regular file of at most
// MaxCaFileBytes that holds PEM certificates ("-----BEGIN CERTIFICATE-----"
// and the base64 of a DER structure), none of them damaged. E.g.
//   "CA file /x/ca.pem cannot be read (No such file or directory)"
//   "CA file /x/ca.pem is not a PEM certificate"
QString caFileProblem(const QString &caFile);
constexpr qint64 MaxCaFileBytes = 16 * 1024 * 1024;

// The PEM certificates in text: how many there are, and the number (from
// 1) of the first one whose body is no base64 of a DER structure, or 0.
struct PemCount {
    int certificates = 0;
    int firstDamaged = 0;
};
PemCount countPemCertificates(const QByteArray &text);
