#include "logging.h"

Q_LOGGING_CATEGORY(lcLink, "brelvon.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "brelvon.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMqtt, "brelvon.mqtt", QtInfoMsg)

void installLogFormat()
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{category} %{type}: %{message}"));
}
