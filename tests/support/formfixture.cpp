#include "formfixture.h"

#include "net/simpletcp.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

FormFixture::FormFixture(const QString &extraIni, const Durations &d, const std::array<QString, 7> &hosts)
    : CoreFixture(extraIni, d, hosts)
{
    form = std::make_unique<TForm2>(*core);
}

FormFixture::~FormFixture()
{
    form.reset(); // the window before its core
}

bool FormFixture::showAndConnect()
{
    form->show();
    return waitConnected();
}

QStringList FormFixture::log() const
{
    const QString text = form->widgets().Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QWidget *FormFixture::widget(const QString &objectName) const
{
    return form->findChild<QWidget *>(objectName);
}

QString FormFixture::text(const QString &objectName) const
{
    if (auto *label = form->findChild<QLabel *>(objectName))
        return label->text();
    return QString();
}
