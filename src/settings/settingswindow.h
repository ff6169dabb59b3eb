#pragma once

#include "config/iniedit.h"
#include "settings/settingstarget.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
struct ConfigKey;

namespace settings {

// The Settings window: every key of param.ini the monitor reads, as fields
// on six tabs (Inverters, LED panel, Monitor, MQTT, Alarms, Web view).
// Each change is judged at once by the same checker as --check-config, the
// reason shown beside the field; "Save" writes only a file the checker finds
// sound in every field, atomically, changing only the lines of the keys that
// were edited (comments, unknown keys and sections and their order stay).
// A file that is no param.ini (too large, binary) is shown and never
// written. The window says that the monitor reads param.ini at start, and
// "Restart the monitor" asks for a new start (restartRequested).
//
// objectNames, for tests and tools: a field is "<Section>/<Key>" (a
// QLineEdit, a QCheckBox for a switch), a link's "switched off" box
// "<Section>/<Key>/off", the reason beside a field "<Section>/<Key>/why";
// the buttons "save", "restart", "close"; "status" says what happened.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(const SettingsTarget &target, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    const SettingsTarget &target() const { return m_target; }
    // What Save would write now (the file's text with the fields applied).
    QByteArray pendingData() const;
    // Whether every field is sound, so that Save may write.
    bool fieldsSound() const { return m_sound; }
    // Writes pendingData() when it differs from the file; false (and the
    // reason in the status line) when a field is not sound or writing failed.
    bool save();
    // Whether something was edited that the file does not say yet.
    bool hasChanges() const;

protected:
    // With changes not saved: asks whether to save them (Save, Discard,
    // Cancel); a change that cannot be saved is named, and the window stays.
    void closeEvent(QCloseEvent *event) override;

signals:
    // "Restart the monitor", after a successful save of what was edited:
    // the monitor should close as on Exit and start again with arguments.
    void restartRequested(const QStringList &arguments);

private:
    struct Field {
        const ConfigKey *key = nullptr;
        QLineEdit *line = nullptr;   // text keys
        QCheckBox *box = nullptr;    // switches
        QCheckBox *off = nullptr;    // link hosts: "switched off" (host Null)
        QLabel *why = nullptr;
        bool touched = false;
        QString text() const;
    };

    void load();
    void buildTabs();
    QWidget *inverterTab();
    QWidget *formTab(const QString &section, const QStringList &keys, const QString &intro);
    QWidget *combinedTab(const QList<std::pair<QString, QStringList>> &groups, const QString &intro);
    Field &addField(const QString &section, const QString &key);
    void bindField(Field &field, QLabel *label);
    void fill(Field &field);
    void judge();
    void restart();

    SettingsTarget m_target;
    std::optional<IniEdit> m_file; // null: the file is no param.ini; nothing is written
    QString m_refusal;             // why m_file is null
    QList<Field *> m_fields; // owned; their widgets are the window's children
    QTabWidget *m_tabs = nullptr;
    QLabel *m_where = nullptr;
    QLabel *m_elsewhere = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_restart = nullptr;
    bool m_sound = false;
    bool m_loading = false;
};

} // namespace settings
