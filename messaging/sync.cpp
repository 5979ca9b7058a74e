#include "core/chatclient.h"

// The private message sync arrives with its feature. Until then the cascade ends here as it
// would after an empty last page, so the next poll tick can start it again.
void ChatClient::syncPage()
{
    m_contactsRefreshInFlight = false;
}
