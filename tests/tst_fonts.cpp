// Where the window's typefaces come from: families looked up through
// fontconfig, Wine's Tahoma made available to this process only.

#include "style/fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fontconfig/fontconfig.h>

struct FontFile {
    QString path;
    QString family;
};

namespace {
// The file and first family name fontconfig picks for `pattern`, from the
// fonts this machine has.
FontFile systemFont(const char *pattern)
{
    FontFile result;
    FcPattern *p = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult ignored;
    if (FcPattern *match = FcFontMatch(nullptr, p, &ignored)) {
        FcChar8 *file = nullptr;
        FcChar8 *family = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch
            && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
            result = {QFile::decodeName(reinterpret_cast<const char *>(file)),
                      QString::fromUtf8(reinterpret_cast<const char *>(family))};
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(p);
    return result;
}
} // namespace

class TestFonts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filesOfFamily_data();
    void filesOfFamily();
    void wineTahomaIsTheTextFace();

private:
    QTemporaryDir m_dir;
    FontFile m_font;
};

void TestFonts::initTestCase()
{
    installMonitorFonts();
    QVERIFY(m_dir.isValid());
    m_font = systemFont("monospace:bold");
    if (m_font.path.isEmpty())
        QSKIP("fontconfig knows no font on this machine");
    // A folder as a font package leaves it: one real face, beside files that
    // only look like fonts, and a subfolder that is not looked into.
    const QDir dir(m_dir.path());
    QVERIFY(QFile::copy(m_font.path, dir.filePath(QStringLiteral("face.ttf"))));
    QFile junk(dir.filePath(QStringLiteral("junk.ttf")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, '\x5a'));
    junk.close();
    QFile empty(dir.filePath(QStringLiteral("empty.otf")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QVERIFY(dir.mkdir(QStringLiteral("deeper")));
    QVERIFY(QFile::copy(m_font.path, dir.filePath(QStringLiteral("deeper/other.ttf"))));
}

void TestFonts::filesOfFamily_data()
{
    QTest::addColumn<QString>("subdir");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("found");

    QTest::newRow("family as named") << QString() << m_font.family << true;
    QTest::newRow("family in other case") << QString() << m_font.family.toUpper() << true;
    QTest::newRow("family not there") << QString() << QStringLiteral("No Such Family 9") << false;
    QTest::newRow("missing folder") << QStringLiteral("missing") << m_font.family << false;
}

void TestFonts::filesOfFamily()
{
    QFETCH(QString, subdir);
    QFETCH(QString, family);
    QFETCH(bool, found);

    const QString dir = subdir.isEmpty() ? m_dir.path() : m_dir.filePath(subdir);
    const QStringList expected = found ? QStringList{QDir(m_dir.path()).filePath(QStringLiteral("face.ttf"))}
                                       : QStringList{};
    QCOMPARE(fontFilesOfFamily(dir, family), expected);
}

void TestFonts::wineTahomaIsTheTextFace()
{
    const QStringList wine = fontFilesOfFamily(wineFontDir(), QStringLiteral("Tahoma"));
    if (wine.isEmpty())
        QSKIP("fonts-wine is not installed: the window uses a substitute");
    QCOMPARE(QFontInfo(monitorFont(11)).family(), QStringLiteral("Tahoma"));
    QFont bold = monitorFont(13);
    bold.setBold(true);
    QCOMPARE(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
    // The readouts keep their monospaced bold face whatever the text face.
    QVERIFY(QFontInfo(readoutFont(12)).fixedPitch());
}

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
