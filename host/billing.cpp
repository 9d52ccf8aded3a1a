// The billing lines of the reference host: an admission's lines of
// Billing.tbBillDailyBill and the three sums the module asks for (hospital
// bill, professional fees, payments), rounded to centavos.

#include "host/referencehost_p.h"

#include <QSqlQuery>
#include <cmath>

namespace zarkel::host {

namespace {

double round2(double v)
{
    return std::round(v * 100.0) / 100.0;
}

bool isPaymentCode(const QString &revenue)
{
    return revenue.compare(QLatin1String("PY"), Qt::CaseInsensitive) == 0 ||
           revenue.compare(QLatin1String("DP"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QList<ReferenceHost::Impl::BillLine>>
ReferenceHost::Impl::billLines(const QString &idNum)
{
    QSqlQuery q =
        mustRun(conn,
                QStringLiteral("SELECT DRCR, RevenueID, Amount FROM Billing.tbBillDailyBill WHERE "
                               "idnum = ?"),
                {idNum});
    QList<BillLine> lines;
    while (q.next())
        lines.append({q.value(0).toString().trimmed().toUpper(), q.value(1).toString().trimmed(),
                      q.value(2).toDouble()});
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

// Billing rule (docs/HOST.md): DRCR 'D' lines are charges, 'C' lines credits,
// 'P' lines professional fees. Credits with RevenueID PY (payment) or DP
// (deposit) are payments; every other credit is a discount or adjustment.
std::optional<double> ReferenceHost::ComputeHospitalBill(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines) {
        if (l.drcr == QLatin1String("D"))
            total += l.amount;
        else if (l.drcr == QLatin1String("C") && !isPaymentCode(l.revenue))
            total -= l.amount;
    }
    return round2(total);
}

std::optional<double> ReferenceHost::ComputeMedicalFee(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines)
        if (l.drcr == QLatin1String("P"))
            total += l.amount;
    return round2(total);
}

std::optional<double> ReferenceHost::ComputeTotalPayment(const QString &idNum)
{
    const auto lines = d->billLines(idNum);
    if (!lines)
        return std::nullopt;
    double total = 0;
    for (const auto &l : *lines)
        if (l.drcr == QLatin1String("C") && isPaymentCode(l.revenue))
            total -= l.amount;
    return round2(total) + 0.0; // no negative zero
}

} // namespace zarkel::host
