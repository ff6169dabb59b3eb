#include "style/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>

#include <fontconfig/fontconfig.h>

#include <algorithm>

QString wineFontDir()
{
    return QStringLiteral("/usr/share/wine/fonts");
}

QStringList fontFilesOfFamily(const QString &dir, const QString &family)
{
    QStringList files;
    if (!FcInit())
        return files;
    const QByteArray dirBytes = QFile::encodeName(dir);
    const QByteArray familyBytes = family.toUtf8();
    // A scan without a cache: nothing is written for a folder that is not
    // fontconfig's own, and the system's font set stays as it is.
    FcFontSet *scanned = FcFontSetCreate();
    FcStrSet *subdirs = FcStrSetCreate();
    FcPattern *wanted = FcPatternCreate();
    FcObjectSet *fileOnly = FcObjectSetBuild(FC_FILE, nullptr);
    if (scanned && subdirs && wanted && fileOnly
        && FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8 *>(familyBytes.constData()))
        && FcDirScan(scanned, subdirs, nullptr, nullptr, reinterpret_cast<const FcChar8 *>(dirBytes.constData()),
                     FcTrue)) {
        FcFontSet *sets[] = {scanned};
        if (FcFontSet *found = FcFontSetList(nullptr, sets, 1, wanted, fileOnly)) {
            for (int i = 0; i < found->nfont; ++i) {
                FcChar8 *file = nullptr;
                if (FcPatternGetString(found->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
                    files << QFile::decodeName(reinterpret_cast<const char *>(file));
            }
            FcFontSetDestroy(found);
        }
    }
    if (fileOnly)
        FcObjectSetDestroy(fileOnly);
    if (wanted)
        FcPatternDestroy(wanted);
    if (subdirs)
        FcStrSetDestroy(subdirs);
    if (scanned)
        FcFontSetDestroy(scanned);
    files.removeDuplicates();
    std::sort(files.begin(), files.end());
    return files;
}

void installMonitorFonts()
{
    // Qt's font database is fontconfig's view of the system: a Tahoma
    // installed for everyone, or by the user, is found here.
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive)) {
        // fonts-wine keeps its faces out of fontconfig's folders because they
        // would take the place of other fonts in every other program; added
        // as application fonts they serve this process only.
        for (const QString &file : fontFilesOfFamily(wineFontDir(), QStringLiteral("Tahoma")))
            QFontDatabase::addApplicationFont(file);
    }
    // Tahoma is a narrow face; the condensed DejaVu keeps captions such as
    // "Voltage" clear of the readouts beside them.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Arial")});
    // DejaVu Sans Mono first: it has a real bold, which the readouts use.
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Inconsolata"),
                                QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono")});
}

QFont monitorFont(int pixelSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QFont readoutFont(int pixelSize)
{
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(true);
    font.setPixelSize(pixelSize);
    // The substitutes are about 9 % wider than Consolas; narrowing them keeps
    // as many digits in a readout as the real face would.
    if (QFontInfo(font).family().compare(QStringLiteral("Consolas"), Qt::CaseInsensitive) != 0)
        font.setStretch(92);
    return font;
}
