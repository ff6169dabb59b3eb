#include "config/iniedit.h"

#include "config/inifile.h"

#include <QSet>

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

bool sameName(const QString &a, const QString &b)
{
    return a.toCaseFolded() == b.toCaseFolded();
}

// The value's text after '=' so that IniFile reads value back.
QByteArray encoded(const QString &value)
{
    const bool quoted = value.size() >= 2 && value.front() == value.back()
            && (value.front() == u'"' || value.front() == u'\'');
    if (value != value.trimmed() || quoted)
        return '"' + value.toUtf8() + '"';
    return value.toUtf8();
}

IniEdit::Line plainLine(const QByteArray &bytes, const QByteArray &end)
{
    IniEdit::Line line;
    line.bytes = bytes;
    line.end = end;
    return line;
}

} // namespace

std::optional<IniEdit> IniEdit::fromData(QByteArrayView data, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (data.size() > IniFile::MaxInputBytes)
        return refuse(QStringLiteral("it is larger than %1 KiB, more than the monitor reads of a param.ini")
                              .arg(IniFile::MaxInputBytes / 1024));
    if (data.contains('\0'))
        return refuse(QStringLiteral("it holds NUL bytes: no text file"));

    IniEdit edit;
    if (data.startsWith(Bom)) {
        edit.m_bom = Bom;
        data = data.sliced(Bom.size());
    }
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        Line line;
        line.bytes = data.sliced(pos, end - pos).toByteArray();
        if (end < data.size()) {
            const qsizetype endSize = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1;
            line.end = data.sliced(end, endSize).toByteArray();
            end += endSize;
        }
        edit.m_lines.append(line);
        pos = end;
    }
    edit.parse();
    return edit;
}

QByteArray IniEdit::data() const
{
    QByteArray out = m_bom;
    for (const Line &line : m_lines)
        out += line.bytes + line.end;
    return out;
}

void IniEdit::parse()
{
    QSet<QString> sections;  // folded names seen
    QSet<QString> keys;      // folded keys seen in the current section
    int current = -1;        // the Section line above
    bool currentCounts = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        Line &line = m_lines[i];
        // IniFile decodes the file whole, and QString::fromUtf8 drops a byte
        // order mark only at the start of what it decodes: a line of its
        // own keeps one, except the first.
        QString text = QString::fromUtf8(line.bytes);
        if (i > 0 && line.bytes.startsWith(Bom))
            text.prepend(QChar(0xFEFF));
        const QStringView trimmed = QStringView(text).trimmed();
        line.name.clear();
        line.value.clear();
        line.cut = false;
        line.counts = false;
        line.section = current;
        if (trimmed.isEmpty()) {
            line.kind = LineKind::Blank;
        } else if (trimmed.front() == u';') {
            line.kind = LineKind::Comment;
        } else if (trimmed.front() == u'[') {
            const qsizetype close = trimmed.lastIndexOf(u']');
            if (close < 0) {
                line.kind = LineKind::Stray;
                continue;
            }
            line.kind = LineKind::Section;
            line.name = trimmed.sliced(1, close - 1).trimmed().toString();
            const QString folded = line.name.toCaseFolded();
            line.counts = !sections.contains(folded);
            sections.insert(folded);
            current = i;
            currentCounts = line.counts;
            keys.clear();
        } else {
            const qsizetype equals = trimmed.indexOf(u'=');
            const QStringView key = equals < 0 ? QStringView() : trimmed.first(equals).trimmed();
            if (equals < 0 || current < 0 || key.isEmpty()) {
                line.kind = LineKind::Stray;
                continue;
            }
            line.kind = LineKind::Key;
            line.name = key.toString();
            const QStringView raw = trimmed.sliced(equals + 1);
            line.value = IniFile::valueOf(raw);
            QStringView whole = raw.trimmed();
            if (whole.size() >= 2 && whole.front() == whole.back() && (whole.front() == u'"' || whole.front() == u'\''))
                whole = whole.sliced(1, whole.size() - 2);
            line.cut = whole.size() > IniFile::MaxValueLength;
            const QString folded = line.name.toCaseFolded();
            line.counts = currentCounts && !keys.contains(folded);
            keys.insert(folded);
        }
    }
}

int IniEdit::sectionLine(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.kind == LineKind::Section && line.counts && sameName(line.name, section))
            return i;
    }
    return -1;
}

int IniEdit::keyLine(const QString &section, const QString &key) const
{
    const int s = sectionLine(section);
    if (s < 0)
        return -1;
    for (int i = s + 1; i < m_lines.size() && m_lines[i].kind != LineKind::Section; ++i) {
        const Line &line = m_lines[i];
        if (line.kind == LineKind::Key && line.counts && sameName(line.name, key))
            return i;
    }
    return -1;
}

std::optional<QString> IniEdit::value(const QString &section, const QString &key) const
{
    const int k = keyLine(section, key);
    if (k < 0)
        return std::nullopt;
    return m_lines[k].value;
}

bool IniEdit::canHold(const QString &value)
{
    return value.size() <= IniFile::MaxValueLength && !value.contains(u'\n') && !value.contains(u'\r');
}

QByteArray IniEdit::lineEnd() const
{
    for (const Line &line : m_lines)
        if (!line.end.isEmpty())
            return line.end;
    return QByteArrayLiteral("\n");
}

int IniEdit::insertionLine(int s) const
{
    int next = s + 1;
    while (next < m_lines.size() && m_lines[next].kind != LineKind::Section)
        ++next;
    int last = s;
    for (int i = s + 1; i < next; ++i)
        if (m_lines[i].kind != LineKind::Blank)
            last = i;
    if (next == m_lines.size() || last == s)
        return last;
    // Comments after a blank line, right above the next section, speak of
    // that section: the new key goes before them.
    int blockStart = last;
    while (blockStart > s && m_lines[blockStart].kind == LineKind::Comment)
        --blockStart;
    ++blockStart;
    if (blockStart <= last && m_lines[blockStart - 1].kind == LineKind::Blank) {
        last = blockStart - 1;
        while (last > s && m_lines[last].kind == LineKind::Blank)
            --last;
    }
    return last;
}

bool IniEdit::setValue(const QString &section, const QString &key, const QString &value)
{
    if (!canHold(value))
        return false;
    const QByteArray eol = lineEnd();
    if (const int k = keyLine(section, key); k >= 0) {
        Line &line = m_lines[k];
        if (line.value == value && !line.cut)
            return true;
        qsizetype at = line.bytes.indexOf('=') + 1;
        while (at < line.bytes.size() && (line.bytes[at] == ' ' || line.bytes[at] == '\t'))
            ++at;
        line.bytes = line.bytes.left(at) + encoded(value);
        parse();
        return true;
    }
    Line added;
    added.bytes = key.toUtf8() + '=' + encoded(value);
    added.end = eol;
    if (const int s = sectionLine(section); s >= 0) {
        const int after = insertionLine(s);
        if (m_lines[after].end.isEmpty())
            m_lines[after].end = eol;
        m_lines.insert(after + 1, added);
    } else {
        if (!m_lines.isEmpty()) {
            if (m_lines.last().end.isEmpty())
                m_lines.last().end = eol;
            if (m_lines.last().kind != LineKind::Blank)
                m_lines.append(plainLine(QByteArray(), eol));
        }
        m_lines.append(plainLine('[' + section.toUtf8() + ']', eol));
        m_lines.append(added);
    }
    parse();
    return true;
}

void IniEdit::unsetValue(const QString &section, const QString &key)
{
    // A later line of the same key counts once the first is gone: each is
    // turned into a comment until none gives the key a value.
    for (int k = keyLine(section, key); k >= 0; k = keyLine(section, key)) {
        m_lines[k].bytes.prepend(';');
        parse();
    }
}
