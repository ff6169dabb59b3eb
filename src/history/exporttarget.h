#pragma once

#include <QString>

#include <memory>

class QFileDevice;

namespace history {

// Where an export is written. A regular file, or a path with nothing at it,
// is written under a temporary name and renamed into place once complete, so
// a failed export never leaves a file that looks complete. Anything else
// that can be written to (a device such as /dev/null or a terminal, a named
// pipe) is written in place and never replaced. The history file itself and
// the files SQLite and the monitor keep beside it (-wal, -shm, -journal,
// .lock) are refused, by whatever path they are named (a link, another name
// of the same file).
class ExportTarget {
public:
    ~ExportTarget();

    // Opens file for an export of the history at historyPath; nullptr with a
    // one-line reason in *error ("cannot write out.csv: ...") when it may not
    // or cannot be written.
    static std::unique_ptr<ExportTarget> open(const QString &file, const QString &historyPath, QString *error);

    QFileDevice &device();
    // Ends a complete export: renamed into place, or flushed. Returns false
    // with a one-line reason in *error.
    bool commit(QString *error);
    // Ends a failed export: a temporary file is removed, nothing renamed.
    void cancel();

private:
    ExportTarget(const QString &file, std::unique_ptr<QFileDevice> device, bool replaces);
    QString m_file;
    std::unique_ptr<QFileDevice> m_device;
    bool m_replaces = false; // a QSaveFile
};

// Why file may not receive an export of the history at historyPath: it is
// that file or one beside it that belongs to it (see ExportTarget); empty
// when it may.
QString exportRefusal(const QString &file, const QString &historyPath);

} // namespace history
