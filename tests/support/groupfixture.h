#pragma once

#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "tests/support/testserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// Groups written straight into the reference server's state through its group section, for
// tests that need a group, roles, a policy or invitations without the membership round trips.
struct GroupFixture {
    // A group of `owner` with `members` as plain members; returns its gid.
    static QString make(TestServer& server, const QString& owner, const QStringList& members = {},
                        const QString& name = QStringLiteral("team"))
    {
        ServerState& state = server.state();
        QJsonObject group = GroupState::create(state, owner, name);
        for (const QString& uid : members)
            GroupState::setRole(group, uid, GroupState::kMember);
        GroupState::putGroup(state, group);
        return group.value(QStringLiteral("gid")).toString();
    }
    static QJsonObject group(TestServer& server, const QString& gid) { return GroupState::group(server.state(), gid); }
    // Adds uid with `role`, or changes its role; raises the epoch when `raise`.
    static void setRole(TestServer& server, const QString& gid, const QString& uid, const QString& role,
                        bool raise = false)
    {
        QJsonObject g = group(server, gid);
        GroupState::setRole(g, uid, role);
        if (raise)
            GroupState::raiseEpoch(g);
        GroupState::putGroup(server.state(), g);
    }
    static void removeMember(TestServer& server, const QString& gid, const QString& uid)
    {
        QJsonObject g = group(server, gid);
        GroupState::removeMember(g, uid);
        GroupState::raiseEpoch(g);
        GroupState::putGroup(server.state(), g);
    }
    // Sets the given policy members over the current ones.
    static void setPolicy(TestServer& server, const QString& gid, const QJsonObject& changes)
    {
        QJsonObject g = group(server, gid);
        QJsonObject policy = g.value(QStringLiteral("policy")).toObject();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            policy.insert(it.key(), it.value());
        g.insert(QStringLiteral("policy"), policy);
        GroupState::putGroup(server.state(), g);
    }
    // Takes the policy member out, as a group stored before that member existed holds it.
    static void dropPolicy(TestServer& server, const QString& gid, const QString& key)
    {
        QJsonObject g = group(server, gid);
        QJsonObject policy = g.value(QStringLiteral("policy")).toObject();
        policy.remove(key);
        g.insert(QStringLiteral("policy"), policy);
        GroupState::putGroup(server.state(), g);
    }
    static void mute(TestServer& server, const QString& gid, const QString& uid, qint64 until)
    {
        QJsonObject g = group(server, gid);
        QJsonObject mutes = g.value(QStringLiteral("mutes")).toObject();
        mutes.insert(uid, until);
        g.insert(QStringLiteral("mutes"), mutes);
        GroupState::putGroup(server.state(), g);
    }
    static void addApplication(TestServer& server, const QString& gid, const QJsonObject& application)
    {
        QJsonObject g = group(server, gid);
        QJsonArray applications = g.value(QStringLiteral("applications")).toArray();
        applications.append(application);
        g.insert(QStringLiteral("applications"), applications);
        GroupState::putGroup(server.state(), g);
    }
    // A message row of `from` in the group as the server keeps it, without boxes for anyone.
    static void addMessage(TestServer& server, const QString& gid, const QString& from, const QString& id)
    {
        GroupMessages::append(server.state(), {{QStringLiteral("gid"), gid},
                                               {QStringLiteral("from"), from},
                                               {QStringLiteral("id"), id},
                                               {QStringLiteral("epoch"), group(server, gid).value(QStringLiteral("epoch"))},
                                               {QStringLiteral("created"), server.state().nowSeconds()},
                                               {QStringLiteral("boxes"), QJsonObject()}});
    }
    static void invite(TestServer& server, const QString& gid, const QString& uid, const QString& from)
    {
        GroupState::invite(server.state(), gid, uid, from);
    }
};
