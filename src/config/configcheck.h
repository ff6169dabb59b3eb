#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

class IniEdit;

// What param.ini may say, and whether a given param.ini says it soundly:
// the one judge behind `brelvon --check-config` and the Settings window, so
// that the two never disagree. Widget-free; nothing is looked up on the
// network, files named in it are only examined (stat), never opened.

// What a key holds.
enum class ConfigKind {
    Name,          // a caption: any text but control characters, at most 2047 characters
    LinkHost,      // a dotted IPv4 address or a host name; exactly "Null" switches the link off
    Port,          // 1 to 65535, in IniFile's integer notation
    Switch,        // 0 or 1
    Number,        // an integer from min to max
    DataFile,      // an absolute path; the file is made when missing
    SecretFile,    // an absolute path to an existing regular file nobody else may read
    ExistingFile,  // an absolute path to an existing regular file
    TokenFile,     // an absolute path to an existing regular file only its owner may read (chmod 600)
    BrokerHost,    // a host name, an IPv4 or an IPv6 address; empty or "Null": off
    ClientId,      // letters, digits, '-', '_' and '.', at most 64
    TopicPrefix,   // an MQTT topic prefix without wildcards or empty levels
    Username,      // no control characters, at most 256 characters
    ListenAddress, // an IPv4 or IPv6 address
};

// One key of param.ini, as the monitor reads it.
struct ConfigKey {
    QString section;     // as the manual spells it: "Hosts"
    QString key;         // "Host1IP"
    ConfigKind kind = ConfigKind::Name;
    int min = 0;         // Number and Port: the range taken
    int max = 0;
    QString defaultText; // what a missing key amounts to, as a value ("15", "1"); empty when there is none
    bool required = false; // [Hosts] and [Panel]: the Settings window always writes them
    int link = 0;          // [Hosts] and [Panel]: 1 to 6 the inverters, 7 the LED panel
};

// Every key the monitor reads, section by section in the order of the
// manual: Hosts (Host1Name, Host1IP, Host1Port, ... Host6Port), Panel,
// Monitor, Polling, History, MQTT, Alarms, Web.
const QList<ConfigKey> &configKeys();
// The key of that name (without regard to case), or null.
const ConfigKey *findConfigKey(const QString &section, const QString &key);
// Whether the monitor reads a section of that name: the sections of
// configKeys(). Sections of other names are left alone, never reported.
bool isConfigSection(const QString &section);

// One thing the check found, with where it is.
struct ConfigFinding {
    bool error = true; // false: a warning; the file is still sound
    int line = 0;      // 1-based; 0 when the key is missing or it concerns the whole file
    QString section;   // empty when it concerns a line outside any key
    QString key;
    QString why;       // one sentence, what the monitor makes of it

    // One line: "FILE:LINE: [Section] Key: why", with "warning: " before the
    // section for a warning and without ":LINE" for a missing key, e.g.
    //   /etc/brelvon/param.ini:24: [Hosts] Host3Port: 70000 is no port (1 to 65535): the link uses port 4464
    //   param.ini: [Hosts] Host2IP: missing: the link's host reads "Error reading inifile" and every attempt fails
    //   param.ini:80: warning: [MQTT] Passwort: unknown key: ignored
    QString text(const QString &file) const;
};

// Everything worth saying about the param.ini whose bytes are data, in the
// order of its lines, missing keys last. A file is sound when no finding is
// an error. Errors: a value the monitor reads otherwise than it is written
// (a port out of range, "null" for "Null", a number out of range, a host
// that cannot be one), a missing key of a link that is switched on, a file
// named that does not exist, a password file others may read, lines the
// monitor ignores (a repeated key or section, a key before the first
// section, a line that is no key). Warnings: an unknown key in a known
// section; a file named that this user cannot read (the service's user may).
// Keys whose meaning is gone are not judged: those of a link switched off
// other than its host, the files of [MQTT] without a Host and the token file
// of [Web] while the web view is off.
QList<ConfigFinding> checkConfig(QByteArrayView data);

// checkConfig() of the file at path; a file that cannot be read (missing,
// no regular file, larger than a param.ini is read) is one error without a
// line.
QList<ConfigFinding> checkConfigFile(const QString &path);

bool isSound(const QList<ConfigFinding> &findings);

// Puts into edit what a field of the Settings window holds for key, as the
// window writes it: nothing when the file already reads so; an empty field
// makes an optional key missing (its line becomes a comment, so that its
// default applies) and a required key empty; a switch at its default is
// not added. False, with nothing changed, when the text cannot be written
// (a line break, more than 2047 characters).
bool applyFieldText(IniEdit &edit, const ConfigKey &key, const QString &text);
