#include "logging.h"

Q_LOGGING_CATEGORY(lcLink, "brelvon.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "brelvon.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMqtt, "brelvon.mqtt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfig, "brelvon.config", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWeb, "brelvon.web", QtInfoMsg)

void installLogFormat()
{
    // "<category>: <message>" as Qt writes it by default, so that whoever
    // looks for a line finds it; the time in front, a warning marked.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-warning}warning %{endif}"
                                      "%{if-critical}error %{endif}%{if-fatal}fatal %{endif}%{category}: %{message}"));
}
