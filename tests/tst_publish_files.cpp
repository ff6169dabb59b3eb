// The files a connection to the broker reads, judged without a broker: the
// password file's mode and the CA file's PEM certificates.
#include "publish/brokerfiles.h"

#include <QTest>

#include <sys/stat.h>

class TestPublishFiles : public QObject {
    Q_OBJECT
private slots:
    void passwordFileModes_data();
    void passwordFileModes();
    void pemCertificates_data();
    void pemCertificates();
};

void TestPublishFiles::passwordFileModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownGroup");
    QTest::addColumn<QString>("problem"); // empty: used

    QTest::newRow("0600") << 0600 << true << QString();
    QTest::newRow("0400") << 0400 << false << QString();
    QTest::newRow("0640, the monitor's group") << 0640 << true << QString();
    QTest::newRow("0640, another group") << 0640 << false
                                         << QStringLiteral("password file /p is readable by the group 4242 (mode 0640); "
                                                           "only the monitor's own group 4241 may read it (chmod 600, "
                                                           "or chgrp 4241)");
    QTest::newRow("0644") << 0644 << true
                          << QStringLiteral("password file /p is readable by others (mode 0644); it must not be (chmod 600)");
    QTest::newRow("0604") << 0604 << true
                          << QStringLiteral("password file /p is readable by others (mode 0604); it must not be (chmod 600)");
    QTest::newRow("0602") << 0602 << true
                          << QStringLiteral("password file /p is writable by others (mode 0602); it must not be (chmod 600)");
    QTest::newRow("0601") << 0601 << true
                          << QStringLiteral("password file /p is executable by others (mode 0601); it must not be (chmod 600)");
    QTest::newRow("0660") << 0660 << true
                          << QStringLiteral("password file /p is writable or executable by its group (mode 0660); it "
                                            "must not be (chmod 600, or 640 for the monitor's own group)");
    QTest::newRow("0610") << 0610 << true
                          << QStringLiteral("password file /p is writable or executable by its group (mode 0610); it "
                                            "must not be (chmod 600, or 640 for the monitor's own group)");
    QTest::newRow("setuid bits shown") << 04644 << true
                                       << QStringLiteral("password file /p is readable by others (mode 04644); it must "
                                                         "not be (chmod 600)");
}

void TestPublishFiles::passwordFileModes()
{
    QFETCH(int, mode);
    QFETCH(bool, ownGroup);
    QFETCH(QString, problem);
    // Groups without names, so the numbers stand in.
    QCOMPARE(passwordFileProblem(QStringLiteral("/p"), mode_t(S_IFREG | mode), ownGroup ? 4241 : 4242, 4241), problem);
}

void TestPublishFiles::pemCertificates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("certificates");
    QTest::addColumn<int>("firstDamaged");

    // A DER sequence of 3 bytes: 30 03 02 01 05.
    const QByteArray one = "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n";
    QTest::newRow("one") << one << 1 << 0;
    QTest::newRow("two, with text around") << "Subject: x\n" + one + "# comment\n" + one << 2 << 0;
    QTest::newRow("CRLF lines") << QByteArray(one).replace("\n", "\r\n") << 1 << 0;
    QTest::newRow("trusted certificate") << QByteArray("-----BEGIN TRUSTED CERTIFICATE-----\nMAMCAQU=\n-----END TRUSTED CERTIFICATE-----\n") << 1 << 0;
    QTest::newRow("a key beside it") << "-----BEGIN PRIVATE KEY-----\nxyz\n-----END PRIVATE KEY-----\n" + one << 1 << 0;
    QTest::newRow("empty") << QByteArray() << 0 << 0;
    QTest::newRow("no PEM") << QByteArray("\x00\x01 binary garbage\xff") << 0 << 0;
    QTest::newRow("only a key") << QByteArray("-----BEGIN PRIVATE KEY-----\nMAMCAQU=\n-----END PRIVATE KEY-----\n") << 0 << 0;
    QTest::newRow("no end") << one + "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n" << 2 << 2;
    QTest::newRow("not base64") << QByteArray("-----BEGIN CERTIFICATE-----\n*not*base64*\n-----END CERTIFICATE-----\n") << 1 << 1;
    QTest::newRow("length wrong") << QByteArray("-----BEGIN CERTIFICATE-----\nMAQCAQU=\n-----END CERTIFICATE-----\n") << 1 << 1;
    QTest::newRow("no sequence") << QByteArray("-----BEGIN CERTIFICATE-----\nAgEF\n-----END CERTIFICATE-----\n") << 1 << 1;
    QTest::newRow("end of another label") << QByteArray("-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END X509 CRL-----\n") << 1 << 1;
    QTest::newRow("cut in the label") << QByteArray("-----BEGIN CERTIF") << 0 << 0;
}

void TestPublishFiles::pemCertificates()
{
    QFETCH(QByteArray, text);
    QFETCH(int, certificates);
    QFETCH(int, firstDamaged);
    const PemCount count = countPemCertificates(text);
    QCOMPARE(count.certificates, certificates);
    QCOMPARE(count.firstDamaged, firstDamaged);
}

QTEST_APPLESS_MAIN(TestPublishFiles)
#include "tst_publish_files.moc"
