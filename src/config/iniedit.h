#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// A param.ini as its lines, for changing values in place the way a careful
// person with a text editor would: only the lines whose values change are
// touched, everything else (comments, blank lines, unknown keys and
// sections, their order, the line ends, bytes that are no valid UTF-8) stays
// byte for byte as it was.
//
// Lines are understood exactly as IniFile reads them: the first section of
// a name counts and a repeated one is ignored; in it the first line of a key
// counts. So a value is changed where IniFile takes it from, and a key that
// is missing is added to the section's first occurrence, after its last
// line that is no comment block standing above the next section:
//
//   [History]                 setValue("History", "KeepRawDays", "60")
//   ; Days the raw answers    gives
//   ;KeepRawDays=35             ...
//                               ;KeepRawDays=35
//   ; The broker              + KeepRawDays=60
//   [MQTT]
//
// A missing section is added at the end of the file, after a blank line.
class IniEdit {
public:
    enum class LineKind {
        Blank,
        Comment, // first non-blank character ';'
        Section, // "[Name]"
        Key,     // "key=value" under a section
        Stray,   // anything IniFile skips: no '=', an empty key, a key before
                 // the first section, a '[' without ']'
    };
    struct Line {
        QByteArray bytes; // the line without its end (and without the file's BOM)
        QByteArray end;   // "\n", "\r\n", "\r", or empty for a last line without one
        LineKind kind = LineKind::Blank;
        QString name;     // Section: its name; Key: the key; both trimmed, as written
        QString value;    // Key: the value as IniFile reads it
        bool cut = false; // Key: the value was longer than IniFile keeps
        int section = -1; // index of the Section line above, -1 before the first
        // Section: the first of its name (IniFile reads it); Key: under such
        // a section and the first of its name there (IniFile takes its value).
        bool counts = false;
    };

    IniEdit() = default; // an empty file

    // The lines of data, or nullopt (with why set) for what is no param.ini
    // this monitor reads whole, which is left alone: more than
    // IniFile::MaxInputBytes, or NUL bytes (a binary file).
    static std::optional<IniEdit> fromData(QByteArrayView data, QString *why = nullptr);

    // The file as it stands now.
    QByteArray data() const;
    const QList<Line> &lines() const { return m_lines; }

    // The counting Section line of section, the counting Key line of key in
    // it; -1 when there is none. Names are matched without regard to case.
    int sectionLine(const QString &section) const;
    int keyLine(const QString &section, const QString &key) const;
    // The value IniFile reads for key; nullopt when it is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Whether value can be written so that IniFile reads it back as it is:
    // no line break, at most IniFile::MaxValueLength characters.
    static bool canHold(const QString &value);

    // Gives key the value; false, with nothing changed, when !canHold(value).
    // A value that IniFile would trim or unquote is written in double quotes.
    // An existing line keeps everything up to the blanks after its '=' and
    // its line end; nothing is written when the value is already read so.
    bool setValue(const QString &section, const QString &key, const QString &value);

    // Makes key missing, so that its default applies: each line that would
    // give it a value in section is turned into a comment (";" put before
    // it). Nothing else changes.
    void unsetValue(const QString &section, const QString &key);

private:
    void parse();
    int insertionLine(int sectionLine) const;
    QByteArray lineEnd() const;

    QByteArray m_bom;
    QList<Line> m_lines;
};
