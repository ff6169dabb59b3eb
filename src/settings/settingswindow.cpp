#include "settings/settingswindow.h"

#include "config/configcheck.h"
#include "config/configwrite.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "settings/fieldtexts.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace settings {

namespace {

QString fieldName(const ConfigKey &key)
{
    return key.section + QLatin1Char('/') + key.key;
}

QLabel *reasonLabel(QWidget *parent, const QString &name)
{
    auto *why = new QLabel(parent);
    why->setObjectName(name + QStringLiteral("/why"));
    why->setWordWrap(true);
    why->setTextFormat(Qt::PlainText);
    why->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = why->palette();
    p.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    why->setPalette(p);
    why->hide();
    return why;
}

QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *hint = new QLabel(text, parent);
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    QFont f = hint->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    hint->setFont(f);
    return hint;
}

} // namespace

QString SettingsWindow::Field::text() const
{
    if (box)
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (off && off->isChecked())
        return QStringLiteral("Null");
    return line->text();
}

SettingsWindow::SettingsWindow(const SettingsTarget &target, QWidget *parent)
    : QWidget(parent, Qt::Window), m_target(target)
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(QStringLiteral("Brelvon — Settings"));
    setAttribute(Qt::WA_DeleteOnClose);

    m_where = new QLabel(this);
    m_where->setObjectName(QStringLiteral("where"));
    m_where->setWordWrap(true);
    m_where->setTextFormat(Qt::PlainText);
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_tabs = new QTabWidget(this);
    m_elsewhere = reasonLabel(this, QStringLiteral("elsewhere"));
    m_elsewhere->setObjectName(QStringLiteral("elsewhere"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_save = new QPushButton(QStringLiteral("&Save"), this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setDefault(true);
    m_restart = new QPushButton(QStringLiteral("&Restart the monitor"), this);
    m_restart->setObjectName(QStringLiteral("restart"));
    m_restart->setToolTip(QStringLiteral("Saves, then closes the monitor as Exit does and starts it again "
                                         "with the same arguments"));
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("close"));

    buildTabs();
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_restart);
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_where);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_elsewhere);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(m_restart, &QPushButton::clicked, this, &SettingsWindow::restart);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    load();
}

void SettingsWindow::buildTabs()
{
    m_tabs->addTab(inverterTab(), QStringLiteral("&Inverters"));
    QWidget *panel = formTab(QStringLiteral("Panel"), {QStringLiteral("PanelIP"), QStringLiteral("PanelPort")},
                             QStringLiteral("The LED display panel that shows the plant's power and yields."));
    m_tabs->addTab(panel, QStringLiteral("LED &panel"));
    m_tabs->addTab(combinedTab({{QStringLiteral("Monitor"), {QStringLiteral("AutoRead")}},
                                {QStringLiteral("Polling"), {QStringLiteral("AskSlot6")}},
                                {QStringLiteral("History"),
                                 {QStringLiteral("Enabled"), QStringLiteral("Path"), QStringLiteral("KeepRawDays")}}},
                               QStringLiteral("Auto-Read asks the inverters in turn; the history records every answer.")),
                   QStringLiteral("&Monitor"));
    m_tabs->addTab(formTab(QStringLiteral("MQTT"),
                           {QStringLiteral("Host"), QStringLiteral("Port"), QStringLiteral("TLS"), QStringLiteral("CAFile"),
                            QStringLiteral("ClientId"), QStringLiteral("TopicPrefix"), QStringLiteral("Username"),
                            QStringLiteral("PasswordFile"), QStringLiteral("Discovery"),
                            QStringLiteral("DiscoveryPrefix")},
                           QStringLiteral("Publishing to an MQTT broker, with Home Assistant discovery.")),
                   QStringLiteral("M&QTT"));
    m_tabs->addTab(formTab(QStringLiteral("Alarms"),
                           {QStringLiteral("OfflineMinutes"), QStringLiteral("UnderperformPercent"),
                            QStringLiteral("UnderperformMinutes"), QStringLiteral("StateMinutes"),
                            QStringLiteral("SilentCycles"), QStringLiteral("ShareDays"), QStringLiteral("FeedInWatts")},
                           QStringLiteral("When an inverter or the panel is reported unreachable, silent, in an "
                                          "unexpected state or underperforming. An empty field keeps the default.")),
                   QStringLiteral("&Alarms"));
    m_tabs->addTab(formTab(QStringLiteral("Web"),
                           {QStringLiteral("Enabled"), QStringLiteral("Listen"), QStringLiteral("Port"),
                            QStringLiteral("TokenFile")},
                           QStringLiteral("A read-only web view of the plant, its JSON API and metrics.")),
                   QStringLiteral("&Web view"));
}

SettingsWindow::~SettingsWindow()
{
    // Before the widgets go (with the QWidget): no signal of theirs reaches
    // a field from then on.
    for (Field *field : std::as_const(m_fields)) {
        for (QObject *widget : {static_cast<QObject *>(field->line), static_cast<QObject *>(field->box),
                                static_cast<QObject *>(field->off)}) {
            if (widget)
                widget->disconnect(this);
        }
    }
    qDeleteAll(m_fields);
}

SettingsWindow::Field &SettingsWindow::addField(const QString &section, const QString &key)
{
    auto *field = new Field;
    field->key = findConfigKey(section, key);
    Q_ASSERT(field->key);
    const QString name = fieldName(*field->key);
    const FieldText text = fieldText(section, key);
    if (field->key->kind == ConfigKind::Switch) {
        field->box = new QCheckBox(text.label, this);
        field->box->setObjectName(name);
        connect(field->box, &QCheckBox::toggled, this, [this, field] {
            field->touched = !m_loading || field->touched;
            judge();
        });
    } else {
        field->line = new QLineEdit(this);
        field->line->setObjectName(name);
        field->line->setPlaceholderText(text.placeholder);
        field->line->setMaxLength(int(IniFile::MaxValueLength));
        connect(field->line, &QLineEdit::textEdited, this, [this, field] {
            field->touched = true;
            judge();
        });
    }
    if (field->key->kind == ConfigKind::LinkHost) {
        field->off = new QCheckBox(QStringLiteral("Switched off"), this);
        field->off->setObjectName(name + QStringLiteral("/off"));
        connect(field->off, &QCheckBox::toggled, this, [this, field](bool off) {
            field->line->setEnabled(!off);
            field->line->setPlaceholderText(off ? QStringLiteral("switched off")
                                                : fieldText(field->key->section, field->key->key).placeholder);
            field->touched = !m_loading || field->touched;
            judge();
        });
    }
    field->why = reasonLabel(this, name);
    m_fields.append(field);
    return *field;
}

void SettingsWindow::bindField(Field &field, QLabel *label)
{
    QWidget *editor = field.line ? static_cast<QWidget *>(field.line) : field.box;
    if (label) {
        label->setBuddy(editor);
        editor->setAccessibleName(label->text().remove(u'&'));
    }
    if (field.off)
        field.off->setAccessibleName(editor->accessibleName() + QStringLiteral(": switched off (Null)"));
}

QWidget *SettingsWindow::inverterTab()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->addWidget(hintLabel(QStringLiteral("Each inverter's name (the caption of its group), its IPv4 address or "
                                             "host name and TCP port. A switched-off inverter is never asked to "
                                             "connect (its host reads \"Null\")."),
                              page),
                    0, 0, 1, 5);
    const QStringList heads{QString(), QStringLiteral("Name"), QStringLiteral("Host or IPv4 address"), QString(),
                            QStringLiteral("Port")};
    for (int c = 0; c < heads.size(); ++c)
        if (!heads[c].isEmpty())
            grid->addWidget(new QLabel(heads[c], page), 1, c);
    int row = 2;
    for (int slot = 1; slot <= 6; ++slot) {
        const QString prefix = QStringLiteral("Host%1").arg(slot);
        Field &name = addField(QStringLiteral("Hosts"), prefix + QStringLiteral("Name"));
        Field &host = addField(QStringLiteral("Hosts"), prefix + QStringLiteral("IP"));
        Field &port = addField(QStringLiteral("Hosts"), prefix + QStringLiteral("Port"));
        auto *label = new QLabel(QStringLiteral("Inverter &%1").arg(slot), page);
        label->setBuddy(name.line);
        const QString who = QStringLiteral("Inverter %1 ").arg(slot);
        name.line->setAccessibleName(who + QStringLiteral("name"));
        name.line->setPlaceholderText(QStringLiteral("Inverter %1").arg(slot));
        host.line->setAccessibleName(who + QStringLiteral("host or IPv4 address"));
        host.off->setAccessibleName(who + QStringLiteral("switched off"));
        port.line->setAccessibleName(who + QStringLiteral("port"));
        port.line->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000000")));
        grid->addWidget(label, row, 0);
        grid->addWidget(name.line, row, 1);
        grid->addWidget(host.line, row, 2);
        grid->addWidget(host.off, row, 3);
        grid->addWidget(port.line, row, 4);
        ++row;
        auto *reasons = new QVBoxLayout;
        reasons->setContentsMargins(0, 0, 0, 0);
        for (Field *f : {&name, &host, &port})
            reasons->addWidget(f->why);
        grid->addLayout(reasons, row++, 1, 1, 4);
    }
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 2);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget *SettingsWindow::formTab(const QString &section, const QStringList &keys, const QString &intro)
{
    return combinedTab({{section, keys}}, intro);
}

QWidget *SettingsWindow::combinedTab(const QList<std::pair<QString, QStringList>> &groups, const QString &intro)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(hintLabel(intro, page));
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const auto &[section, keys] : groups) {
        for (const QString &key : keys) {
            Field &field = addField(section, key);
            const FieldText text = fieldText(section, key);
            auto *cell = new QVBoxLayout;
            cell->setContentsMargins(0, 0, 0, 0);
            cell->setSpacing(2);
            if (field.box) {
                cell->addWidget(field.box);
                bindField(field, nullptr);
                field.box->setAccessibleName(text.label);
                form->addRow(QString(), cell);
            } else {
                auto *row = new QHBoxLayout;
                row->addWidget(field.line, 1);
                if (field.off)
                    row->addWidget(field.off);
                cell->addLayout(row);
                auto *label = new QLabel(text.label + QLatin1Char(':'), page);
                bindField(field, label);
                field.line->setAccessibleName(text.label);
                form->addRow(label, cell);
            }
            if (!text.hint.isEmpty()) {
                QLabel *hint = hintLabel(text.hint, page);
                cell->addWidget(hint);
                (field.line ? static_cast<QWidget *>(field.line) : field.box)->setAccessibleDescription(text.hint);
            }
            cell->addWidget(field.why);
        }
    }
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

} // namespace settings
