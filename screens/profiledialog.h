#pragma once

#include <QString>

class ChatClient;
class QWidget;

// The modal profile dialog. An empty `query` or the own uid opens the own profile for editing;
// any other identity opens that account read-only. `groupContext` is the gid where the user met
// the account (a friend request then names that group); `allowRequest` offers a friend request.
// Shows nothing while signed out.
void showUserProfile(ChatClient& client, QWidget* parent, const QString& query, const QString& groupContext,
                     bool allowRequest);

// The account menu's lookup: the dialog for `query` once a profile it accepts has loaded, or a
// message with the failure when the lookup finds none.
void findUserProfile(ChatClient& client, QWidget* parent, const QString& query);
