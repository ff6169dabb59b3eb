#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// Makes the monitor's typefaces usable on any machine. Call once after the
// application object exists and before any window is built.
// Fonts are found through fontconfig, by family:
// - "Tahoma": a Tahoma the system's fontconfig knows wins. Otherwise the
//   Tahoma faces that Debian's fonts-wine package ships are looked up by
//   family in its font folder (see wineFontDir()) and made available to this
//   process only; that package keeps them out of the system's font set on
//   purpose.
// - Substitutes when there is no Tahoma: DejaVu Sans Condensed
//   (fonts-dejavu-extra), Liberation Sans, DejaVu Sans (fonts-dejavu-core),
//   Noto Sans, Arial; for "Consolas": DejaVu Sans Mono (fonts-dejavu-core),
//   Inconsolata, Liberation Mono, Noto Sans Mono. So the window keeps a narrow
//   sans-serif text face and monospaced readouts either way.
// Calling it again does no harm.
void installMonitorFonts();

// The folder where fonts-wine keeps its faces outside fontconfig's own
// folders: "/usr/share/wine/fonts".
QString wineFontDir();

// The font files in `dir` (not its subfolders) whose family is `family`
// (compared as fontconfig does: without regard to case), as fontconfig
// scans them; every face of the family (regular, bold, ...), sorted.
// A missing or unreadable folder, or files that are no fonts, give nothing.
// Example: fontFilesOfFamily("/usr/share/wine/fonts", "Tahoma") gives
// {".../tahoma.ttf", ".../tahomabd.ttf"} when fonts-wine is installed.
QStringList fontFilesOfFamily(const QString &dir, const QString &family);

// The window's text face: Tahoma, `pixelSize` pixels high, regular.
QFont monitorFont(int pixelSize);

// The readout face: Consolas bold, `pixelSize` pixels high, asking for a
// fixed-pitch face when a substitute is chosen; a substitute is narrowed to
// Consolas's character width.
QFont readoutFont(int pixelSize);
