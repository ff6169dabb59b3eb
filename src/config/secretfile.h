#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Files that hold a secret the monitor reads (the broker's password, the
// web view's token). Nothing here blocks on a FIFO or a device, and every
// refusal is one sentence naming the file as `what` calls it ("password
// file", "token file").

// Why a secret file of this mode (st_mode) and group may not be used, or an
// empty string when it may. As ssh does with keys: nobody but its owner may
// read or write it (chmod 600), except that its group may read it (0640,
// nothing more) when that group is ownGroup, the monitor's own primary
// group; that is the Debian way of giving a service a secret
// (root:brelvon 0640). E.g.
//   "token file /etc/brelvon/web.token is readable by others (mode 0644); it must not be (chmod 600)"
// groupMayRead false: the group may not read it either (chmod 600), e.g.
//   "token file /etc/brelvon/web.token is readable by its group (mode 0640); it must not be (chmod 600)"
QString secretFileProblem(const QString &what, const QString &path, mode_t mode, gid_t fileGroup, gid_t ownGroup,
                          bool groupMayRead = true);

// The first line of the file (without "\n" or "\r\n"), at most 4 KiB of
// it; false with error set when the file is missing, not a regular file,
// unreadable or refused by secretFileProblem() for the process's effective
// group. E.g. "the token file /x is missing or not a regular file",
// "cannot read the token file /x: Permission denied".
bool readSecretFile(const QString &what, const QString &path, QByteArray &secret, QString &error,
                    bool groupMayRead = true);
