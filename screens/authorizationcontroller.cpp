#include "screens/authorizationcontroller.h"

#include <QMainWindow>

// The card and the inbox arrive with the device screens; until then there is nothing to present.
AuthorizationController::AuthorizationController(ChatClient& client, QMainWindow& window)
    : QObject(&window)
    , m_client(client)
{
}

void AuthorizationController::showRequests() {}

bool AuthorizationController::reopen(const QString&)
{
    return false;
}
