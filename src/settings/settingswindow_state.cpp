// The Settings window's file: loading it into the fields, judging the
// fields with the checker, and saving.
#include "settings/settingswindow.h"

#include "config/configcheck.h"
#include "config/configwrite.h"
#include "config/inifile.h"
#include "config/plantconfig.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

namespace settings {

namespace {

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void SettingsWindow::load()
{
    m_file.reset();
    QString why;
    if (m_target.exists) {
        if (const std::optional<QByteArray> data = readConfigBytes(m_target.path, IniFile::MaxInputBytes, &why)) {
            m_file = IniEdit::fromData(*data, &why);
            if (!m_file)
                m_refusal = QStringLiteral("%1 is left as it is: %2.").arg(m_target.path, why);
        } else {
            m_refusal = why + QStringLiteral("; nothing is written.");
        }
    } else {
        const std::optional<QByteArray> seed = m_target.seedFrom.isEmpty()
                ? std::optional<QByteArray>(exampleConfig())
                : readConfigBytes(m_target.seedFrom, IniFile::MaxInputBytes, &why);
        m_file = seed ? IniEdit::fromData(*seed, &why) : std::nullopt;
        if (!m_file) // the example is ours and always fits: start empty then
            m_file = IniEdit();
    }

    QString where;
    if (m_target.path == m_target.inUse) {
        where = QStringLiteral("The monitor reads %1 once, at start: what is saved here takes effect when it "
                               "starts again.")
                        .arg(m_target.path);
    } else {
        QString why = m_target.whyElsewhere;
        if (!why.isEmpty())
            why[0] = why[0].toUpper();
        where = QStringLiteral("%1. These settings are saved to %2, which the monitor reads from its next start on.")
                        .arg(why, m_target.path);
        if (!m_target.exists)
            where += QStringLiteral(" It is made from %1 on the first save.")
                             .arg(m_target.seedFrom.isEmpty() ? QStringLiteral("the example") : m_target.seedFrom);
        if (m_target.restartArguments.contains(m_target.path))
            where += QStringLiteral(" \"Restart the monitor\" starts it with --config %1.").arg(m_target.path);
    }
    m_where->setText(homeShort(where));

    m_loading = true;
    for (Field *field : std::as_const(m_fields)) {
        field->touched = false;
        fill(*field);
    }
    m_loading = false;
    m_tabs->setEnabled(m_file.has_value());
    judge();
}

void SettingsWindow::fill(Field &field)
{
    const ConfigKey &key = *field.key;
    const std::optional<QString> value = m_file ? m_file->value(key.section, key.key) : std::nullopt;
    if (field.box) {
        const int fallback = key.defaultText.toInt();
        field.box->setChecked(IniFile::integerOf(value.value_or(key.defaultText).trimmed()).value_or(fallback) != 0);
        return;
    }
    const bool off = field.off && value && PlantConfig::isSwitchedOff(*value);
    if (field.off)
        field.off->setChecked(off);
    field.line->setText(off ? QString() : value.value_or(QString()));
    field.line->setEnabled(!off);
    if (off)
        field.line->setPlaceholderText(QStringLiteral("switched off"));
}

QByteArray SettingsWindow::pendingData() const
{
    if (!m_file)
        return {};
    IniEdit edit = *m_file;
    for (const Field *field : m_fields)
        if (field->touched)
            applyFieldText(edit, *field->key, field->text());
    return edit.data();
}

void SettingsWindow::judge()
{
    if (m_loading)
        return;
    if (!m_file) {
        m_sound = false;
        m_save->setEnabled(false);
        m_restart->setEnabled(true);
        m_status->setText(m_refusal);
        return;
    }
    IniEdit edit = *m_file;
    QList<const Field *> unwritable;
    for (const Field *field : std::as_const(m_fields))
        if (field->touched && !applyFieldText(edit, *field->key, field->text()))
            unwritable.append(field);
    const QByteArray data = edit.data();
    const QList<ConfigFinding> findings = checkConfig(data);

    int faulty = 0;
    QStringList faultyTabs; // where they are, for a person on another tab
    QStringList elsewhere;
    QList<bool> placed(findings.size(), false);
    for (Field *field : std::as_const(m_fields)) {
        const ConfigKey &key = *field->key;
        const int line = edit.keyLine(key.section, key.key) + 1;
        QStringList reasons;
        bool error = unwritable.contains(field);
        if (error)
            reasons << QStringLiteral("cannot be written: a line break, or longer than %1 characters")
                               .arg(IniFile::MaxValueLength);
        for (qsizetype i = 0; i < findings.size(); ++i) {
            const ConfigFinding &f = findings[i];
            if (!same(f.section, key.section) || !same(f.key, key.key) || (f.line != 0 && f.line != line))
                continue;
            placed[i] = true;
            error = error || f.error;
            reasons << (f.error ? f.why : QStringLiteral("warning: ") + f.why);
        }
        field->why->setText(reasons.join(QLatin1Char('\n')));
        field->why->setVisible(!reasons.isEmpty());
        QWidget *editor = field->line ? static_cast<QWidget *>(field->line) : field->box;
        editor->setAccessibleDescription(reasons.join(QStringLiteral("; ")));
        editor->setToolTip(reasons.join(QLatin1Char('\n')));
        faulty += error ? 1 : 0;
        for (QWidget *w = editor; error && w; w = w->parentWidget()) {
            if (const int tab = m_tabs->indexOf(w); tab >= 0) {
                const QString name = m_tabs->tabText(tab).remove(u'&');
                if (!faultyTabs.contains(name))
                    faultyTabs << name;
                break;
            }
        }
    }
    const QString name = QStringLiteral("param.ini");
    for (qsizetype i = 0; i < findings.size(); ++i)
        if (!placed[i])
            elsewhere << findings[i].text(name);
    m_elsewhere->setText(elsewhere.isEmpty() ? QString()
                                             : QStringLiteral("Elsewhere in the file (kept as it is):\n")
                                                       + elsewhere.join(QLatin1Char('\n')));
    m_elsewhere->setVisible(!elsewhere.isEmpty());

    m_sound = faulty == 0;
    const bool dirty = !m_target.exists || data != m_file->data();
    m_save->setEnabled(m_sound && dirty);
    m_restart->setEnabled(m_sound);
    if (!m_sound)
        m_status->setText(QStringLiteral("%1 before the file can be saved (%2).")
                                  .arg(faulty == 1 ? QStringLiteral("One field needs a change")
                                                   : QStringLiteral("%1 fields need a change").arg(faulty),
                                       faultyTabs.join(QStringLiteral(", "))));
    else if (dirty)
        m_status->setText(QStringLiteral("Not saved yet."));
    else if (!m_status->text().startsWith(QLatin1String("Saved")))
        m_status->clear();
}

bool SettingsWindow::save()
{
    judge();
    if (!m_file || !m_sound)
        return false;
    const QByteArray data = pendingData();
    if (m_target.exists && data == m_file->data()) {
        m_status->setText(QStringLiteral("Nothing to save: %1 already reads so.").arg(m_target.path));
        return true;
    }
    if (m_target.exists) {
        // Someone may have edited the file since it was read: never write over that.
        QString why;
        const std::optional<QByteArray> now = readConfigBytes(m_target.path, IniFile::MaxInputBytes, &why);
        if (!now || *now != m_file->data()) {
            m_status->setText(QStringLiteral("%1 has changed since this window read it: not saved. Close the "
                                             "window and open it again.")
                                      .arg(m_target.path));
            return false;
        }
    }
    if (const QString problem = writeConfigFile(m_target.path, data); !problem.isEmpty()) {
        m_status->setText(problem);
        return false;
    }
    m_file = IniEdit::fromData(data);
    m_target.exists = true;
    for (Field *field : std::as_const(m_fields))
        field->touched = false;
    m_status->setText(QStringLiteral("Saved to %1 at %2; the monitor reads it at its next start.")
                              .arg(homeShort(m_target.path), QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    judge();
    return true;
}

bool SettingsWindow::hasChanges() const
{
    return m_file && m_target.exists && pendingData() != m_file->data();
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    if (!hasChanges())
        return QWidget::closeEvent(event);
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Save the changes to %1?").arg(homeShort(m_target.path)),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    ask.setObjectName(QStringLiteral("askSave"));
    if (!m_sound)
        ask.button(QMessageBox::Save)->setEnabled(false); // the status line says why
    ask.setDefaultButton(m_sound ? QMessageBox::Save : QMessageBox::Cancel);
    const int answer = ask.exec();
    if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !save()))
        return event->ignore();
    QWidget::closeEvent(event);
}

void SettingsWindow::restart()
{
    if (m_file && !save())
        return; // a file that is no param.ini is left alone, and the monitor may still start again
    emit restartRequested(m_target.restartArguments);
}

} // namespace settings
