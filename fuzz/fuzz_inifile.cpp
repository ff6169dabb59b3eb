// param.ini is untrusted: any bytes must parse without a crash, and every
// value read back stays within its limits. The checker judges the same
// bytes; the Settings window's editor gives back what it took byte for
// byte, and a value it writes is read back as written.
#include "config/configcheck.h"
#include "config/iniedit.h"
#include "config/inifile.h"
#include "config/plantconfig.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IniFile ini = IniFile::fromData(QByteArrayView(data, qsizetype(size)));
    const PlantConfig config = PlantConfig::read(ini);
    for (int slot = 1; slot <= 6; ++slot) {
        if (config.names[slot].size() > 2047 || config.hosts[slot].size() > 2047)
            std::abort();
    }
    if (config.panelHost.size() > 2047)
        std::abort();

    const QByteArrayView bytes(data, qsizetype(size));
    const QList<ConfigFinding> findings = checkConfig(bytes);
    for (const ConfigFinding &f : findings)
        if (f.line < 0)
            std::abort();
    std::optional<IniEdit> edit = IniEdit::fromData(bytes);
    if (!edit)
        return 0;
    if (edit->data() != bytes)
        std::abort();
    const QString value = QStringLiteral(" 10.0.0.3 ");
    if (!edit->setValue(QStringLiteral("Hosts"), QStringLiteral("Host3IP"), value))
        std::abort();
    const QByteArray edited = edit->data();
    if (edited.size() <= IniFile::MaxInputBytes
        && IniFile::fromData(edited).readString(QStringLiteral("hosts"), QStringLiteral("host3ip"), QString()) != value)
        std::abort();
    return 0;
}
