#pragma once

#include <QString>

class ChatClient;
class QWidget;

// The road into a group by invite link. Each runs its modal dialog and returns when it closes.

// The pending join applications of group `gid`, approved or rejected one at a time; closes when
// the group goes or the own account no longer administers it.
void showGroupApplications(ChatClient& client, QWidget* parent, const QString& gid);

// Makes a new invite link of group `gid` with a chosen validity, or revokes the current one;
// closes like the applications dialog.
void manageGroupLink(ChatClient& client, QWidget* parent, const QString& gid);

// A pasted invite link: the group's name and join question, then the application with an
// answer; closes once the application is sent or on sign-out.
void applyWithGroupLink(ChatClient& client, QWidget* parent);
