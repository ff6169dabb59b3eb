// The web view in a real browser: headless Chromium loads the Now page from
// the monitor (its core and services, the web server among them) polling
// fake inverters on 127.0.0.1, and the page shows exactly what they sent and
// what the window shows; a new answer reaches the open page without a
// reload; the Day view's script and Chart.js load from the monitor alone.
// Skipped only when chromium is not installed.
#include "corefixture.h"
#include "headlesschromium.h"
#include "replybytes.h"
#include "requestbytes.h"

#include "config/inifile.h"
#include "history/historyconfig.h"
#include "protocol/formats.h"
#include "service/plantservices.h"
#include "web/webserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// What one inverter answers: its state, the power parameters as raw counts
// (DC input 1..3, then AC phase 1..3; volts x10, amperes x100, watts) and
// its energy counters.
struct Answers {
    quint8 status;
    std::array<std::array<quint16, 3>, 6> dcThenAc;
    qint32 dailyWh;
    qint32 totalWh;

    QHash<QByteArray, QByteArray> replies() const
    {
        return {{kStatus, statusReply(status)},
                {kPower, powerReply(dcThenAc)},
                {kDaily, energyReply(dailyWh)},
                {kTotal, energyReply(totalWh)}};
    }
    qint64 dcWatts() const { return qint64(dcThenAc[0][2]) + dcThenAc[1][2] + dcThenAc[2][2]; }
};

// Inverters 1..5 as Auto-Read asks them (6 is asked by hand only).
const Answers kAnswers[5] = {
        {3, {{{4123, 305, 1257}, {4109, 305, 1255}, {0, 0, 0}, {2298, 361, 830}, {2301, 358, 824}, {2295, 362, 831}}},
         9120, 10234567},
        {5, {{{3980, 412, 1640}, {3975, 410, 1630}, {3990, 100, 399}, {2310, 520, 1201}, {2305, 519, 1199}, {2300, 525, 1207}}},
         12001, 2345678},
        {4, {{{3500, 250, 875}, {0, 0, 0}, {0, 0, 0}, {2280, 127, 290}, {2290, 126, 289}, {2300, 125, 288}}}, 3003, 987654},
        {9, {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, 0, 15208632}, // state outside 0..5
        {1, {{{3000, 10, 30}, {3000, 11, 33}, {3000, 12, 36}, {2300, 4, 9}, {2300, 5, 11}, {2300, 6, 13}}}, 77, 50000},
};

const char *const kUnits[3] = {" V", " A", " W"};

// The page's card of an inverter in one line: status, power, daily and total
// energy, then the eighteen readouts (AC phase 1..3, DC input 1..3).
QString cardExpression(int slot)
{
    return QStringLiteral("(() => { const c = document.getElementById('inverter-%1'); if (!c) return '';"
                          " return ['.status', '.power', '.daily', '.total'].map((s) => c.querySelector(s).textContent)"
                          ".concat(Array.from(c.querySelectorAll('tbody td'), (td) => td.textContent)).join('|'); })()")
            .arg(slot);
}

QString pageCard(HeadlessChromium &browser, int slot)
{
    return browser.evaluate(cardExpression(slot)).toString();
}

// A JavaScript string literal of any text.
QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).chopped(1).mid(1);
}

// The same, as the inverter's answers say it: the readouts written as the
// window writes them (general format, C locale), power in kW, daily energy
// in kWh, total energy in MWh, every figure exact.
QString expectedCard(const Answers &a)
{
    QStringList parts{statusText(a.status).value_or(QStringLiteral("state %1").arg(a.status)),
                      QString::number(double(a.dcWatts()) / 1000.0, 'f', 3) + QStringLiteral(" kW"),
                      QString::number(a.dailyWh / 1000.0, 'f', 3) + QStringLiteral(" kWh"),
                      QString::number(a.totalWh / 1e6, 'f', 6) + QStringLiteral(" MWh")};
    for (int block : {3, 4, 5, 0, 1, 2}) // the answer holds DC first; the page shows AC first
        for (int q = 0; q < 3; ++q)
            parts << formatScaled(a.dcThenAc[size_t(block)][size_t(q)], q == 0 ? 1 : q == 1 ? 2 : 0, QLocale::c())
                             + QLatin1String(kUnits[q]);
    return parts.join(QLatin1Char('|'));
}

// The window's readouts of a slot in the page's order, to hold beside it.
QStringList windowReadouts(const CoreFixture &f, int slot)
{
    QStringList out;
    for (int block = 0; block < 6; ++block)
        for (int q = 0; q < 3; ++q)
            out << f.text(RecordingView::valueName(slot, block, q));
    return out;
}

const QString kLeds = QStringLiteral("['plant-power-led', 'plant-energy-led', 'plant-co2-led']"
                                     ".map((id) => document.getElementById(id).textContent).join('|')");

} // namespace

class TestWebBrowser : public QObject {
    Q_OBJECT
private slots:
    void nowPageShowsWhatTheInvertersSentAndFollowsThem();
};

void TestWebBrowser::nowPageShowsWhatTheInvertersSentAndFollowsThem()
{
    if (HeadlessChromium::program().isEmpty())
        QSKIP("chromium is not installed");

    CoreFixture f;
    for (int slot = 1; slot <= 5; ++slot)
        f.peer[slot]->setReplies(kAnswers[slot - 1].replies());
    HistoryConfig noHistory;
    noHistory.enabled = false;
    PlantServices services(*f.core->readings(), IniFile::fromFile(f.iniPath()), noHistory);
    WebConfig web;
    web.enabled = true;
    web.port = 0; // any free one
    WebServer::Sources sources;
    sources.readings = f.core->readings();
    sources.plant = services.plantConfig();
    sources.alarms = &services.alarms();
    sources.recorder = &services.recorder();
    QString problem;
    const std::unique_ptr<WebServer> server = WebServer::start(web, sources, problem);
    QVERIFY2(server, qPrintable(problem));

    QVERIFY(f.startAndConnect());
    f.core->CB1Click(true);
    HeadlessChromium browser; // starts while the monitor reads the inverters
    QString error;
    QVERIFY2(browser.start(&error), qPrintable(error));
    // Every polled inverter has answered everything once.
    QTRY_VERIFY_WITH_TIMEOUT(f.text("ETotal_5") == formatSixDigits(energyMWh(kAnswers[4].totalWh)), 30000);
    QVERIFY2(browser.navigate(server->address()), qPrintable(browser.lastError()));
    QVERIFY2(browser.waitUntil(QStringLiteral("document.body.dataset.nowDrawn > 0"), 30000), qPrintable(browser.lastError()));

    // Each inverter as it answered, and as the window shows it.
    for (int slot = 1; slot <= 5; ++slot) {
        const QString card = pageCard(browser, slot);
        QCOMPARE(card, expectedCard(kAnswers[slot - 1]));
        QCOMPARE(card.split(QLatin1Char('|')).mid(4), windowReadouts(f, slot));
    }
    // Inverter 6 was never asked: nothing is made up for it.
    QCOMPARE(pageCard(browser, 6), QStringLiteral("no status yet · not read by Auto-Read|—|—|—|") + QStringList(18, QStringLiteral("—")).join(QLatin1Char('|')));
    // The plant's figures as the LED panel is sent them.
    qint64 watts = 0, wh = 0;
    for (const Answers &a : kAnswers) {
        watts += a.dcWatts();
        wh += a.totalWh;
    }
    const QString leds = formatSixDigits(watts / 1000.0L) + QLatin1Char('|') + formatSixDigits(wh / 1e6L)
                         + QLatin1Char('|') + formatSixDigits(wh / 1e6L * 500);
    QCOMPARE(browser.evaluate(kLeds).toString(), leds);
    QCOMPARE(leds, QStringList({f.text("Power_Total"), f.text("ETotal_Total"), f.text("CO2_Total")}).join(QLatin1Char('|')));
    // The unknown state is an active alarm on the page.
    QVERIFY(browser.waitUntil(QStringLiteral("document.getElementById('alarms').textContent.includes('state 9')"), 30000));

    // Inverter 2 answers anew: the open page follows without a reload.
    QVERIFY(browser.evaluate(QStringLiteral("window.notReloaded = true")).toBool());
    Answers changed = kAnswers[1];
    changed.dcThenAc[0] = {4012, 1246, 4998}; // the plant's power moves on the panel too
    changed.dcThenAc[3] = {2333, 700, 1633};
    changed.dailyWh = 12345;
    f.peer[2]->setReplies(changed.replies());
    browser.waitUntil(cardExpression(2) + QStringLiteral(" === ") + quoted(expectedCard(changed)), 30000);
    QCOMPARE(pageCard(browser, 2), expectedCard(changed));
    QVERIFY(browser.evaluate(QStringLiteral("window.notReloaded === true")).toBool());
    QCOMPARE(f.text("Power_Total"), formatSixDigits((watts - kAnswers[1].dcWatts() + changed.dcWatts()) / 1000.0L));
    browser.waitUntil(kLeds + QStringLiteral(".startsWith(") + quoted(f.text("Power_Total")) + QLatin1Char(')'), 30000);
    QCOMPARE(browser.evaluate(kLeds).toString().section(QLatin1Char('|'), 0, 0), f.text("Power_Total"));
    f.core->CB1Click(false);
    // No error on the way (a script or style the Content-Security-Policy
    // blocked would be one).
    QVERIFY2(browser.pageErrors().isEmpty(), qPrintable(browser.pageErrors().join(QLatin1Char('\n'))));

    // The Day view, by its link: its script and Chart.js come from this
    // monitor, and a history that is off is said as the API says it.
    QVERIFY(browser.evaluate(QStringLiteral("document.querySelector('nav a[href=\"/day\"]').click(), true")).toBool());
    QVERIFY2(browser.waitUntil(QStringLiteral("document.getElementById('day-summary').textContent.endsWith('the history is off')"), 30000),
             qPrintable(browser.evaluate(QStringLiteral("document.getElementById('day-summary').textContent")).toString()));
    QVERIFY(browser.evaluate(QStringLiteral("location.pathname === '/day' && window.notReloaded === true && !!window.Chart")).toBool());

    // The 503 of /api/day was the only error since.
    for (const QString &error : browser.pageErrors())
        QVERIFY2(error.contains(QLatin1String("503")) && error.contains(server->address() + QLatin1String("api/day")),
                 qPrintable(error));
    // Everything came from this monitor.
    const QString origin = server->address();
    for (const QString &url : browser.requestedUrls())
        QVERIFY2(url.startsWith(origin) || url.startsWith(QLatin1String("data:")), qPrintable(url));
}

QTEST_GUILESS_MAIN(TestWebBrowser)
#include "tst_web_browser.moc"
