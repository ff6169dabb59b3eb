// The connection to a real broker: credentials, TLS and keep-alive, and the
// one line that says what is wrong and where. Debian's mosquitto, started by
// each test on free loopback ports; TLS with a CA made by openssl in a
// temporary folder.
#include "corefixture.h"
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "publish/publisher.h"
#include "publishsupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace publishtest;

// Qt Test runs initTestCase first, then each test slot; credentials and tls run once per row that
// their _data function adds, with the columns fetched by name.
class TestPublishConnection : public QObject {
    Q_OBJECT
private slots:
    // Skipping here skips every test of the class, so a machine without the tools reports skips
    // rather than failures.
    void initTestCase();
    void credentials_data();
    void credentials();
    void tls_data();
    void tls();
    void idleConnectionKeptAlive();
    void brokerStopsAnswering();
};

void TestPublishConnection::initTestCase()
{
    for (const char *program : {"mosquitto", "mosquitto_passwd", "openssl"}) {
        const QString name = QLatin1String(program);
        // Each program is looked for on PATH and then in /usr/sbin; only when both lookups come
        // back empty is the run skipped.
        if (QStandardPaths::findExecutable(name).isEmpty()
            && QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}).isEmpty())
            QSKIP(qPrintable(name + QStringLiteral(" is not installed")));
    }
}

void TestPublishConnection::credentials_data()
{
    QTest::addColumn<QString>("fileContents"); // empty: no password file
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownGroup");        // the file's group: the monitor's own, or another
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("logged");       // %1: the password file

    const QString right = QStringLiteral("s3cret-Pass\n");
    // Modes are octal: 0600 is read and write for the owner only. 0640 connects here with the file
    // in the monitor's own group, but is refused in the last row, where the group is another.
    QTest::newRow("right password") << right << 0600 << true << true << QStringLiteral("connected as");
    QTest::newRow("readable by its own group") << right << 0640 << true << true << QStringLiteral("connected as");
    // The mode passes, so the refusal in this row comes from the broker, not from the monitor's
    // check of the file.
    QTest::newRow("wrong password") << QStringLiteral("wrong-Pass\r\n") << 0600 << true << false
                                    << QStringLiteral("refused the connection");
    // An empty string means no file is written at all (see the test's isEmpty check).
    QTest::newRow("password file missing") << QString() << 0600 << true << false
                                           << QStringLiteral("mqtt.pass is missing");
    // Rows whose text holds %1 are whole lines: they are checked once more with the "broker
    // <host>:<port>: " prefix in front.
    QTest::newRow("readable by others")
            << right << 0644 << true << false
            << QStringLiteral("password file %1 is readable by others (mode 0644); it must not be (chmod 600)");
    QTest::newRow("writable by others")
            << right << 0602 << true << false
            << QStringLiteral("password file %1 is writable by others (mode 0602); it must not be (chmod 600)");
    QTest::newRow("writable by its group") << right << 0660 << true << false
                                           << QStringLiteral("password file %1 is writable or executable by its group "
                                                             "(mode 0660)");
    QTest::newRow("readable by another group") << right << 0640 << false << false
                                               << QStringLiteral("password file %1 is readable by the group ");
}

// A password file anybody else may read is refused, not used: the monitor
// does not connect (without a password either) and says why in one line.
void TestPublishConnection::credentials()
{
    QFETCH(QString, fileContents);
    QFETCH(int, mode);
    QFETCH(bool, ownGroup);
    QFETCH(bool, connects);
    QFETCH(QString, logged);

    // The broker accepts only this user and password. The subscriber logs in with them too, so it
    // would see anything the publisher got through.
    MosquittoBroker broker(MosquittoBroker::Options{QStringLiteral("brelvon"), QStringLiteral("s3cret-Pass")});
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort(), QStringLiteral("brelvon"), QStringLiteral("s3cret-Pass"));
    QVERIFY(sub.waitSubscribed());
    CoreFixture f({}, fast());
    const QString passwordFile = f.dir.filePath(QStringLiteral("mqtt.pass"));
    if (!fileContents.isEmpty()) {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContents.toUtf8());
        file.close();
        // The mode is set after writing, so the row decides it rather than the process umask.
        QCOMPARE(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(mode)), 0);
        // For another group the effective gid is shifted by 4242, e.g. 1000 becomes 5242, a
        // different group from the process's own.
        const gid_t group = ownGroup ? ::getegid() : ::getegid() + 4242;
        // uid_t(-1) leaves the owner unchanged. Handing the file to a group the process is not in
        // usually needs root; without it the row is skipped rather than failed.
        if (::chown(QFile::encodeName(passwordFile).constData(), uid_t(-1), group) != 0)
            QSKIP("the file's group cannot be changed to another one here (not root)");
    }
    // Example: the "readable by others" row becomes "password file <dir>/mqtt.pass is readable by
    // others (mode 0644); it must not be (chmod 600)".
    const bool wholeLine = logged.contains(QLatin1String("%1")); // what follows "broker <host>:<port>: "
    logged = wholeLine ? logged.arg(passwordFile) : logged;
    MqttLog log;
    MqttPublisher publisher(configFor(broker, QStringLiteral("Username=brelvon\nPasswordFile=%1\n").arg(passwordFile)),
                            plantOf(f), f.core->readings(), fast());
    QVERIFY(f.startAndConnect());
    // On failure, every collected log line is printed to show what was said instead.
    QTRY_VERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
    if (connects) {
        QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    } else {
        // Refused over and over; the window does not notice.
        QTRY_VERIFY(publisher.client().stats().attempts >= 3);
        // Inverter 2 still answers the window while the broker keeps refusing.
        f.peer[2]->setReplies({{frame(Command::DailyEnergy), energyReply(4242)}});
        f.core->SBDClick(2);
        QTRY_COMPARE(f.text(QStringLiteral("DailyEnergy_2")), QStringLiteral("4242 Wh"));
        QVERIFY(sub.below(kPrefix).isEmpty());
        // Besides no messages under the prefix, not one connection may have succeeded, not even
        // without a password.
        QCOMPARE(publisher.client().stats().connections, 0u);
        // One line for the repeated refusal, naming the broker.
        int lines = 0;
        for (const QString &line : log.lines())
            lines += line.contains(logged) ? 1 : 0;
        QCOMPARE(lines, 1);
        if (wholeLine)
            QVERIFY(log.contains(QStringLiteral("broker 127.0.0.1:%1: ").arg(broker.port()) + logged));
    }
    // Both passwords of the rows end in "-Pass", so this one substring catches either of them in
    // any line.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("-Pass")), qPrintable(line)); // never the password
}

void TestPublishConnection::tls_data()
{
    // The column holds the MosquittoBroker::Tls value as an int and is cast back in tls().
    QTest::addColumn<int>("certificate");
    QTest::addColumn<QString>("caFile"); // "ca", "other", a file of the test's own (below) or a path
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("logged"); // %1: the CA file

    QTest::newRow("verified") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("ca") << true
                              << QStringLiteral("connected as");
    QTest::newRow("certificate for another host") << int(MosquittoBroker::Tls::WrongName) << QStringLiteral("ca")
                                                  << false << QStringLiteral("TLS");
    QTest::newRow("unknown authority") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("other") << false
                                       << QStringLiteral("TLS");
    // A path kept as it is: it matches none of the keywords in tls(), and the message carries the
    // system's error text.
    QTest::newRow("CA file missing") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("/nonexistent/ca.crt")
                                     << false
                                     << QStringLiteral("CA file %1 cannot be read (No such file or directory)");
    QTest::newRow("CA file of garbage") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("garbage") << false
                                        << QStringLiteral("CA file %1 is not a PEM certificate");
    // The real CA comes first, so only the second certificate is damaged, hence "number 2 of 2".
    QTest::newRow("CA file with a damaged certificate")
            << int(MosquittoBroker::Tls::Verified) << QStringLiteral("damaged") << false
            << QStringLiteral("CA file %1 holds a damaged PEM certificate (number 2 of 2)");
    QTest::newRow("CA file OpenSSL cannot load") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("empty-der")
                                                 << false << QStringLiteral("CA file %1 holds no certificate OpenSSL can load (");
    QTest::newRow("CA file a directory") << int(MosquittoBroker::Tls::Verified) << QStringLiteral("directory") << false
                                         << QStringLiteral("CA file %1 is not a regular file");
}

void TestPublishConnection::tls()
{
    QFETCH(int, certificate);
    QFETCH(QString, caFile);
    QFETCH(bool, connects);
    QFETCH(QString, logged);

    MosquittoBroker::Options options;
    options.tls = MosquittoBroker::Tls(certificate);
    MosquittoBroker broker(options);
    QVERIFY(broker.ready());
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The broker's real CA is read so that "damaged" can start with a certificate that loads.
    QFile realCa(broker.caFile());
    QVERIFY(realCa.open(QIODevice::ReadOnly));
    const QByteArray realPem = realCa.readAll();
    const QHash<QString, QByteArray> made{
            {QStringLiteral("garbage"), QByteArray("ssl_certificate /etc/ssl/x.pem\n\x01\x02 not a certificate\n")},
            // The real one, then one whose body is cut short.
            {QStringLiteral("damaged"), realPem + "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ\n-----END CERTIFICATE-----\n"},
            // Base64 of an empty DER sequence: shaped like a certificate, but none.
            {QStringLiteral("empty-der"), QByteArray("-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n")},
    };
    // Keywords turn into paths; any other value, such as /nonexistent/ca.crt, is used as the path
    // unchanged.
    if (caFile == QLatin1String("ca")) {
        caFile = broker.caFile();
    } else if (caFile == QLatin1String("other")) {
        caFile = broker.otherCaFile();
    } else if (caFile == QLatin1String("directory")) {
        caFile = dir.path();
    } else if (made.contains(caFile)) {
        const QByteArray text = made.value(caFile);
        // Made files sit in the temporary folder as <key>.pem, e.g. garbage.pem.
        caFile = dir.filePath(caFile + QStringLiteral(".pem"));
        QFile file(caFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
    }
    // Substituted only after caFile holds the real path, so the expected line names the file
    // actually passed.
    logged = logged.contains(QLatin1String("%1")) ? logged.arg(caFile) : logged;

    ReadingsStream stream;
    // A one-inverter plant with no fixture: readings are pushed straight into the stream.
    PlantConfig plant = PlantConfig::read(IniFile::fromString(QStringLiteral("[Hosts]\nHost1Name=Roof\nHost1IP=127.0.0.1\n")));
    MqttLog log;
    MqttPublisher publisher(configFor(broker, QStringLiteral("TLS=1\nCAFile=%1\n").arg(caFile)), plant, &stream, fast());
    QTRY_VERIFY(log.contains(logged));
    if (connects) {
        QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
        stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, 777, {}));
        QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/1/value/daily_energy_wh"), QByteArray("777"));
    } else {
        // At least two attempts, so at least one retry went into the log.
        QTRY_VERIFY(publisher.client().stats().attempts >= 2);
        QVERIFY(sub.below(kPrefix).isEmpty());
        QCOMPARE(publisher.client().stats().connections, 0u);
        QVERIFY(!log.contains(QStringLiteral("Invalid function arguments")));
        // Every attempt fails alike: one line for them all.
        QSet<QString> failures;
        // A set of size one means every logged line is the same text, and the earlier wait proved
        // it is the expected one.
        for (const QString &line : log.lines())
            failures.insert(line);
        QVERIFY2(failures.size() == 1, qPrintable(log.lines().join(u'\n')));
    }
}

// Nothing to publish for much longer than the broker waits (1.5 times the
// keep-alive, looked at every few seconds): the client's own ping keeps the
// connection, even with the product's slow housekeeping tick.
void TestPublishConnection::idleConnectionKeptAlive()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    Durations d = fast();
    // Only housekeeping is slowed to the product's value; the keep-alive stays the short test one,
    // so the ping must not wait for the housekeeping tick.
    d.mqttHousekeeping = Durations::product().mqttHousekeeping;
    MqttClient::Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = QStringLiteral("brelvon-idle");
    MqttClient client(settings, d);
    client.start();
    QTRY_VERIFY(client.isConnected());
    // qWait takes milliseconds: four keep-alive periods pass with nothing published.
    QTest::qWait(d.mqttKeepAlive * 4);
    QVERIFY(client.isConnected());
    // One connection in all: the link was never dropped and made again during the wait.
    QCOMPARE(client.stats().connections, quint64(1));
}


// A broker that stops answering (stopped by its process id) is noticed
// by the keep-alive, and the line says so rather than "Unknown error.".
void TestPublishConnection::brokerStopsAnswering()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttClient::Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = QStringLiteral("brelvon-keepalive");
    MqttLog log;
    MqttClient client(settings, fast());
    client.start();
    QTRY_VERIFY(client.isConnected());
    // The paused broker keeps its socket open but reads nothing, so only the keep-alive can
    // notice.
    broker.pause();
    // The "5 s" in the expected text is the keep-alive that the fast durations give this client.
    const QString line = QStringLiteral("broker 127.0.0.1:%1: connection lost: the broker stopped answering "
                                        "(no reply within the keep-alive of 5 s)")
                                 .arg(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(line), 60000);
    QVERIFY(!client.isConnected());
    QVERIFY(!log.contains(QStringLiteral("Unknown error")));
    broker.resume();
    // Reconnection comes from the client itself; start() is not called again.
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 30000);
}

// Runs the tests under a QCoreApplication, with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPublishConnection)
#include "tst_publish_connection.moc"
