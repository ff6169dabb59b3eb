// Numbers in the readouts follow the user's locale: a monitor core made as
// the program makes it (for the window and for the service), in an
// environment set to German, tells decimal commas. The environment is set
// before Qt starts, as a login shell would have it.
#include "corefixture.h"

#include <QCoreApplication>
#include <QTest>
#include <QtEndian>

class TestLocale : public QObject {
    Q_OBJECT
private slots:
    void readoutsUseTheEnvironmentsLocale();
};

void TestLocale::readoutsUseTheEnvironmentsLocale()
{
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));
    CoreFixture f;
    // The fixture fixes its core to the C locale; this one is made as the
    // program makes it, with no locale given.
    f.core = std::make_unique<MonitorCore>(f.iniPath(), f.durations);
    f.core->setView(&f.view);
    QVERIFY(f.startAndConnect());

    QByteArray reply(73, '\0');
    qToLittleEndian<quint16>(2305, reply.data() + 5);  // DC input 1: 230.5 V
    qToLittleEndian<quint16>(1234, reply.data() + 7);  // 12.34 A
    qToLittleEndian<quint16>(12345, reply.data() + 9); // 12345 W
    f.peer[1]->setReplies({{QByteArray::fromHex("62ff03ff00435a00"), reply}});
    f.core->SBPClick(1);
    QTRY_COMPARE(f.text(QStringLiteral("G1Volt_1")), QStringLiteral("230,5 V"));
    QCOMPARE(f.text(QStringLiteral("G1Cur_1")), QStringLiteral("12,34 A"));
    QCOMPARE(f.text(QStringLiteral("G1Power_1")), QStringLiteral("12345 W")); // no thousands separator
    QCOMPARE(f.text(QStringLiteral("TPower_1")), QStringLiteral("12,345 KW"));
    QCOMPARE(f.text(QStringLiteral("Power_Total")), QStringLiteral("000012")); // the panel's figures have none
}

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "de_DE.UTF-8");
    QCoreApplication app(argc, argv);
    TestLocale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_locale.moc"
