/*
 * Holds the table of every param.ini key the monitor reads and judges a param.ini against it.
 * checkConfig first walks the parsed lines for layout problems (stray lines, repeated sections and
 * keys, unknown keys), then lets ValueCheck judge each known key's value. ValueCheck first reads
 * the settings that decide whether other keys matter: the broker, TLS, Username and the web view.
 * The findings are then sorted by line, with those that have no line last. checkConfigFile
 * examines and reads a file, with a size cap, before handing its bytes to checkConfig.
 * applyFieldText writes a Settings field back through the same table.
 */
#include "config/configcheck.h"

#include "config/iniedit.h"
#include "config/inifile.h"
#include "config/configwrite.h"
#include "config/plantconfig.h"
#include "net/hostlookup.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QList<ConfigKey> makeKeys()
{
    QList<ConfigKey> keys;
    // fallback comes before min and max because most keys have no range; the arguments are placed
    // into ConfigKey's member order (section, key, kind, min, max, defaultText).
    const auto add = [&keys](const char *section, const char *key, ConfigKind kind, const QString &fallback = {},
                             int min = 0, int max = 0) {
        keys.append(ConfigKey{QLatin1String(section), QLatin1String(key), kind, min, max, fallback});
    };
    for (int slot = 1; slot <= 6; ++slot) {
        const QString prefix = QStringLiteral("Host%1").arg(slot);
        for (const auto &[suffix, kind] : {std::pair{"Name", ConfigKind::Name}, std::pair{"IP", ConfigKind::LinkHost},
                                           std::pair{"Port", ConfigKind::Port}}) {
            // Host keys have no defaultText: check() reports a missing one with PlantConfig's
            // defaults instead. link ties the Name and Port to the slot's IP, so a switched-off
            // slot skips them.
            ConfigKey k{QStringLiteral("Hosts"), prefix + QLatin1String(suffix), kind, 1, 65535, QString()};
            k.required = true;
            k.link = slot;
            keys.append(k);
        }
    }
    for (const auto &[key, kind] : {std::pair{"PanelIP", ConfigKind::LinkHost}, std::pair{"PanelPort", ConfigKind::Port}}) {
        ConfigKey k{QStringLiteral("Panel"), QLatin1String(key), kind, 1, 65535, QString()};
        k.required = true;
        // Link 7 is the panel; linkOff maps 7 to [Panel] PanelIP rather than to a HostNIP key.
        k.link = 7;
        keys.append(k);
    }
    const QString off = QStringLiteral("0");
    const QString on = QStringLiteral("1");
    add("Monitor", "AutoRead", ConfigKind::Switch, off);
    add("Polling", "AskSlot6", ConfigKind::Switch, off);
    add("History", "Enabled", ConfigKind::Switch, on);
    add("History", "Path", ConfigKind::DataFile);
    add("History", "KeepRawDays", ConfigKind::Number, QStringLiteral("35"), 1, 36500);
    add("MQTT", "Host", ConfigKind::BrokerHost);
    add("MQTT", "Port", ConfigKind::Port, QStringLiteral("1883"), 1, 65535);
    add("MQTT", "TLS", ConfigKind::Switch, off);
    add("MQTT", "CAFile", ConfigKind::ExistingFile, QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    add("MQTT", "ClientId", ConfigKind::ClientId);
    add("MQTT", "TopicPrefix", ConfigKind::TopicPrefix);
    add("MQTT", "Username", ConfigKind::Username);
    add("MQTT", "PasswordFile", ConfigKind::SecretFile);
    add("MQTT", "Discovery", ConfigKind::Switch, on);
    add("MQTT", "DiscoveryPrefix", ConfigKind::TopicPrefix, QStringLiteral("homeassistant"));
    add("Alarms", "OfflineMinutes", ConfigKind::Number, QStringLiteral("15"), 1, 1440);
    add("Alarms", "UnderperformPercent", ConfigKind::Number, QStringLiteral("70"), 1, 99);
    add("Alarms", "UnderperformMinutes", ConfigKind::Number, QStringLiteral("30"), 1, 1440);
    add("Alarms", "StateMinutes", ConfigKind::Number, QStringLiteral("30"), 1, 1440);
    add("Alarms", "SilentCycles", ConfigKind::Number, QStringLiteral("3"), 1, 100);
    add("Alarms", "ShareDays", ConfigKind::Number, QStringLiteral("14"), 1, 366);
    add("Alarms", "FeedInWatts", ConfigKind::Number, QStringLiteral("50"), 0, 100000);
    add("Web", "Enabled", ConfigKind::Switch, off);
    add("Web", "Listen", ConfigKind::ListenAddress, QStringLiteral("127.0.0.1"));
    add("Web", "Port", ConfigKind::Port, QStringLiteral("8480"), 1, 65535);
    add("Web", "TokenFile", ConfigKind::TokenFile);
    return keys;
}

// Case folding is how keys and sections are matched without regard to case.
bool same(const QString &a, const QString &b)
{
    return a.toCaseFolded() == b.toCaseFolded();
}

QString quoted(const QString &text)
{
    // Long values are cut, so that a finding stays one readable line: a 100-character value shows
    // its first 80 characters followed by "...".
    return QLatin1Char('"') + (text.size() > 80 ? text.left(80) + QStringLiteral("...") : text) + QLatin1Char('"');
}

bool hasControl(const QString &text)
{
    // Counts the C0 controls, tab included, and DEL.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool isAddress(int family, const QString &text)
{
    unsigned char buffer[sizeof(in6_addr)];
    // The buffer is large enough for either address family. 45 characters is the longest textual
    // IPv6 address. The Latin-1 round trip rejects any text that toLatin1 would alter, such as
    // text with non-Latin-1 characters.
    return text.size() <= 45 && ::inet_pton(family, text.toLatin1().constData(), buffer) == 1
            && text == QLatin1String(text.toLatin1());
}

// Whether the web view's Listen keeps it to this machine: 127.0.0.0/8, ::1,
// localhost or empty (the default 127.0.0.1).
bool isLoopback(const QString &listen)
{
    if (listen.isEmpty() || listen.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    in6_addr v6{};
    // Only ::1 is an IPv6 loopback by IN6_IS_ADDR_LOOPBACK.
    if (listen.size() <= 45 && ::inet_pton(AF_INET6, listen.toLatin1().constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return isAddress(AF_INET, listen) && listen.startsWith(QLatin1String("127."));
}

bool looksLikeIpv4(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

// The characters a client id keeps; anything else is sent as '_'.
QString safeClientId(const QString &text)
{
    // The text is cut to 64 characters first and then mapped, so "my client!" gives "my_client_".
    // Any difference from the input, whether in length or in characters, becomes a finding.
    QString out;
    for (const QChar c : text.left(64)) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                || c == u'-' || c == u'_' || c == u'.';
        out += ok ? c : QChar(u'_');
    }
    return out;
}

// A topic prefix as publishing takes it: no wildcards, control characters,
// leading '$' or '/', empty levels or trailing '/', at most 128 characters.
QString safeTopicPrefix(const QString &text)
{
    // The replacement character is caught too, so bytes that failed to decode as UTF-8 are
    // flagged.
    QString out;
    for (const QChar c : text)
        out += (c == u'+' || c == u'#' || c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
                ? QChar(u'_')
                : c;
    // Repeats until neither is left: "$/$a" becomes "a".
    while (out.startsWith(u'$') || out.startsWith(u'/'))
        out.remove(0, 1);
    // Collapses empty levels: "a///b" becomes "a/b".
    while (out.contains(QStringLiteral("//")))
        out.replace(QStringLiteral("//"), QStringLiteral("/"));
    out.truncate(128);
    // Cutting at 128 may split a surrogate pair; the lone high half is dropped.
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    // This runs after the cut because the cut can leave a '/' at the end.
    while (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

// What is wrong with a file a key names; error false for a warning.
struct FileProblem {
    QString why;
    bool error = true;
};

// The relative-path test comes before stat, which would resolve against the current folder. A
// missing DataFile is no problem, and stat failures other than a missing file are only warnings.
// The mode appears in octal, padded to three digits after the "0": 0644 shows as "0644".
FileProblem fileProblem(const QString &path, ConfigKind kind)
{
    if (QDir::isRelativePath(path))
        return {QStringLiteral("%1 is no absolute path: it would depend on the folder the monitor starts in")
                        .arg(quoted(path))};
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return kind == ConfigKind::DataFile ? FileProblem{} : FileProblem{QStringLiteral("%1: no such file").arg(path)};
        return {QStringLiteral("%1 cannot be examined by this user (%2); the service's user may")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                false};
    }
    if (S_ISDIR(info.st_mode))
        return {QStringLiteral("%1 is a folder, not a file").arg(path)};
    if (!S_ISREG(info.st_mode))
        return {QStringLiteral("%1 is no regular file").arg(path)};
    if (kind == ConfigKind::SecretFile && (info.st_mode & S_IRWXO))
        return {QStringLiteral("%1 may be read by others (mode 0%2); it must not be (chmod 600)")
                        .arg(path)
                        .arg(uint(info.st_mode & 07777), 3, 8, QLatin1Char('0'))};
    // The web view takes a token that nobody but its owner may read, its
    // group neither.
    if (kind == ConfigKind::TokenFile && (info.st_mode & (S_IRWXG | S_IRWXO)))
        return {QStringLiteral("%1 may be read by its group or others (mode 0%2); it must not be (chmod 600)")
                        .arg(path)
                        .arg(uint(info.st_mode & 07777), 3, 8, QLatin1Char('0'))};
    // access() tests the real user's read permission. A DataFile is not tested for reading, and a
    // failure here is only a warning.
    if (kind != ConfigKind::DataFile && ::access(QFile::encodeName(path).constData(), R_OK) != 0)
        return {QStringLiteral("%1 cannot be read by this user; the service's user may").arg(path), false};
    return {};
}

// The findings of the values, key by key.
class ValueCheck {
public:
    // Holds references only: the edit and the finding list must outlive it. checkConfig uses it as
    // a temporary.
    ValueCheck(const IniEdit &edit, QList<ConfigFinding> &out) : m_edit(edit), m_out(out) {}

    void run()
    {
        const auto text = [this](const char *section, const char *key) {
            return m_edit.value(QLatin1String(section), QLatin1String(key)).value_or(QString()).trimmed();
        };
        // These settings are read once, before any key is checked, because check() and
        // checkNumber() depend on them.
        const QString broker = text("MQTT", "Host");
        // The broker counts as off only for empty text or exactly "Null", case and all.
        m_mqttOn = !broker.isEmpty() && broker != QLatin1String("Null");
        // A TLS value that is not an integer counts as off here.
        m_tls = IniFile::integerOf(text("MQTT", "TLS")).value_or(0) != 0;
        m_username = text("MQTT", "Username");
        m_webOn = IniFile::integerOf(text("Web", "Enabled")).value_or(0) != 0;
        m_webListen = m_edit.value(QStringLiteral("Web"), QStringLiteral("Listen")).value_or(QStringLiteral("127.0.0.1")).trimmed();
        for (const ConfigKey &key : configKeys())
            check(key);
    }

private:
    // Uses the raw, untrimmed host, as PlantConfig::isSwitchedOff receives it. A missing host does
    // not switch its link off.
    bool linkOff(int link) const
    {
        const QString key = link == 7 ? QStringLiteral("PanelIP") : QStringLiteral("Host%1IP").arg(link);
        const auto host = m_edit.value(link == 7 ? QStringLiteral("Panel") : QStringLiteral("Hosts"), key);
        return host && PlantConfig::isSwitchedOff(*host);
    }

    void say(const ConfigKey &key, const QString &why, bool error = true)
    {
        // keyLine is 0-based and findings are 1-based; the header promises 0 for a missing key,
        // which the sort places last.
        const int line = m_edit.keyLine(key.section, key.key);
        m_out.append(ConfigFinding{error, line + 1, key.section, key.key, why});
    }

    // The early returns come first because a key whose meaning is gone must not be reported at
    // all. A value that was cut off gets that single finding and nothing else.
    void check(const ConfigKey &key)
    {
        if (key.link && key.kind != ConfigKind::LinkHost && linkOff(key.link))
            return; // a switched-off link's name and port do nothing
        const bool isFile = key.kind == ConfigKind::SecretFile || key.kind == ConfigKind::ExistingFile
                || key.kind == ConfigKind::TokenFile;
        if (isFile && key.section == QLatin1String("MQTT") && !m_mqttOn)
            return; // not read without a broker
        if (isFile && key.section == QLatin1String("Web") && !m_webOn)
            return; // not read while the web view is off
        const std::optional<QString> given = m_edit.value(key.section, key.key);
        const int line = m_edit.keyLine(key.section, key.key);
        if (line >= 0 && m_edit.lines()[line].cut)
            return say(key, QStringLiteral("longer than %1 characters: the rest is cut off").arg(IniFile::MaxValueLength));
        if (!given) {
            if (key.kind == ConfigKind::LinkHost)
                return say(key, QStringLiteral("missing: the link's host reads \"%1\" and every attempt fails")
                                        .arg(QLatin1String(PlantConfig::TextDefault)));
            if (key.kind == ConfigKind::Name)
                return say(key, QStringLiteral("missing: the group reads \"%1\"").arg(QLatin1String(PlantConfig::TextDefault)));
            if (key.link && key.kind == ConfigKind::Port)
                return say(key, QStringLiteral("missing: port %1 is used").arg(PlantConfig::IntegerDefault));
            // A missing CAFile still matters under TLS, so its default path is examined instead.
            if (key.kind == ConfigKind::ExistingFile && m_tls)
                checkFile(key, key.defaultText);
            if (key.kind == ConfigKind::TokenFile && !isLoopback(m_webListen))
                say(key, QStringLiteral("missing: the web view listens beyond this machine and needs a token"));
            return;
        }
        // Link values stay untrimmed because only exactly "Null" switches a link off;
        // checkLinkHost must see " Null" in order to report it.
        const QString value = key.link ? *given : given->trimmed();
        switch (key.kind) {
        case ConfigKind::Name:
            if (hasControl(value))
                say(key, QStringLiteral("holds control characters"));
            break;
        case ConfigKind::LinkHost:
            checkLinkHost(key, value);
            break;
        case ConfigKind::Port:
        case ConfigKind::Number:
        case ConfigKind::Switch:
            checkNumber(key, value);
            break;
        case ConfigKind::DataFile:
        case ConfigKind::SecretFile:
        case ConfigKind::ExistingFile:
        case ConfigKind::TokenFile:
            if (value.isEmpty()) {
                if (key.kind == ConfigKind::ExistingFile && m_tls)
                    say(key, QStringLiteral("empty: TLS has no certificate authorities to trust"));
                if (key.kind == ConfigKind::TokenFile && !isLoopback(m_webListen))
                    say(key, QStringLiteral("empty: the web view listens beyond this machine and needs a token"));
            } else if (key.kind == ConfigKind::SecretFile && m_username.isEmpty()) {
                // Reported as an error.
                say(key, QStringLiteral("is used only with a Username: no password is sent"));
            } else {
                checkFile(key, value);
            }
            break;
        case ConfigKind::BrokerHost:
            if (!value.isEmpty() && value != QLatin1String("Null") && !isValidHostName(value)
                && !isAddress(AF_INET6, value))
                say(key, QStringLiteral("%1 is no host name or address: nothing is published").arg(quoted(value)));
            break;
        case ConfigKind::ClientId:
            // For example, "a b" gives the finding 'used as "a_b"'. An empty value maps to itself
            // and is not reported.
            if (const QString safe = safeClientId(value); safe != value)
                say(key, QStringLiteral("%1 may hold only letters, digits, '-', '_' and '.', at most 64 of them: %2")
                                 .arg(quoted(value),
                                      safe.isEmpty() ? QStringLiteral("the default is used")
                                                     : QStringLiteral("used as ") + quoted(safe)));
            break;
        case ConfigKind::TopicPrefix:
            // Something like "$/" sanitizes to empty, so the finding reads "the default is used".
            if (const QString safe = safeTopicPrefix(value); safe != value)
                say(key, QStringLiteral("%1 cannot be a topic prefix (no '+', '#', control characters, '$' or '/' "
                                        "at its start, empty levels or '/' at its end): %2")
                                 .arg(quoted(value),
                                      safe.isEmpty() ? QStringLiteral("the default is used")
                                                     : QStringLiteral("used as ") + quoted(safe)));
            break;
        case ConfigKind::Username:
            if (hasControl(value) || value.size() > 256)
                say(key, QStringLiteral("holds control characters or is longer than 256 characters: none is sent"));
            break;
        case ConfigKind::ListenAddress:
            // Accepts localhost in any case or a literal address of either family. A host name is
            // refused.
            if (value.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && !isAddress(AF_INET, value)
                && !isAddress(AF_INET6, value))
                say(key, QStringLiteral("%1 is no IPv4 or IPv6 address (or localhost): the web view stays off")
                                 .arg(quoted(value)));
            break;
        }
    }

    // The order matters. A switched-off link returns at once; then come empty text, then
    // near-misses of "Null" ("NULL", " Null"), then malformed dotted numbers, and last anything
    // that is neither an IPv4 address nor a valid host name.
    void checkLinkHost(const ConfigKey &key, const QString &host)
    {
        if (PlantConfig::isSwitchedOff(host))
            return;
        if (host.isEmpty())
            say(key, QStringLiteral("empty: the link has no host and every attempt fails (\"Null\" switches it off)"));
        else if (host.compare(QLatin1String("Null"), Qt::CaseInsensitive) == 0 || host.trimmed() == QLatin1String("Null"))
            say(key, QStringLiteral("%1 does not switch the link off: only \"Null\", written so, does").arg(quoted(host)));
        else if (looksLikeIpv4(host) && !isAddress(AF_INET, host))
            say(key, QStringLiteral("%1 is no IPv4 address (four numbers 0 to 255, no leading zeros)").arg(quoted(host)));
        else if (!isAddress(AF_INET, host) && !isValidHostName(host))
            say(key, QStringLiteral("%1 is no IPv4 address or host name: every attempt fails").arg(quoted(host)));
    }

    // The MQTT port's fallback follows TLS, 8883 or 1883. A Switch that is no number is read as
    // its fallback, and any other integer is read as 1.
    void checkNumber(const ConfigKey &key, const QString &value)
    {
        const std::optional<int> number = IniFile::integerOf(value);
        QString fallback = key.defaultText;
        if (key.section == QLatin1String("MQTT") && key.key == QLatin1String("Port"))
            fallback = m_tls ? QStringLiteral("8883") : QStringLiteral("1883");
        const QString used = key.link ? QStringLiteral("port %1 is used").arg(PlantConfig::IntegerDefault)
                                      : QStringLiteral("the default %1 is used").arg(fallback);
        if (key.kind == ConfigKind::Switch) {
            if (!number)
                say(key, QStringLiteral("%1 is not 0 or 1: read as %2").arg(quoted(value), fallback));
            else if (*number != 0 && *number != 1)
                say(key, QStringLiteral("%1 is not 0 or 1: read as 1").arg(value));
            return;
        }
        if (!number)
            say(key, value.isEmpty() ? QStringLiteral("empty: %1").arg(used)
                                     : QStringLiteral("%1 is no number: %2").arg(quoted(value), used));
        else if (key.link && (*number < 1 || *number > 65535))
            say(key, QStringLiteral("%1 is no port (1 to 65535): the link uses port %2")
                             .arg(*number)
                             .arg(quint32(*number) & 0xFFFFu));
        else if (*number < key.min || *number > key.max)
            say(key, QStringLiteral("%1 is out of range (%2 to %3): %4").arg(*number).arg(key.min).arg(key.max).arg(used));
    }

    void checkFile(const ConfigKey &key, const QString &path)
    {
        const FileProblem problem = fileProblem(path, key.kind);
        if (!problem.why.isEmpty())
            say(key, problem.why, problem.error);
    }

    const IniEdit &m_edit;
    QList<ConfigFinding> &m_out;
    bool m_mqttOn = false;
    bool m_tls = false;
    QString m_username;
    bool m_webOn = false;
    QString m_webListen;
};

} // namespace

// Built once, on first use; the list lives to the end of the program, so the pointers that
// findConfigKey returns stay valid.
const QList<ConfigKey> &configKeys()
{
    static const QList<ConfigKey> keys = makeKeys();
    return keys;
}

// A linear search, comparing section and key by case folding.
const ConfigKey *findConfigKey(const QString &section, const QString &key)
{
    for (const ConfigKey &k : configKeys())
        if (same(k.section, section) && same(k.key, key))
            return &k;
    return nullptr;
}

bool isConfigSection(const QString &section)
{
    return std::any_of(configKeys().begin(), configKeys().end(),
                       [&section](const ConfigKey &k) { return same(k.section, section); });
}

QString ConfigFinding::text(const QString &file) const
{
    QString out = file;
    if (line > 0)
        out += QLatin1Char(':') + QString::number(line);
    out += QStringLiteral(": ");
    if (!error)
        out += QStringLiteral("warning: ");
    if (!section.isNull()) {
        out += QLatin1Char('[') + section + QLatin1Char(']');
        if (!key.isEmpty())
            out += QLatin1Char(' ') + key;
        out += QStringLiteral(": ");
    }
    return out + why;
}

QList<ConfigFinding> checkConfig(QByteArrayView data)
{
    QString why;
    const std::optional<IniEdit> edit = IniEdit::fromData(data, &why);
    if (!edit)
        return {ConfigFinding{true, 0, QString(), QString(), why}};

    QList<ConfigFinding> out;
    const QList<IniEdit::Line> &lines = edit->lines();
    QHash<QString, int> firstSection;         // folded name -> line index
    QHash<QString, int> firstKey;             // folded key of the current section -> line index
    for (int i = 0; i < lines.size(); ++i) {
        const IniEdit::Line &line = lines[i];
        const auto say = [&](const QString &section, const QString &key, const QString &text, bool error = true) {
            out.append(ConfigFinding{error, i + 1, section, key, text});
        };
        switch (line.kind) {
        case IniEdit::LineKind::Blank:
        case IniEdit::LineKind::Comment:
            break;
        case IniEdit::LineKind::Stray: {
            // The tests run in order: an open bracket, then a line without '=', then a key before
            // any section, then a line with no key name.
            const QString text = QString::fromUtf8(line.bytes).trimmed();
            if (text.startsWith(u'['))
                say(QString(), QString(), QStringLiteral("a section without its ']': the line is ignored"));
            else if (!text.contains(u'='))
                say(QString(), QString(), QStringLiteral("neither a section, a key nor a comment (those begin "
                                                          "with ';'): the line is ignored"));
            else if (line.section < 0)
                say(QString(), QString(), QStringLiteral("a key before the first section: ignored"));
            else
                say(lines[line.section].name, QString(), QStringLiteral("a value without a key: ignored"));
            break;
        }
        case IniEdit::LineKind::Section:
            // Keys repeat only within one section, so the key record starts over at each section
            // line.
            firstKey.clear();
            if (line.counts)
                firstSection.insert(line.name.toCaseFolded(), i);
            else
                say(line.name, QString(),
                    QStringLiteral("repeats the section of line %1: everything in it is ignored")
                            .arg(firstSection.value(line.name.toCaseFolded()) + 1));
            break;
        case IniEdit::LineKind::Key: {
            const IniEdit::Line &section = lines[line.section];
            if (!section.counts)
                break; // said once, at the section
            const ConfigKey *known = findConfigKey(section.name, line.name);
            // Known keys are reported in the table's spelling, not as typed.
            const QString sectionName = known ? known->section : section.name;
            const QString keyName = known ? known->key : line.name;
            if (!line.counts)
                say(sectionName, keyName, QStringLiteral("repeats the key of line %1: ignored")
                                                  .arg(firstKey.value(line.name.toCaseFolded()) + 1));
            else if (!known && isConfigSection(section.name))
                say(sectionName, keyName, QStringLiteral("unknown key: ignored"), false);
            // Only the counting occurrence is recorded, so every repeat names the first line.
            if (line.counts)
                firstKey.insert(line.name.toCaseFolded(), i);
            break;
        }
        }
    }
    ValueCheck(*edit, out).run();
    std::stable_sort(out.begin(), out.end(), [](const ConfigFinding &a, const ConfigFinding &b) {
        return (a.line ? a.line : INT_MAX) < (b.line ? b.line : INT_MAX);
    });
    return out;
}

QList<ConfigFinding> checkConfigFile(const QString &path)
{
    // The line names the file already: the reason does not repeat it.
    struct stat info {};
    // stat is called twice: first to catch a missing file, then a folder or other non-regular
    // file. Any other stat failure falls through to readConfigBytes, which reports it.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {ConfigFinding{true, 0, QString(), QString(), QStringLiteral("no such file")}};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return {ConfigFinding{true, 0, QString(), QString(),
                              S_ISDIR(info.st_mode) ? QStringLiteral("a folder, not a file")
                                                    : QStringLiteral("no regular file: not read")}};
    QString why;
    // Reads at most IniFile::MaxInputBytes; a larger file becomes one error with no line.
    const std::optional<QByteArray> data = readConfigBytes(path, IniFile::MaxInputBytes, &why);
    if (!data)
        return {ConfigFinding{true, 0, QString(), QString(), why}};
    return checkConfig(*data);
}

bool isSound(const QList<ConfigFinding> &findings)
{
    // Warnings never count against soundness, and an empty list is sound.
    return std::none_of(findings.begin(), findings.end(), [](const ConfigFinding &f) { return f.error; });
}

// The order matters. An unchanged value touches nothing. An empty field removes an optional key
// but keeps a required one, empty. A switch left at its default when absent is not added: a
// missing AutoRead with the field "0" stays missing, while "1" is written.
bool applyFieldText(IniEdit &edit, const ConfigKey &key, const QString &text)
{
    const std::optional<QString> have = edit.value(key.section, key.key);
    if (have && *have == text)
        return true;
    if (text.isEmpty()) {
        if (!have)
            return true;
        if (key.required)
            return edit.setValue(key.section, key.key, text);
        edit.unsetValue(key.section, key.key);
        return true;
    }
    if (!have && key.kind == ConfigKind::Switch && text == key.defaultText)
        return true;
    return edit.setValue(key.section, key.key, text);
}
