// brelvon --check-config and brelvon-service --check-config, run as a user
// runs them: the lines they print and their exit status.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Sound: inverter 1 set up, the others and the panel switched off.
const QByteArray Sound = "[Hosts]\nHost1Name=Roof\nHost1IP=10.0.0.1\nHost1Port=8001\nHost2IP=Null\nHost3IP=Null\n"
                         "Host4IP=Null\nHost5IP=Null\nHost6IP=Null\n[Panel]\nPanelIP=Null\n";

QByteArray with(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    return text.replace(from, to);
}

} // namespace

class TestCheckConfig : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void tokenFileMode_data();
    void tokenFileMode();
};

void TestCheckConfig::lines_data()
{
    QTest::addColumn<QString>("program");  // BRELVON_BINARY or BRELVON_SERVICE_BINARY
    QTest::addColumn<QByteArray>("file");  // the file's bytes; "@dir" a folder, "@none" no file
    QTest::addColumn<bool>("viaConfig");   // named by --config rather than after --check-config
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines"); // F stands for the file's path
    const QString brelvon = QStringLiteral(BRELVON_BINARY);
    const QString service = QStringLiteral(BRELVON_SERVICE_BINARY);
    QTest::newRow("sound") << brelvon << Sound << false << 0 << QStringList{"F: sound"};
    QTest::newRow("sound, the service") << service << Sound << false << 0 << QStringList{"F: sound"};
    QTest::newRow("sound, by --config") << brelvon << Sound << true << 0 << QStringList{"F: sound"};
    QTest::newRow("a warning is still sound")
            << service << Sound + "Colour=blue\n" << false << 0
            << QStringList{"F:12: warning: [Panel] Colour: unknown key: ignored", "F: sound"};
    QTest::newRow("port out of range") << brelvon << with(Sound, "=8001", "=70000") << false << 1
                                       << QStringList{"F:4: [Hosts] Host1Port: 70000 is no port (1 to 65535): the "
                                                      "link uses port 4464"};
    QTest::newRow("null for Null, the service")
            << service << with(Sound, "Host6IP=Null", "Host6IP=null") << true << 1
            << QStringList{"F:9: [Hosts] Host6IP: \"null\" does not switch the link off: only \"Null\", written so, "
                           "does",
                           "F: [Hosts] Host6Name: missing: the group reads \"Error reading inifile\"",
                           "F: [Hosts] Host6Port: missing: port 99 is used"};
    QTest::newRow("a repeated section") << brelvon << Sound + "[hosts]\nHost1IP=10.0.0.2\n" << false << 1
                                        << QStringList{"F:12: [hosts]: repeats the section of line 1: everything in "
                                                       "it is ignored"};
    QTest::newRow("no such file") << brelvon << QByteArray("@none") << false << 1 << QStringList{"F: no such file"};
    QTest::newRow("a folder") << service << QByteArray("@dir") << false << 1 << QStringList{"F: a folder, not a file"};
    QTest::newRow("binary") << brelvon << QByteArray("SQLite format 3\0\0", 17) << false << 1
                            << QStringList{"F: it holds NUL bytes: no text file"};
    QTest::newRow("larger than a param.ini") << service << QByteArray(1024 * 1024 + 1, ';') << false << 1
                                             << QStringList{"F: it is larger than 1024 KiB, more than the monitor "
                                                            "reads of a param.ini"};
}

void TestCheckConfig::lines()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, file);
    QFETCH(bool, viaConfig);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    if (file == "@dir") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("param.ini")));
    } else if (file != "@none") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QProcess p;
    // No display, no platform: a check needs neither.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(program, viaConfig ? QStringList{"--config", path, "--check-config"} : QStringList{"--check-config", path});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY(out.endsWith(u'\n'));
    out.chop(1);
    QCOMPARE(out.split(u'\n'), lines.replaceInStrings(QRegularExpression("^F"), path));
    QTEST(p.exitCode(), "status");
    QCOMPARE(p.readAllStandardError(), QByteArray());
}

// The web view refuses a token its group or others may read; so does the
// check, or the Settings window would write what the service then refuses.
void TestCheckConfig::tokenFileMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("status");
    QTest::newRow("0600") << 0600 << 0;
    QTest::newRow("0640") << 0640 << 1;
    QTest::newRow("0604") << 0604 << 1;
}

void TestCheckConfig::tokenFileMode()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString token = dir.filePath(QStringLiteral("web.token"));
    QFile t(token);
    QVERIFY(t.open(QIODevice::WriteOnly));
    t.write("secret\n");
    t.close();
    QVERIFY(QFile::setPermissions(token, QFileDevice::Permissions{}));
    QVERIFY(::chmod(QFile::encodeName(token).constData(), mode_t(mode)) == 0);
    const QString path = dir.filePath(QStringLiteral("param.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Sound + "[Web]\nEnabled=1\nListen=0.0.0.0\nTokenFile=" + QFile::encodeName(token) + "\n");
    f.close();
    QProcess p;
    p.start(QStringLiteral(BRELVON_SERVICE_BINARY), {"--check-config", path});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QTEST(p.exitCode(), "status");
    if (mode != 0600)
        QVERIFY2(out.contains(QStringLiteral("[Web] TokenFile: %1 may be read by its group or others").arg(token)),
                 qPrintable(out));
}

QTEST_GUILESS_MAIN(TestCheckConfig)
#include "tst_check_config.moc"
