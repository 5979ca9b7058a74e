#include "server/moderation.h"
#include "server/servicepolicy.h"

#include <QList>

#include <limits>

namespace Moderation {
namespace {

constexpr qint64 kDay = 24 * 3600;

// When the next sweep has work, as of the last one; stale once a case is added or removed or the
// evidence period changes.
struct Due {
    qsizetype cases = -1;
    qint64 evidenceDays = -1;
    qint64 at = 0;
};

}

qint64 caseSeconds(ServerState& state)
{
    return qMax(kCaseDays, ServicePolicy::evidenceDays(state)) * kDay;
}

void sweep(ServerState& state)
{
    const QString section = QStringLiteral("reports");
    Due& due = state.derived<Due>(QStringLiteral("moderation.due"));
    const QJsonObject& cases = state.section(section);
    const qint64 now = state.nowSeconds();
    const qint64 days = ServicePolicy::evidenceDays(state);
    if (due.cases == cases.size() && due.evidenceDays == days && now < due.at)
        return;

    const qint64 evidenceEnd = days * kDay;
    const qint64 caseEnd = caseSeconds(state);
    qint64 next = std::numeric_limits<qint64>::max();
    QList<QJsonObject> changed;
    for (const QJsonValue& value : cases) {
        QJsonObject c = value.toObject();
        const qint64 created = c.value(QStringLiteral("created")).toInteger();
        bool edited = false;
        // The texts and file keys go; receipt, parties and decision stay, so the case can still
        // be decided and its decision read.
        if (c.contains(QStringLiteral("submission"))) {
            if (now - created >= evidenceEnd) {
                c.remove(QStringLiteral("submission"));
                edited = true;
            } else {
                next = qMin(next, created + evidenceEnd);
            }
        }
        if (!c.contains(QStringLiteral("decision")) && !c.value(QStringLiteral("expired")).toBool()) {
            if (now - created >= caseEnd) {
                c.insert(QStringLiteral("expired"), true);
                edited = true;
            } else {
                next = qMin(next, created + caseEnd);
            }
        }
        if (edited)
            changed.append(c);
    }
    for (const QJsonObject& c : changed)
        state.put(section, c.value(QStringLiteral("receipt")).toString(), c);
    due = {state.section(section).size(), days, next};
}

}
