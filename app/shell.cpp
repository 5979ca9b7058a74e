#include "app/shell.h"

#include "core/chatclient.h"

ShellWindow::ShellWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_client(new ChatClient(this))
{
    setWindowTitle(QStringLiteral("Zendra"));
    resize(960, 640);
    const QString host = qEnvironmentVariable("ZENDRA_SERVER_HOST");
    const quint16 port = quint16(qEnvironmentVariableIntValue("ZENDRA_SERVER_PORT"));
    if (!host.isEmpty() && port != 0)
        m_client->configure(host, port, qEnvironmentVariable("ZENDRA_CA_FILE"));
}
