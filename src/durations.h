#pragma once

// Every duration the monitor uses, in milliseconds, in one record.
// The product always runs with the defaults below; tests build a shorter
// record and hand it to the window and the links.
struct Durations {
    int connectTimerInterval = 10000; // Timer2: keeps the links connected
    int pollTimerInterval = 10000;    // Timer1: starts an Auto-Read cycle
    int totalPowerPause = 1000;       // between the status and the power request
    int pressPause = 500;             // after each press of an Auto-Read cycle
    int panelPause = 500;             // after each LED panel message

    // Link component
    int connectTimeout = 9000;   // an attempt still pending after this ends as 10060
    int receiveStall = 50;       // a waiting receive gives up after this long without a byte
    int reconnectGuard = 10000;  // at most one immediate reconnect per period after a graceful close

    // History store
    // Pending answers and alarms are written in one transaction at most this
    // long after the first of them came, and never more often: a killed
    // monitor loses at most this much. A period then costs a commit per
    // inverter or two, a few milliseconds of CPU, well worth it.
    int historyBatchInterval = 2000;
    // Link events alone (every peer down: the night) wait this long, or until
    // an answer or an alarm comes: a link failing every ten seconds costs one
    // commit a minute instead of six. The Plant window writes what waits
    // before it reads, so it never shows them late.
    int historyLinkBatchInterval = 60000;
    // Link events that only repeat failures already on their rows (counts
    // and times of a link down all night, nothing new) wait up to this
    // long; anything else among them is still written a link interval
    // after it came. A night costs a commit every ten minutes.
    int historyRepeatBatchInterval = 600000;
    int historyRetryInterval = 60000;    // a store that cannot be used is tried again after this long
    int historyPruneInterval = 3600000;    // raw answers past their days are deleted this often (reading time)
    // The run's last batch is marked in the history at least this often,
    // also when nothing else is written (links up, Auto-Read off): a killed
    // monitor's run is known to have lasted until then, this much short of
    // its end at most. As long as repeats wait, so the night's commits stay few.
    int historyRunMarkInterval = 600000;

    // Link health, stale readouts and alarms
    int staleAfter = 600000; // a readout older than this is stale while Auto-Read is off
    // The alarm monitor looks at the clock when an alarm, a stale marker or
    // the day's end is due, and at least this often: a clock set forward or
    // a machine back from suspend is noticed this late at most, and texts
    // that age are redone (no longer than linkTipRefresh for the lamps).
    int watchMaxSleep = 30000;
    int linkTipRefresh = 30000; // a lamp's link-health tooltip is redone at least this often (and when shown)

    // An upper bound of the Auto-Read period, from one cycle start to the
    // next: the interval, then for each of the polled slots (five, or six
    // with [Polling] AskSlot6) the pause before the power request, three
    // press pauses and the three LED panel pauses that its total-energy
    // answer adds (27.5 s measured, 30 s here; 33.5 s with six).
    int autoReadPeriod(int polledSlots = 5) const
    {
        return pollTimerInterval + polledSlots * (totalPowerPause + 3 * pressPause + 3 * panelPause);
    }

    // Broker client (publishing)
    int mqttRetryFirst = 1000;      // first wait before connecting again; doubles per failure
    int mqttRetryMax = 60000;       // the wait never grows beyond this
    int mqttConnectTimeout = 15000; // an attempt without the broker's answer by then is given up
    int mqttKeepAlive = 60000;      // keep-alive agreed with the broker (whole seconds, at least 5 s)
    int mqttHousekeeping = 15000;   // how often a connected client's keep-alive is looked at (a quarter of it)
    int mqttHealthInterval = 60000; // how often each link's health is published

    // Plant window (only while it is open)
    int plantLinksReread = 1000;     // today's links are read again this long after a link event
    int plantStatusRefresh = 5000;   // the store's size and state are shown anew this often
    int plantLiveBatch = 5000;       // live answers reach today's curve together, at most this long after the first
    int plantAgesRefresh = 1000;     // the Links view's "29 s ago" is redone this often

    static const Durations &product()
    {
        static const Durations d;
        return d;
    }
};
