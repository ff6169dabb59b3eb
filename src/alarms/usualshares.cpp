#include "alarms/usualshares.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {
double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
} // namespace

UsualShares usualShares(const QList<DayYield> &yields, const QDate &before, int days, const WatchedPlant &plant)
{
    constexpr int N = WatchedPlant::InverterCount;
    const QDate first = before.addDays(-days);
    // day -> yield per slot (the first one given for a day and slot counts)
    std::map<QDate, std::array<std::optional<qint64>, N + 1>> byDay;
    for (const DayYield &y : yields) {
        if (!y.day.isValid() || y.day < first || y.day >= before || !WatchedPlant::isInverter(y.slot)
            || !plant.watched(y.slot) || y.wh < 0)
            continue;
        auto &slotWh = byDay[y.day][size_t(y.slot)];
        if (!slotWh)
            slotWh = y.wh;
    }

    std::array<std::vector<double>, N + 1> relative, own;
    UsualShares out;
    for (const auto &[day, slotWh] : byDay) {
        std::vector<double> whs;
        for (int s = 1; s <= N; ++s)
            if (slotWh[size_t(s)])
                whs.push_back(double(*slotWh[size_t(s)]));
        const double median = medianOf(whs);
        if (!(median > 0))
            continue;
        ++out.daysUsed;
        for (int s = 1; s <= N; ++s)
            if (slotWh[size_t(s)]) {
                relative[size_t(s)].push_back(double(*slotWh[size_t(s)]) / median);
                own[size_t(s)].push_back(double(*slotWh[size_t(s)]));
            }
    }

    double sum = 0;
    for (int s = 1; s <= N; ++s) {
        if (!plant.watched(s))
            continue;
        if (out.daysUsed == 0)
            out.share[size_t(s)] = 1.0;
        else if (!relative[size_t(s)].empty()) {
            out.share[size_t(s)] = medianOf(relative[size_t(s)]);
            out.dayWh[size_t(s)] = medianOf(own[size_t(s)]);
        }
        if (out.share[size_t(s)])
            sum += *out.share[size_t(s)];
    }
    for (auto &share : out.share) {
        if (share)
            share = sum > 0 ? *share / sum : 0.0;
    }
    return out;
}
