#pragma once

#include <QString>

namespace settings {

// How the Settings window names a key of param.ini, and what an empty field
// amounts to.
struct FieldText {
    QString label;       // "Broker host"; for a switch, the check box's text
    QString placeholder; // shown in an empty field: the default it stands for
    QString hint;        // a sentence under the field, or empty
};

FieldText fieldText(const QString &section, const QString &key);

} // namespace settings
