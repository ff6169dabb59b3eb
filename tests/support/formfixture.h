#pragma once

#include "app/tform2.h"
#include "corefixture.h"

// The monitor window bound to a CoreFixture's core: the window is the
// core's view (the fixture's RecordingView is left out).
struct FormFixture : CoreFixture {
    explicit FormFixture(const QString &extraIni = {}, const Durations &durations = fastDurations(),
                         const std::array<QString, 7> &hosts = {});
    ~FormFixture();

    // Shows the window (reads param.ini) and waits until every inverter link
    // whose host is 127.0.0.1, and the panel link, are connected.
    bool showAndConnect();

    // The event log's lines, and a component's text, as the window shows them.
    QStringList log() const;
    QString text(const QString &objectName) const;
    QWidget *widget(const QString &objectName) const;

    std::unique_ptr<TForm2> form;
};
