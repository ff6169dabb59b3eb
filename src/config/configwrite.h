#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading and replacing a param.ini without ever harming a file that is
// not one. Every refusal is one sentence naming the file.

// The bytes of the regular file at path (a link to one is followed), at most
// limit + 1 of them so that the caller sees a file that is too large;
// nullopt with why set when it is missing, no regular file or unreadable.
// Never blocks on a FIFO or a device.
std::optional<QByteArray> readConfigBytes(const QString &path, qint64 limit, QString *why);

// Why data could not be written to path by writeConfigFile(), or an empty
// string when it could: path is missing (its folder is made), or a regular
// file of this user (any file for root), or a link to such a file; and the
// folder of that file is writable. A device, a pipe, a folder, a link to any
// of them or to nothing, and another user's file are refused. E.g.
//   "/etc/brelvon/param.ini cannot be written (Permission denied)"
//   "/home/a/.config/brelvon/param.ini leads to /dev/null, which is no regular file"
QString configWriteProblem(const QString &path);

// Replaces the file at path with data, or makes it: data go to a new file
// beside it (its mode, and for root its owner, taken from the file it
// replaces; 0644 less the umask for a new one), flushed to the disk, then
// renamed over it, so that a reader sees the old file or the new one,
// whole, and never half of either. Through a link the file the link leads
// to is replaced and the link kept. Returns an empty string, or what went
// wrong (nothing is changed then).
QString writeConfigFile(const QString &path, const QByteArray &data);
