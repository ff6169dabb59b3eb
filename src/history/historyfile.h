#pragma once

#include <QString>

class QLockFile;

#include <memory>
#include <optional>

#include <sys/types.h>

// The history file on disk, before SQLite is let at it: where a path leads,
// whether what is there is a Brelvon history, which file a path names now,
// the permissions of a new one, its folder, its lock, and moving a damaged
// one aside. Nothing here writes into an existing file.
namespace historyfile {

// Where path leads: links followed (also a link to a file not made yet),
// then the canonical path of an existing file, or the canonical folder and
// the name. Without the folder, the absolute path with links followed.
//   "/home/op/pv.sqlite" -> "/srv/pv/history.sqlite" (a link to it)
QString resolvedPath(const QString &path);

// Which file a path names, by device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId &, const FileId &) = default;
};
// The file path names (links followed); nullopt when there is none or it
// cannot be looked at.
std::optional<FileId> fileId(const QString &path);
// False only when path names no file now, or another file than id: a
// file deleted, moved away or replaced. A path that cannot be looked at
// (an input/output error) still counts as naming it.
bool stillNames(const QString &path, const FileId &id);

enum class Kind {
    Missing, // nothing at the path: ours to make
    Empty,   // a file of 0 bytes: ours to fill
    Ours,    // an SQLite file with the Brelvon mark (PRAGMA application_id),
             // in its header or in its write-ahead log: ours, even damaged
    Refused, // anything else: never opened by SQLite, never renamed
};

struct Recognition {
    Kind kind = Kind::Missing;
    // Refused: why, for the line after "not recording into <path>: ",
    // e.g. "it is not a history file (no SQLite database); left as it is".
    QString reason;
};

// Looks at the file at path by reading it, never through SQLite: its first
// 100 bytes (SQLite's header: "SQLite format 3\0", the user version at
// offset 60, the application id at offset 68) and, when the mark is not
// there, the copies of the first page in "<path>-wal" (a file keeps its
// mark there alone until SQLite's first checkpoint).
Recognition recognise(const QString &path);

// The permissions of a new history file; SQLite gives its -wal, -shm and
// -journal files those of the file, and the store its lock file. The owner
// alone may read and write, unless the umask keeps every other user out by
// itself (all of 007, as the service's UMask=0027 does): then the group gets
// what the umask leaves it.
//   umask 022 -> 0600, 002 -> 0600, 077 -> 0600, 027 -> 0640, 007 -> 0660
mode_t newFileMode(mode_t umask);
// newFileMode() for this process's umask.
mode_t newFileMode();

// Makes the folder dir and those above it. Returns why it cannot be made
// ("the folder /srv/pv cannot be made (Permission denied)"), or empty.
QString makeFolder(const QString &dir);
// Makes an empty file at path with newFileMode(), unless one is there
// already. Returns why it cannot be made, or empty.
QString makeFile(const QString &path);
// Takes the lock "<path>.lock" (QLockFile, never stale by age; the lock of a
// process that no longer runs is taken over), with newFileMode(). nullptr
// when it cannot be taken, with the reason: "in use by another monitor
// (pid 123)", "the lock file <path>.lock cannot be made (permission denied)".
std::unique_ptr<QLockFile> lock(const QString &path, QString *reason);
// Renames the file at path to "<path>.damaged-<yyyyMMddTHHmmss>" (local time
// of nowMs; "-2", "-3"... when taken), its -wal and -shm files with it.
// Returns the new name, or empty with the reason in *error.
QString moveAside(const QString &path, qint64 nowMs, QString *error);

} // namespace historyfile
