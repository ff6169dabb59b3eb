// The Settings window driven through its widgets (offscreen): what it
// writes into a param.ini a person wrote, what it refuses to write, which
// file it edits, and how it is opened; the first-start notice.
#include "config/iniedit.h"
#include "config/inifile.h"
#include "settings/firststart.h"
#include "settings/settingslauncher.h"
#include "settings/settingstarget.h"
#include "settings/settingswindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using settings::SettingsTarget;
using settings::SettingsWindow;

namespace {

// A param.ini as a person keeps it: comments, odd spacing, an unknown key,
// a section of someone else's, hexadecimal, a key commented out.
const QByteArray Commented = R"(; Brelvon at the farm
[Hosts]
; east roof
Host1Name=Roof East
Host1IP = 192.168.1.21
Host1Port=8001
Host2Name=Roof West
Host2IP=Null
Host2Port=8001
Host3Name=Barn
Host3IP=barn-inverter
Host3Port=0x1F41
Host4Name=Inverter 4
Host4IP=Null
Host4Port=8001
Host5Name=Inverter 5
Host5IP=Null
Host5Port=8001
Host6Name=Inverter 6
Host6IP=Null
Host6Port=8001
Colour=blue
[Panel]
PanelIP=192.168.1.40
PanelPort=9100
[Extra]
; someone else's
Anything=goes
[Alarms]
; be patient
OfflineMinutes=20

[MQTT]
;Host=broker
)";

// Returns the whole file, or an empty array when it cannot be opened, so a missing file fails the
// byte-for-byte comparisons later instead of stopping the test here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates before writing so a shorter seed never leaves bytes of an earlier one behind; true
// only if the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Builds a target that edits the given file where the monitor already reads it: found, existing,
// with no seed file and no reason to edit elsewhere. The restart arguments hold only --auto-read,
// which restartSavesFirst expects back unchanged.
SettingsTarget inPlace(const QString &path)
{
    SettingsTarget t;
    // With path equal to inUse, the window edits the very file the monitor reads.
    t.path = t.inUse = path;
    t.inUseFound = t.exists = true;
    t.restartArguments = {QStringLiteral("--auto-read")};
    return t;
}

// Edits as a person makes them: "Section/Key=text" types text into the
// field (replacing what is there), "Section/Key!" clicks a check box.
void edit(SettingsWindow &w, const QStringList &edits)
{
    // Edits run in list order, so a check-box click can enable a field before a later entry types
    // into it, as the "a link switched on" row needs.
    for (const QString &e : edits) {
        // A trailing "!" marks a check box whose object name is the text without it, e.g.
        // "Hosts/Host1IP/off!" finds the box named "Hosts/Host1IP/off".
        if (e.endsWith(u'!')) {
            auto *box = w.findChild<QCheckBox *>(e.chopped(1));
            QVERIFY2(box, qPrintable(e));
            box->click();
            continue;
        }
        // Splits at the first "=", so the text after it may be empty, which clears the field, or
        // may carry blanks, as in " Barn ".
        const qsizetype eq = e.indexOf(u'=');
        auto *line = w.findChild<QLineEdit *>(e.left(eq));
        // The field must exist and be enabled; keys sent to a disabled field would be lost without
        // any sign.
        QVERIFY2(line && line->isEnabled(), qPrintable(e));
        line->setFocus();
        // Ctrl+A and Backspace clear the field through the keyboard, so the window gets the same
        // edit signals as when a person types.
        QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, e.mid(eq + 1));
    }
}

} // namespace

// QTest runs each slot in declaration order and runs it once per row of the slot named with
// "_data" beside it.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void editorReadsAsTheMonitor_data();
    void editorReadsAsTheMonitor();
    void roundTrip_data();
    void roundTrip();
    void invalidNeverWritten_data();
    void invalidNeverWritten();
    void leavesWhatIsNoParamIni();
    void target_data();
    void target();
    void madeFromTheExample();
    void restartSavesFirst();
    void closingAsksAboutChanges_data();
    void closingAsksAboutChanges();
    void ctrlCommaOpensIt();
    void firstStartNotice_data();
    void firstStartNotice();
};

// The editor finds a key where the monitor's reader takes it from, however
// odd the file: a value it writes is read back as written, and the rest of
// the file stays byte for byte.
void TestSettings::editorReadsAsTheMonitor_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected"); // after Host3IP=10.0.0.3
    // A byte order mark before a later header hides that header from the reader, so the editor
    // does not use it either and appends a new [Hosts] section at the end, after a blank line.
    QTest::newRow("a byte order mark before a later section") // no section for the reader
            << QByteArray("[Panel]\nPanelIP=x\n\xEF\xBB\xBF[Hosts]\nHost3IP=a\n")
            << QByteArray("[Panel]\nPanelIP=x\n\xEF\xBB\xBF[Hosts]\nHost3IP=a\n\n[Hosts]\nHost3IP=10.0.0.3\n");
    // At the very start the mark is skipped, so the existing key is edited in place and the mark
    // stays.
    QTest::newRow("a byte order mark at the start") << QByteArray("\xEF\xBB\xBF[Hosts]\nHost3IP=a\n")
                                                    << QByteArray("\xEF\xBB\xBF[Hosts]\nHost3IP=10.0.0.3\n");
    // Only the first [Hosts] counts, matched regardless of case: the key joins it right after its
    // header, and the later [hosts] copy stays as it was.
    QTest::newRow("a repeated section is not read") << QByteArray("[Hosts]\n[Panel]\n[hosts]\nHost3IP=a\n")
                                                    << QByteArray("[Hosts]\nHost3IP=10.0.0.3\n[Panel]\n[hosts]\nHost3IP=a\n");
    // Key names match regardless of case and the first one wins; its spacing around "=" is kept
    // and the second line is left alone.
    QTest::newRow("the first of a repeated key") << QByteArray("[Hosts]\nhost3ip = a\nHost3IP=b\n")
                                                 << QByteArray("[Hosts]\nhost3ip = 10.0.0.3\nHost3IP=b\n");
    // A lone CR ends lines here; the quotes of the old value go with it, since the new value needs
    // none.
    QTest::newRow("lone CR line ends") << QByteArray("[Hosts]\rHost3IP='a'\r;x\r")
                                       << QByteArray("[Hosts]\rHost3IP=10.0.0.3\r;x\r");
    // The unended last line first gets the file's own line end, and the appended key ends with the
    // same CR LF.
    QTest::newRow("no end on the last line") << QByteArray("[Hosts]\r\nHost1IP=a")
                                             << QByteArray("[Hosts]\r\nHost1IP=a\r\nHost3IP=10.0.0.3\r\n");
}

void TestSettings::editorReadsAsTheMonitor()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    // Before any change, data() must give back exactly the bytes it was built from, so any later
    // difference comes from setValue alone.
    std::optional<IniEdit> edit = IniEdit::fromData(file);
    QVERIFY(edit);
    QCOMPARE(edit->data(), file);
    QVERIFY(edit->setValue("Hosts", "Host3IP", "10.0.0.3"));
    QCOMPARE(edit->data(), expected);
    // Reading the result with the monitor's own reader ties the two parsers together: the value
    // must be found where the editor put it.
    QCOMPARE(IniFile::fromData(edit->data()).readString("Hosts", "Host3IP", QString()), QStringLiteral("10.0.0.3"));
}

void TestSettings::roundTrip_data()
{
    // Each "\n" in the sample, in the changed lines and in their result is turned into eol, so a
    // row can run with either line end.
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QByteArray>("from"); // the lines that change ...
    QTest::addColumn<QByteArray>("to");   // ... and what they become
    QTest::newRow("a value in place") << QByteArray("\n") << QStringList{"Hosts/Host3IP=10.0.0.3"}
                                      << QByteArray("Host3IP=barn-inverter") << QByteArray("Host3IP=10.0.0.3");
    QTest::newRow("a value in place, CR LF") << QByteArray("\r\n") << QStringList{"Hosts/Host3IP=10.0.0.3"}
                                             << QByteArray("Host3IP=barn-inverter") << QByteArray("Host3IP=10.0.0.3");
    QTest::newRow("spacing around = kept") << QByteArray("\n") << QStringList{"Hosts/Host1IP=192.168.1.22"}
                                           << QByteArray("Host1IP = 192.168.1.21")
                                           << QByteArray("Host1IP = 192.168.1.22");
    // Clicking the off box writes Null in place of the host and keeps the spacing around "=".
    QTest::newRow("a link switched off") << QByteArray("\n") << QStringList{"Hosts/Host1IP/off!"}
                                         << QByteArray("Host1IP = 192.168.1.21") << QByteArray("Host1IP = Null");
    // The first click switches the link on with an empty field; the host typed next replaces Null.
    QTest::newRow("a link switched on") << QByteArray("\n") << QStringList{"Hosts/Host2IP/off!", "Hosts/Host2IP=west"}
                                        << QByteArray("Host2IP=Null") << QByteArray("Host2IP=west");
    // Blanks at either end would be lost on reading, so the value is written in double quotes.
    QTest::newRow("a name with blanks around is quoted") << QByteArray("\n") << QStringList{"Hosts/Host3Name= Barn "}
                                                         << QByteArray("Host3Name=Barn")
                                                         << QByteArray("Host3Name=\" Barn \"");
    // A key the file lacks is added after the last key of its section, before the blank line that
    // follows it.
    QTest::newRow("a missing key joins its section") << QByteArray("\n") << QStringList{"Alarms/SilentCycles=5"}
                                                     << QByteArray("OfflineMinutes=20\n")
                                                     << QByteArray("OfflineMinutes=20\nSilentCycles=5\n");
    // Emptying a value comments out its line with ";" rather than writing an empty value, so the
    // old value stays visible in the file.
    QTest::newRow("an emptied key becomes a comment") << QByteArray("\n") << QStringList{"Alarms/OfflineMinutes="}
                                                      << QByteArray("OfflineMinutes=20")
                                                      << QByteArray(";OfflineMinutes=20");
    // A section the file lacks goes after everything, after a blank line; the commented
    // ";Host=broker" line is not taken for a key.
    QTest::newRow("a missing section goes at the end") << QByteArray("\n") << QStringList{"Web/Port=8481"}
                                                       << QByteArray(";Host=broker\n")
                                                       << QByteArray(";Host=broker\n\n[Web]\nPort=8481\n");
    // These lines are turned into CR LF by the test, so the appended section uses CR LF as well; a
    // checked box is written as 1.
    QTest::newRow("a missing section, CR LF") << QByteArray("\r\n") << QStringList{"Monitor/AutoRead!"}
                                              << QByteArray(";Host=broker\n")
                                              << QByteArray(";Host=broker\n\n[Monitor]\nAutoRead=1\n");
    // Typing a different value and then the original text back leaves the file byte for byte as it
    // was and leaves nothing to save; the empty from skips the replacement.
    QTest::newRow("typed back as it was: nothing changes") << QByteArray("\n")
                                                            << QStringList{"Hosts/Host3Port=0x1F4", "Hosts/Host3Port=0x1F41"}
                                                            << QByteArray() << QByteArray();
}

void TestSettings::roundTrip()
{
    QFETCH(QByteArray, eol);
    QFETCH(QStringList, edits);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    // Takes its text by value, so converting the line ends never changes the constant sample.
    const auto ends = [&eol](QByteArray text) { return text.replace("\n", eol); };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QVERIFY(writeAll(path, ends(Commented)));

    SettingsWindow w(inPlace(path));
    w.show();
    edit(w, edits);
    // Saving needs every field sound; on failure the status label's text is printed to show which
    // field objected.
    QVERIFY2(w.fieldsSound(), qPrintable(w.findChild<QLabel *>("status")->text()));
    QVERIFY(w.save());
    QByteArray expected = ends(Commented);
    // The contains check makes sure the replacement really applies, so a from that is not in the
    // file cannot let an unchanged file pass the comparison below.
    if (!from.isEmpty()) {
        QVERIFY(expected.contains(ends(from)));
        expected.replace(ends(from), ends(to));
    }
    QCOMPARE(readAll(path), expected);
    // After a successful save nothing is left unsaved, so the save button is disabled.
    QCOMPARE(w.findChild<QPushButton *>("save")->isEnabled(), false); // nothing left to save
}

void TestSettings::invalidNeverWritten_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QString>("field"); // where the reason shows
    QTest::addColumn<QString>("why");
    // The client id, topic and password file rows type a broker host first, and the password file
    // rows a user as well, so the field under test is checked with those set.
    const QString mqtt = QStringLiteral("MQTT/Host=broker.lan");
    const QString user = QStringLiteral("MQTT/Username=pv");
    // A reason passes when it contains the row's text, so each row pins down only the part of the
    // message it names.
    QTest::newRow("port out of range") << QStringList{"Hosts/Host1Port=70000"} << "Hosts/Host1Port"
                                       << "70000 is no port (1 to 65535): the link uses port 4464";
    QTest::newRow("port no number") << QStringList{"Hosts/Host1Port=80o1"} << "Hosts/Host1Port" << "is no number";
    QTest::newRow("port of blanks") << QStringList{"Hosts/Host1Port= "} << "Hosts/Host1Port" << "is no number";
    QTest::newRow("port emptied") << QStringList{"Panel/PanelPort="} << "Panel/PanelPort" << "empty: port 99";
    QTest::newRow("port 0") << QStringList{"Panel/PanelPort=0"} << "Panel/PanelPort" << "is no port";
    // Switching off takes "Null" as written; the lower-case form is refused with its own reason
    // rather than taken as a host.
    QTest::newRow("null in lower case") << QStringList{"Hosts/Host1IP=null"} << "Hosts/Host1IP"
                                        << "does not switch the link off";
    QTest::newRow("host with a blank") << QStringList{"Hosts/Host1IP=roof east"} << "Hosts/Host1IP"
                                       << "no IPv4 address or host name";
    QTest::newRow("no IPv4 address") << QStringList{"Hosts/Host1IP=192.168.1.256"} << "Hosts/Host1IP"
                                     << "is no IPv4 address";
    // Clicking the off box of a link that is switched off switches it on with an empty host, which
    // is refused until a host is typed.
    QTest::newRow("switched on without a host") << QStringList{"Hosts/Host2IP/off!"} << "Hosts/Host2IP"
                                                << "empty: the link has no host";
    QTest::newRow("alarm percent out of range") << QStringList{"Alarms/UnderperformPercent=100"}
                                                << "Alarms/UnderperformPercent" << "out of range (1 to 99)";
    QTest::newRow("days no number") << QStringList{"History/KeepRawDays=ten"} << "History/KeepRawDays"
                                    << "is no number";
    QTest::newRow("history file relative") << QStringList{"History/Path=h.sqlite"} << "History/Path"
                                           << "no absolute path";
    QTest::newRow("broker no host") << QStringList{"MQTT/Host=my broker"} << "MQTT/Host" << "no host name";
    QTest::newRow("client id") << QStringList{mqtt, "MQTT/ClientId=pv roof"} << "MQTT/ClientId" << "may hold only";
    QTest::newRow("topic wildcard") << QStringList{mqtt, "MQTT/TopicPrefix=pv/#"} << "MQTT/TopicPrefix"
                                    << "cannot be a topic prefix";
    // "=@" is rewritten to the temporary folder in the test, so "@open" and "@dir" name a file
    // others may read and a folder.
    QTest::newRow("password file missing") << QStringList{mqtt, user, "MQTT/PasswordFile=/nonexistent/pw"}
                                           << "MQTT/PasswordFile" << "no such file";
    QTest::newRow("password file others read") << QStringList{mqtt, user, "MQTT/PasswordFile=@open"}
                                               << "MQTT/PasswordFile" << "may be read by others";
    QTest::newRow("password file a folder") << QStringList{mqtt, user, "MQTT/PasswordFile=@dir"}
                                            << "MQTT/PasswordFile" << "is a folder";
    QTest::newRow("CA file missing") << QStringList{mqtt, "MQTT/TLS!", "MQTT/CAFile=/nonexistent/ca.pem"}
                                     << "MQTT/CAFile" << "no such file";
    QTest::newRow("listen on no address") << QStringList{"Web/Listen=everywhere"} << "Web/Listen"
                                          << "is no IPv4 or IPv6 address";
    // With the web server enabled on every address, the reason shows on the token file field, not
    // on the listen address that was typed.
    QTest::newRow("web beyond loopback without token") << QStringList{"Web/Enabled!", "Web/Listen=0.0.0.0"}
                                                       << "Web/TokenFile" << "needs a token";
}

void TestSettings::invalidNeverWritten()
{
    QFETCH(QStringList, edits);
    QFETCH(QString, field);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QVERIFY(writeAll(path, Commented));
    // Sets up what the "@" rows name: a file with read permission for others and a folder, both
    // inside the temporary folder.
    QVERIFY(writeAll(dir.filePath("open"), "secret\n"));
    QFile::setPermissions(dir.filePath("open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QVERIFY(QDir(dir.path()).mkdir("dir"));
    // The rewrite happens before typing, so the field gets the full absolute path.
    for (QString &e : edits)
        e.replace(QStringLiteral("=@"), QStringLiteral("=") + dir.path() + u'/');

    SettingsWindow w(inPlace(path));
    w.show();
    edit(w, edits);
    // One unsound field must disable both Save and the restart button, since a restart saves
    // first.
    QVERIFY(!w.fieldsSound());
    QVERIFY(!w.findChild<QPushButton *>("save")->isEnabled());
    QVERIFY(!w.findChild<QPushButton *>("restart")->isEnabled());
    // Each field has a reason label whose name is the field's name plus "/why".
    auto *reason = w.findChild<QLabel *>(field + QStringLiteral("/why"));
    QVERIFY(reason && !reason->isHidden()); // shown, on its tab
    QVERIFY2(reason->text().contains(why), qPrintable(reason->text()));
    // The same reason is set as the field's accessible description, so assistive tools get it too.
    auto *editor = w.findChild<QWidget *>(field);
    QVERIFY2(editor->accessibleDescription().contains(why), qPrintable(editor->accessibleDescription()));
    // The refused save leaves the file exactly as written, not even partly rewritten.
    QVERIFY(!w.save());
    QCOMPARE(readAll(path), Commented);
    const QString status = w.findChild<QLabel *>("status")->text();
    // The status line counts the fields that need a change; with one bad field it begins with the
    // singular wording.
    QVERIFY2(status.startsWith("One field needs a change before the file can be saved ("), qPrintable(status));
}

void TestSettings::leavesWhatIsNoParamIni()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    // The literal holds NUL bytes followed by text that would parse as a [Hosts] section; sizeof
    // minus one keeps the embedded NULs and drops only the terminator, which a constructor taking
    // a bare char pointer would cut at the first NUL.
    static const char bytes[] = "SQLite format 3\0\0\0[Hosts]\nHost1IP=x\n";
    const QByteArray binary(bytes, sizeof bytes - 1);
    QVERIFY(writeAll(path, binary));
    SettingsWindow w(inPlace(path));
    w.show();
    // The window refuses to edit such a file: save is off, the fields are disabled, and the status
    // names the NUL bytes.
    QVERIFY(!w.findChild<QPushButton *>("save")->isEnabled());
    QVERIFY(!w.findChild<QLineEdit *>("Hosts/Host1IP")->isEnabled());
    QVERIFY2(w.findChild<QLabel *>("status")->text().contains("NUL bytes"),
             qPrintable(w.findChild<QLabel *>("status")->text()));
    QVERIFY(!w.save());
    QCOMPARE(readAll(path), binary);
}

// Which file the window edits, and how the monitor then starts again.
void TestSettings::target_data()
{
    QTest::addColumn<QString>("present");   // "exe", "user", "system" or "" (none)
    QTest::addColumn<bool>("locked");        // that file's folder and the file not writable
    QTest::addColumn<QString>("configArg");  // --config names it
    QTest::addColumn<QString>("edited");     // "exe", "user", "system"
    QTest::addColumn<QString>("seed");       // a new file starts from: "" the example, or the one in use
    QTest::addColumn<bool>("namesConfig");   // the restart gives --config
    QTest::newRow("none: the user's, from the example") << "" << false << "" << "user" << "" << false;
    QTest::newRow("beside the program, writable") << "exe" << false << "" << "exe" << "" << false;
    // A locked file is not edited in place: the user's file is edited instead, seeded from the one
    // in use, and the restart needs no --config.
    QTest::newRow("the system's, locked: the user's") << "system" << true << "" << "user" << "system" << false;
    // Here the user's file is edited too, but the restart must name it with --config, unlike the
    // row above.
    QTest::newRow("beside the program, locked: --config") << "exe" << true << "" << "user" << "exe" << true;
    QTest::newRow("--config, locked: --config the user's") << "system" << true << "system" << "user" << "system"
                                                           << true;
}

void TestSettings::target()
{
    QFETCH(QString, present);
    QFETCH(bool, locked);
    QFETCH(QString, configArg);
    QFETCH(QString, edited);
    QFETCH(QString, seed);
    QFETCH(bool, namesConfig);
    // Permission bits do not stop root, so the locked rows would test nothing under it.
    if (locked && ::geteuid() == 0)
        QSKIP("root may write every file");
    QTemporaryDir dir;
    const QString root = dir.path();
    // All three places lie inside the temporary folder, so the real home and system folders are
    // never touched.
    const ConfigPlaces places{root + "/bin", root + "/home/.config", root + "/etc"};
    const QHash<QString, QString> files{{"exe", places.executableDir + "/param.ini"},
                                        {"user", places.userConfigDir + "/brelvon/param.ini"},
                                        {"system", places.systemConfigDir + "/brelvon/param.ini"}};
    QVERIFY(QDir().mkpath(places.executableDir));
    if (!present.isEmpty()) {
        // Creates the file's own folder, which for the user and system files is a subfolder of
        // their place.
        QVERIFY(QDir().mkpath(QFileInfo(files[present]).path()));
        QVERIFY(writeAll(files[present], Commented));
        // A read-only file in a folder without write permission can be neither rewritten nor
        // replaced.
        if (locked) {
            QFile::setPermissions(files[present], QFile::ReadOwner);
            QFile::setPermissions(QFileInfo(files[present]).path(), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    MonitorOptions options;
    if (!configArg.isEmpty())
        options.configFile = files[configArg];
    QStringList arguments{"brelvon", "--auto-read"};
    if (!configArg.isEmpty())
        arguments << "--config" << files[configArg];

    const SettingsTarget t = settings::chooseSettingsTarget(options, arguments, places);
    // Write permission is given back at once, before any comparison can end the test early, so the
    // temporary folder can still be removed.
    if (locked)
        QFile::setPermissions(QFileInfo(files[present]).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(t.path, files[edited]);
    // exists is true only when the edited file is the one that was present.
    QCOMPARE(t.exists, edited == present);
    QCOMPARE(t.seedFrom, seed.isEmpty() ? QString() : files[seed]);
    // A reason to edit elsewhere is given exactly when the edited file is not the one in use.
    QCOMPARE(t.whyElsewhere.isEmpty(), t.path == t.inUse);
    // When the restart must name the file, it gets --auto-read with --config and the edited path,
    // replacing any --config given before; otherwise it keeps the arguments after the program
    // name.
    const QStringList expected = namesConfig ? QStringList{"--auto-read", "--config", t.path} : arguments.mid(1);
    QCOMPARE(t.restartArguments, expected);
}

// With no param.ini anywhere, the first save makes the user's from the
// example, with what was typed; the monitor's own reading finds it.
void TestSettings::madeFromTheExample()
{
    QTemporaryDir dir;
    const ConfigPlaces places{dir.filePath("bin"), dir.filePath("config"), dir.filePath("etc")};
    // Without options and with only the program name, and no file in any place, nothing exists
    // yet.
    const SettingsTarget t = settings::chooseSettingsTarget({}, {"brelvon"}, places);
    QVERIFY(!t.exists);
    SettingsWindow w(t);
    w.show();
    edit(w, {"Hosts/Host1IP/off!", "Hosts/Host1IP=192.168.1.21", "Hosts/Host1Name=Roof"});
    QVERIFY(w.save());
    const QByteArray written = readAll(t.path);
    QByteArray expected = settings::exampleConfig();
    // The example begins with a comment line, so the comparison below covers its comments as well.
    QVERIFY(expected.startsWith(';'));
    // The written file is the example with just the first host's two lines changed.
    expected.replace("Host1Name=Inverter 1\nHost1IP=Null\n", "Host1Name=Roof\nHost1IP=192.168.1.21\n");
    QCOMPARE(written, expected);
    // The monitor's own lookup finds the new file at the path the window wrote.
    const ConfigChoice choice = chooseConfig({}, places);
    QVERIFY(choice.found);
    QCOMPARE(choice.path, t.path);
    // It says where, with the home folder as people write it.
    const QByteArray home = qgetenv("HOME");
    // HOME points at the temporary folder so that the user place dir/x lies under it and is shown
    // with "~"; it is restored right after the window is built, before the label is read.
    qputenv("HOME", QFile::encodeName(dir.path()));
    SettingsWindow again(settings::chooseSettingsTarget({}, {"brelvon"}, {dir.filePath("bin"), dir.filePath("x"), "/etc"}));
    qputenv("HOME", home);
    const QString where = again.findChild<QLabel *>("where")->text();
    QVERIFY2(where.contains(QStringLiteral("saved to ~/x/brelvon/param.ini")), qPrintable(where));
}

void TestSettings::restartSavesFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QVERIFY(writeAll(path, Commented));
    SettingsWindow w(inPlace(path));
    w.show();
    // The spy records restartRequested together with the arguments for the restart.
    QSignalSpy restart(&w, &SettingsWindow::restartRequested);
    edit(w, {"Hosts/Host3Port=8002"});
    // With a change unsaved, the restart button writes the file before it emits the signal, as the
    // read below shows.
    w.findChild<QPushButton *>("restart")->click();
    QCOMPARE(restart.size(), 1);
    QCOMPARE(restart.first().first().toStringList(), QStringList{"--auto-read"});
    QCOMPARE(IniFile::fromFile(path).readInteger("Hosts", "Host3Port", 0), 8002);
}

void TestSettings::closingAsksAboutChanges_data()
{
    QTest::addColumn<QString>("port");
    // Stored as int, and turned back into a StandardButton when the button is clicked.
    QTest::addColumn<int>("answer"); // QMessageBox::StandardButton
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("written"); // the port the file says afterwards
    QTest::newRow("save") << "8002" << int(QMessageBox::Save) << true << 8002;
    QTest::newRow("discard") << "8002" << int(QMessageBox::Discard) << true << 0x1F41;
    QTest::newRow("cancel") << "8002" << int(QMessageBox::Cancel) << false << 0x1F41;
    // With an invalid port the question's Save button is disabled, so only discard or cancel is
    // left; cancel keeps the window and the file.
    QTest::newRow("wrong: only discard or cancel") << "70000" << int(QMessageBox::Cancel) << false << 0x1F41;
}

void TestSettings::closingAsksAboutChanges()
{
    QFETCH(QString, port);
    QFETCH(int, answer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QVERIFY(writeAll(path, Commented));
    // Made on the heap because a closed window deletes itself; the QPointer then turns null
    // instead of dangling.
    auto *w = new SettingsWindow(inPlace(path));
    const QPointer<SettingsWindow> alive(w);
    w->show();
    edit(*w, {"Hosts/Host3Port=" + port});
    bool asked = false;
    // The zero-delay timer fires inside the event loop of the question that close() opens, and
    // answers it by clicking; asked shows it really ran.
    QTimer::singleShot(0, w, [&] {
        auto *box = w->findChild<QMessageBox *>("askSave");
        QVERIFY(box);
        asked = true;
        QCOMPARE(box->button(QMessageBox::Save)->isEnabled(), port != "70000");
        box->button(QMessageBox::StandardButton(answer))->click();
    });
    // Returns only after the question is answered.
    w->close();
    QVERIFY(asked);
    QFETCH(bool, closed);
    if (closed)
        QTRY_VERIFY(!alive); // deleted once closed
    else
        QVERIFY(alive && alive->isVisible());
    // Compares with the row's "written" column; discard and cancel leave the file's original
    // hexadecimal port.
    QTEST(IniFile::fromFile(path).readInteger("Hosts", "Host3Port", 0), "written");
    // Deletes the window when cancel kept it; deleting a null pointer does nothing, so a window
    // already gone is harmless.
    delete alive.data();
}

void TestSettings::ctrlCommaOpensIt()
{
    QTemporaryDir dir;
    QWidget main;
    settings::SettingsContext context;
    context.places = {dir.filePath("bin"), dir.filePath("config"), dir.filePath("etc")};
    // The launcher is bound to main, so the shortcut works while main is active.
    settings::SettingsLauncher launcher(&main, context);
    main.show();
    // The key reaches the shortcut only once main is the active window.
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(&main, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(launcher.window() && launcher.window()->isVisible());
    SettingsWindow *first = launcher.window();
    // Opening again while a window is open gives back the same window instead of a second one.
    launcher.open(); // raises the open one
    QCOMPARE(launcher.window(), first);
}

void TestSettings::firstStartNotice_data()
{
    QTest::addColumn<QByteArray>("ini"); // "none": no file at all
    QTest::addColumn<QString>("says");   // empty: no notice
    QTest::newRow("no param.ini") << QByteArray("none") << "No param.ini was found";
    // Every link switched off, the panel included, still brings a notice.
    QTest::newRow("every link off") << QByteArray("[Hosts]\nHost1IP=Null\nHost2IP=Null\nHost3IP=Null\nHost4IP=Null\n"
                                                  "Host5IP=Null\nHost6IP=Null\n[Panel]\nPanelIP=Null\n")
                                    << "Every link in";
    QTest::newRow("one inverter on") << QByteArray(Commented) << "";
    // One link switched on, even the panel alone, means no notice.
    QTest::newRow("the panel alone on") << QByteArray("[Hosts]\nHost1IP=Null\nHost2IP=Null\nHost3IP=Null\n"
                                                      "Host4IP=Null\nHost5IP=Null\nHost6IP=Null\n[Panel]\nPanelIP=p\n")
                                        << "";
}

void TestSettings::firstStartNotice()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QWidget main;
    settings::SettingsContext context;
    context.places = {dir.filePath("bin"), dir.filePath("config"), dir.filePath("etc")};
    QVERIFY(QDir().mkpath(context.places.executableDir));
    // The file is written to the program's folder, one of the places the launcher looks in.
    if (ini != "none")
        QVERIFY(writeAll(context.places.executableDir + "/param.ini", ini));
    settings::SettingsLauncher launcher(&main, context);
    // A fixed geometry makes the check of the notice's position against the main window's frame
    // meaningful.
    main.setGeometry(20, 20, 300, 200);
    main.show();
    settings::FirstStartNotice *notice = launcher.showFirstStartNotice();
    if (says.isEmpty()) {
        QVERIFY(!notice);
        return;
    }
    QVERIFY(notice && notice->isVisible());
    QVERIFY(!notice->isModal());
    // The notice lies wholly to the right of the main window's frame, not over it.
    QVERIFY(notice->x() > main.frameGeometry().right()); // beside the window, not over it
    QVERIFY2(notice->findChild<QLabel *>("message")->text().contains(says),
             qPrintable(notice->findChild<QLabel *>("message")->text()));
    // A second call while the notice is open returns the same notice rather than a new one.
    QCOMPARE(launcher.showFirstStartNotice(), notice); // once
    const QPointer<settings::FirstStartNotice> open(notice);
    // Opening the settings closes the notice; the QPointer turns null once the notice is deleted.
    notice->findChild<QPushButton *>("openSettings")->click();
    QTRY_VERIFY(launcher.window() && launcher.window()->isVisible());
    QTRY_VERIFY(!open);
    QVERIFY(!launcher.showFirstStartNotice()); // said once a run, never again
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
