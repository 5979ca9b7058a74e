#include "app/accountpage.h"

#include "core/chatclient.h"

#include <QLabel>
#include <QVBoxLayout>

AccountPage::AccountPage(ChatClient& client, QWidget* parent)
    : QWidget(parent)
    , m_client(client)
    , m_status(new QLabel(this))
{
    setWindowTitle(tr("Zendra · 登录"));
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    const QString host = qEnvironmentVariable("ZENDRA_SERVER_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("ZENDRA_SERVER_PORT"));
    if (!host.isEmpty() && port != 0)
        m_client.configure(host, port, qEnvironmentVariable("ZENDRA_CA_FILE"));
}

void AccountPage::showError(const QString& reason)
{
    m_status->setText(reason);
}

QString AccountPage::destination() const
{
    return m_client.endpointLabel();
}

void AccountPage::signedOut()
{
    m_status->clear();
}
