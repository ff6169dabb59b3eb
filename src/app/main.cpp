#include "config/plantconfig.h"
#include "exceptionpolicy.h"
#include "fonts.h"
#include "tform2.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstring>

namespace {
bool hasOption(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installMonitorFonts();
    installApplicationExceptionHandler(true);

    TForm2 form(PlantConfig::defaultPath());
    // Unattended operation: start polling as if the operator ticked Auto-Read.
    form.setAutoReadAtStart(hasOption(argc, argv, "--auto-read"));
    form.show();
    const int code = app.exec();
    installApplicationExceptionHandler(false); // the window is going: no box any more
    return code;
}
