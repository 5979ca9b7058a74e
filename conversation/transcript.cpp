#include "conversation/transcript.h"

#include <QJsonObject>
#include <QLabel>
#include <QTextBrowser>

Transcript::Transcript(QTextBrowser& view, QLabel& quoteLabel, std::function<void(QString)> retract)
    : QObject(&view)
    , m_view(view)
    , m_quoteLabel(quoteLabel)
    , m_retract(std::move(retract))
{
    m_quoteLabel.setTextFormat(Qt::PlainText);
    m_quoteLabel.hide();
}

void Transcript::show(const QString& conversation, const QString& ownUid, const QJsonArray& messages,
                      const QHash<QString, QString>& names)
{
    if (conversation != m_conversation || ownUid != m_ownUid) {
        clearQuote();
        m_conversation = conversation;
        m_ownUid = ownUid;
    }
    m_shown = int(messages.size());
    QStringList lines;
    for (const QJsonValue& v : messages) {
        const QJsonObject m = v.toObject();
        const QString from = m.value(QStringLiteral("from")).toString();
        lines.append(names.value(from, from) + QStringLiteral(": ") + m.value(QStringLiteral("text")).toString());
    }
    // Plain text only: message texts and names come from other people.
    m_view.setPlainText(lines.join(QLatin1Char('\n')));
}

void Transcript::clearQuote()
{
    quoteFrom.clear();
    quoteId.clear();
    m_quoteLabel.clear();
    m_quoteLabel.hide();
}
