/*
 * Renders the live plant, the link health, the active alarms, the history's state and the build
 * data as Prometheus text. metricsText walks a fixed order of families through a local Writer,
 * which gathers each family's HELP and TYPE lines and its sample lines in one buffer and prefixes
 * every sample with the name of the latest family. A sample is skipped when its inverter is not
 * shown or its value is absent. Every label value goes through escapeLabel via label().
 * MetricsInput's plant and extras must point to live objects, as both are read straight away.
 */
#include "web/webmetrics.h"

#include <QLocale>

#include <cmath>
#include <functional>

namespace web {

namespace {

// Builds the whole text in m_out. family() must come before its samples, because sample() writes
// the name that the latest family() stored.
class Writer {
public:
    // One family: its HELP and TYPE lines, then whatever samples add() gives.
    void family(const char *name, const char *type, const char *help)
    {
        // Only the pointer is kept. Every caller here passes a string literal, so it stays valid
        // until the next family.
        m_name = name;
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // After family("x", ...), sample("a=\"1\"", 2.5) appends x{a="1"} 2.5 and a newline. Empty
    // labels give x 2.5 with no braces.
    void sample(const QByteArray &labels, double value)
    {
        m_out += m_name;
        if (!labels.isEmpty()) {
            m_out += '{';
            m_out += labels;
            m_out += '}';
        }
        m_out += ' ';
        m_out += number(value);
        m_out += '\n';
    }
    // Moves the buffer out and leaves the Writer empty, so it is called once, at the end.
    QByteArray take() { return std::move(m_out); }

private:
    // NaN and the infinities are spelled as the exposition format reads them.
    static QByteArray number(double v)
    {
        if (std::isnan(v))
            return "NaN";
        if (std::isinf(v))
            return v > 0 ? "+Inf" : "-Inf";
        // Whole numbers (counts, watts, joules) as such, not as 1.44e+10.
        if (v == std::floor(v) && std::abs(v) < 9.0e15)
            return QByteArray::number(qint64(v));
        // Reached by fractions such as 0.5, and by whole values at or above 9e15, which keeps the
        // cast above within qint64 and below 2^53, where doubles still hold every integer.
        // Shortest round-trip digits avoid trailing noise.
        return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
    }
    // Starts as an empty string rather than null, so a sample before any family still prints.
    const char *m_name = "";
    QByteArray m_out;
};

// label("slot", "3") gives slot="3", with the value escaped.
QByteArray label(const char *key, const QString &value)
{
    return QByteArray(key) + "=\"" + escapeLabel(value) + '"';
}

// Each per-inverter sample carries both name and slot, so two inverters with the same name still
// give distinct series.
QByteArray inverterLabels(const LivePlant::Inverter &i)
{
    return label("inverter", i.name) + ',' + label("slot", QString::number(i.slot));
}

// Every polled or switched-on inverter; one switched off and never asked is left out.
bool shown(const LivePlant::Inverter &i)
{
    // Hidden only when switchedOff is true and polled is false.
    return !i.switchedOff || i.polled;
}

} // namespace

QByteArray escapeLabel(const QString &value)
{
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Headers of the per-inverter and link families are written even when no sample follows. The plant
// and history families appear only when their data exists.
QByteArray metricsText(const MetricsInput &in)
{
    Writer w;
    const LivePlant &live = *in.plant;
    const NowExtras &extras = *in.extras;

    // A table of six families. The member-function pointer picks power, voltage or current from a
    // PowerBlock, and ac chooses AC phases or DC inputs.
    struct Quantity {
        const char *name;
        const char *help;
        bool ac;
        long double (PowerBlock::*value)() const;
    };
    const Quantity blocks[] = {
            {"brelvon_inverter_ac_power_watts", "AC power of one phase as the inverter sent it.", true,
             &PowerBlock::power},
            {"brelvon_inverter_ac_voltage_volts", "AC voltage of one phase.", true, &PowerBlock::voltage},
            {"brelvon_inverter_ac_current_amperes", "AC current of one phase.", true, &PowerBlock::current},
            {"brelvon_inverter_dc_power_watts", "DC power of one input as the inverter sent it.", false,
             &PowerBlock::power},
            {"brelvon_inverter_dc_voltage_volts", "DC voltage of one input.", false, &PowerBlock::voltage},
            {"brelvon_inverter_dc_current_amperes", "DC current of one input.", false, &PowerBlock::current},
    };
    // Families are the outer loop, so all samples of one family sit together under its header.
    for (const Quantity &q : blocks) {
        w.family(q.name, "gauge", q.help);
        for (int slot : InverterSlot::all()) {
            const LivePlant::Inverter &i = live.inverter(slot);
            if (!i.power || !shown(i))
                continue;
            for (int k = 0; k < 3; ++k) {
                // The three phases or inputs are taken as consecutive indices from AcPhase1 or
                // DcInput1. For DC with k = 2, this reads DcInput1 + 2 and labels it input="3".
                const auto b = size_t((q.ac ? PowerParameters::AcPhase1 : PowerParameters::DcInput1) + k);
                w.sample(inverterLabels(i) + ',' + label(q.ac ? "phase" : "input", QString::number(k + 1)),
                         double((i.power->blocks[b].*q.value)()));
            }
        }
    }
    // Writes the header, then one sample for each shown inverter whose value function returns a
    // value. A nullopt drops only that inverter's sample.
    const auto perInverter = [&](const char *name, const char *type, const char *help,
                                 const std::function<std::optional<double>(const LivePlant::Inverter &)> &value) {
        w.family(name, type, help);
        for (int slot : InverterSlot::all()) {
            const LivePlant::Inverter &i = live.inverter(slot);
            if (!shown(i))
                continue;
            if (const auto v = value(i))
                w.sample(inverterLabels(i), *v);
        }
    };
    perInverter("brelvon_inverter_power_watts", "gauge", "The inverter power as the window shows it (its DC inputs).",
                [](const LivePlant::Inverter &i) -> std::optional<double> {
                    if (!i.power)
                        return std::nullopt;
                    return double(i.power->inverterPowerWatts());
                });
    // Energy in joules, the base unit: watt-hours x 3600.
    perInverter("brelvon_inverter_daily_energy_joules", "gauge",
                "The inverter's energy of the day, as its daily counter tells (Wh x 3600).",
                [](const LivePlant::Inverter &i) -> std::optional<double> {
                    if (!i.dailyWh)
                        return std::nullopt;
                    // 12500 Wh gives 12500 × 3600 = 45,000,000 J.
                    return double(*i.dailyWh) * 3600.0;
                });
    perInverter("brelvon_inverter_energy_joules_total", "counter", "The inverter's total energy counter (Wh x 3600).",
                [](const LivePlant::Inverter &i) -> std::optional<double> {
                    if (!i.totalWh)
                        return std::nullopt;
                    return double(*i.totalWh) * 3600.0;
                });
    perInverter("brelvon_inverter_status_code", "gauge",
                "The inverter's operating state: 0 Off, 1 Idling, 2 Starting, 3 Feed-In MPP, 4 Regulated Feed-In, "
                "5 Feed-In; others as sent.",
                [](const LivePlant::Inverter &i) -> std::optional<double> {
                    if (!i.statusCode)
                        return std::nullopt;
                    return double(*i.statusCode);
                });

    // The panel slot gets the fixed name "LED panel". Links 1..6 use the inverter's name.
    const auto linkLabels = [&](int link) {
        const QString name = link == Reading::PanelSlot ? QStringLiteral("LED panel") : live.inverter(link).name;
        return label("link", name) + ',' + label("slot", QString::number(link));
    };
    w.family("brelvon_link_up", "gauge", "1 while the link to an inverter or the LED panel is connected.");
    // Index 0 of extras.links is never read. A link without a health snapshot gives no sample.
    for (int link = 1; link <= Reading::PanelSlot; ++link)
        if (const auto &h = extras.links[size_t(link)])
            w.sample(linkLabels(link), h->up ? 1 : 0);
    w.family("brelvon_link_last_answer_age_seconds", "gauge",
             "Seconds since the link's last answer (the LED panel: its last message taken).");
    // A negative lastAnswerMs gives no sample. The age is clamped at 0 when the last answer lies
    // after nowMs. For example, now 10500 ms and last answer 9000 ms give 1.5 s.
    for (int link = 1; link <= Reading::PanelSlot; ++link)
        if (const auto &h = extras.links[size_t(link)]; h && h->lastAnswerMs >= 0)
            w.sample(linkLabels(link), double(std::max<qint64>(0, in.nowMs - h->lastAnswerMs)) / 1000.0);

    if (const auto &p = live.plant()) {
        w.family("brelvon_plant_power_watts", "gauge", "The plant's power, as the LED panel is sent it.");
        // kW to W, rounded to the milliwatt: 3.2145678 kW gives 3214567.8, rounded to 3214568,
        // then divided to give 3214.568 W.
        w.sample({}, std::round(p->powerKw * 1000.0 * 1000.0) / 1000.0);
        w.family("brelvon_plant_energy_joules_total", "counter",
                 "The plant's energy: the inverters' total counters summed (Wh x 3600).");
        // MWh to whole Wh, then to J: 1.234567 MWh gives 1234567 Wh, which is 4,444,441,200 J.
        w.sample({}, std::round(p->energyMWh * 1e6) * 3600.0);
        w.family("brelvon_plant_co2_saved_grams", "gauge", "The CO2 the plant saved, as the LED panel is sent it.");
        // kg to whole grams.
        w.sample({}, std::round(p->co2Kg * 1000.0));
    }

    w.family("brelvon_alarms_active", "gauge", "Alarms active now, by kind.");
    // One sample per kind, zero included, so every kind is always present. The comparison adds 1
    // per matching alarm.
    for (int k = 0; k < AlarmKindCount; ++k) {
        int count = 0;
        for (const AlarmEvent &e : extras.activeAlarms)
            count += int(e.kind) == k;
        w.sample(label("kind", QLatin1String(alarmKindName(AlarmKind(k)))), count);
    }

    // Both history families appear only when the recorder's status was given.
    if (extras.history) {
        w.family("brelvon_history_recording", "gauge", "1 while the history file is open and written to.");
        w.sample({}, extras.history->recording ? 1 : 0);
        w.family("brelvon_history_size_bytes", "gauge", "The history file and its write-ahead log.");
        w.sample({}, double(extras.history->sizeBytes));
    }
    w.family("brelvon_web_stream_clients", "gauge", "Clients of the web view's live stream.");
    w.sample({}, in.streamClients);
    w.family("brelvon_build_info", "gauge", "The monitor's version and the commit it was built from.");
    // The value is always 1. The data is carried in the labels.
    w.sample(label("version", in.version) + ',' + label("commit", in.commit), 1);
    return w.take();
}

} // namespace web
