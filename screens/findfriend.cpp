/*
 * Runs the add-friend dialog as a small state machine around the client's shared signals. A search
 * sends either a link preview, whose resolved uid starts a second lookup, or a direct account
 * lookup; the card that comes back decides whether a request may be sent. Finder keeps the current
 * query, lookup, link and card, and drops answers that do not fit them. find() builds the widgets,
 * wires the signals to Finder and stays in the dialog's event loop until it closes.
 */
#include "screens/findfriendform.h"
#include "screens/friendcenter.h"
#include "screens/profiledialog.h"

#include "core/chatclient.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

// One client serves every window, so each answer is taken only when it matches what this dialog
// asked for: a preview of its own link, a card of its own lookup, a result for its own card.

namespace {

// A missing key or a value that is not a JSON string reads as empty.
QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// The public number a card shows; the uid until the account has one.
QString publicNumber(const QJsonObject& card)
{
    const QString number = text(card, "publicUid");
    return number.isEmpty() ? text(card, "uid") : number;
}

// A running search shows as a set query with findAccount disabled, a running send as sending being
// true; fail() relies on both signs.
class Finder {
    Q_DECLARE_TR_FUNCTIONS(FriendCenter)

public:
    Finder(ChatClient& client, QDialog& dialog, Ui_FindFriend& ui, QString query, QString source, QString group)
        : client(client), dialog(dialog), ui(ui), openQuery(std::move(query)), openSource(std::move(source)),
          group(std::move(group))
    {
    }

    // Back to no card. The sending state goes too, read-only search field included: a Return
    // in that field still starts a search, and nothing else would make it editable again.
    void reset()
    {
        // Clearing lookup, link and query also cuts off late answers: matches() fails on an empty
        // lookup, resolved() on an empty link and fail() on an empty query.
        card = {};
        query.clear();
        lookup.clear();
        link.clear();
        sending = false;
        ui.friendSearch->setReadOnly(false);
        ui.identityCard->hide();
        ui.viewProfile->hide();
        ui.feedback->clear();
        ui.noteLabel->hide();
        ui.friendNote->hide();
        ui.submitFriend->hide();
        ui.submitFriend->setEnabled(false);
        ui.findAccount->setEnabled(!ui.friendSearch->text().trimmed().isEmpty());
    }

    void search()
    {
        // Must come before the query is taken, because it clears it. It also ends a running send,
        // whose late result then fails the sending test in result().
        reset();
        query = ui.friendSearch->text().trimmed();
        if (query.isEmpty())
            return;
        ui.feedback->setText(tr("正在查找…"));
        ui.findAccount->setEnabled(false);
        // A link needs two steps: previewFriendLink() now, findFriend() from resolved() later.
        // lookup stays empty in between, so no card can match until the uid is known.
        if (query.contains(QStringLiteral("://"))) {
            link = query;
            client.previewFriendLink(link);
        } else {
            lookup = query;
            client.findFriend(query);
        }
    }

    void resolved(const QString& uri, const QString& uid)
    {
        if (link.isEmpty() || uri != link || uid.isEmpty())
            return;
        // The bare uid is stored although the request carries a prefix; matches() accepts both
        // forms. link stays set, so submit() still knows where the account came from.
        lookup = uid;
        client.findFriend(QStringLiteral("uid:") + uid);
    }

    // For a card with uid u7, publicUid 1001 and username Bob, the lookups u7, uid:u7, 1001,
    // uid:1001, bob, @Bob and username:bob match, while @bob does not.
    bool matches(const QJsonObject& candidate) const
    {
        const QString uid = text(candidate, "uid");
        if (lookup.isEmpty() || uid.isEmpty())
            return false;
        const QString number = publicNumber(candidate);
        const QString name = text(candidate, "username");
        const QString uidForm = QStringLiteral("uid:");
        if (lookup == uid || lookup == uidForm + uid || lookup == number || lookup == uidForm + number)
            return true;
        if (name.isEmpty())
            return false;
        // A typed name forgives letter case; the "@" form is taken as written.
        return lookup == QLatin1Char('@') + name || lookup.compare(name, Qt::CaseInsensitive) == 0
               || lookup.compare(QStringLiteral("username:") + name, Qt::CaseInsensitive) == 0;
    }

    void found(const QJsonObject& candidate)
    {
        if (!matches(candidate))
            return;
        card = candidate;
        ui.identityCard->show();
        ui.viewProfile->show();
        ui.findAccount->setEnabled(true);
        ui.displayName->setText(FriendCenter::displayName(card));
        ui.identity->setText(tr("@%1 · UID %2").arg(text(card, "username"), publicNumber(card)));
        ui.portrait->setPixmap(FriendCenter::portrait(client, card));
        const QString relationship = text(card, "relationship");
        ui.feedback->setText(relationText(relationship));
        // This one relationship offers the note and the send button. submit() tests the same word
        // again, so keep the two in step.
        const bool askable = relationship == QLatin1String("none");
        ui.noteLabel->setVisible(askable);
        ui.friendNote->setVisible(askable);
        ui.submitFriend->setVisible(askable);
        ui.submitFriend->setEnabled(askable && !sending);
    }

    // Opened with query uid:5, source group and group g1, an unchanged query sends source group
    // with context g1; after a search for another name it sends search with an empty context. A
    // link goes out as both target and context, with source share, or nearby if the opener said
    // so.
    void submit()
    {
        if (text(card, "relationship") != QLatin1String("none") || sending)
            return;
        sending = true;
        ui.submitFriend->setEnabled(false);
        ui.findAccount->setEnabled(false);
        ui.friendSearch->setReadOnly(true);
        ui.feedback->setText(tr("正在发送申请…"));
        const bool byLink = !link.isEmpty();
        QString source = byLink ? QStringLiteral("share") : QStringLiteral("search");
        // The opener's source describes only what it opened the dialog with.
        if (query == openQuery) {
            if (byLink && openSource == QLatin1String("nearby"))
                source = openSource;
            else if (!byLink && openSource == QLatin1String("group"))
                source = openSource;
        }
        const QString context = byLink ? link : source == QLatin1String("group") ? group : QString();
        client.submitFriendRequest(byLink ? link : QStringLiteral("uid:") + text(card, "uid"), ui.friendNote->text(),
                                   source, context);
    }

    void result(const QString& status, const QString& peer)
    {
        if (!sending || peer != text(card, "uid"))
            return;
        sending = false;
        ui.friendSearch->setReadOnly(false);
        ui.findAccount->setEnabled(true);
        const bool friends = status == QLatin1String("already_friends");
        if (!friends && status != QLatin1String("sent") && status != QLatin1String("already_pending"))
            return;
        ui.noteLabel->hide();
        ui.friendNote->hide();
        ui.submitFriend->hide();
        ui.submitFriend->setEnabled(false);
        // The card keeps the relationship none, which lets changed() still turn it to friend if
        // the peer accepts while the dialog is open.
        ui.feedback->setText(friends ? tr("你们已经是好友") : tr("申请已发送，等待对方验证"));
    }

    // The signal carries just a reason, so it can't be tied to a request. It is taken while a send
    // runs or a search has findAccount disabled; with a finished card on show it is left alone.
    void fail(const QString& reason)
    {
        if (query.isEmpty() || (!sending && ui.findAccount->isEnabled()))
            return;
        sending = false;
        ui.friendSearch->setReadOnly(false);
        ui.findAccount->setEnabled(true);
        // After a failed send the card and note are still there, so the same request can be sent
        // again.
        ui.submitFriend->setEnabled(true);
        ui.feedback->setText(reason);
    }

    void changed()
    {
        if (client.uid().isEmpty()) {
            dialog.reject();
            return;
        }
        if (card.isEmpty())
            return;
        ui.portrait->setPixmap(FriendCenter::portrait(client, card));
        // The other side may accept while the dialog is open; the card then says what now holds.
        const QString uid = text(card, "uid");
        // While a send runs, result() sets the feedback, so the friends list waits for a later
        // call. A card already marked friend needs no further scan.
        if (sending || text(card, "relationship") == QLatin1String("friend"))
            return;
        for (const QJsonValue& v : client.friends())
            if (text(v.toObject(), "uid") == uid) {
                card.insert(QStringLiteral("relationship"), QStringLiteral("friend"));
                ui.noteLabel->hide();
                ui.friendNote->hide();
                ui.submitFriend->hide();
                ui.submitFriend->setEnabled(false);
                ui.feedback->setText(relationText(QStringLiteral("friend")));
                return;
            }
    }

    void profile()
    {
        if (!card.isEmpty())
            showUserProfile(client, &dialog, text(card, "uid"), QString(), false);
    }

private:
    // An unknown relationship gives empty text, so found() shows that card with a blank feedback
    // line.
    static QString relationText(const QString& relationship)
    {
        if (relationship == QLatin1String("self"))
            return tr("这是你自己的账号");
        if (relationship == QLatin1String("friend"))
            return tr("你们已经是好友");
        if (relationship == QLatin1String("outgoing"))
            return tr("申请已发送，等待对方验证");
        if (relationship == QLatin1String("incoming"))
            return tr("对方已发来申请，可在「新朋友」中处理");
        if (relationship == QLatin1String("blocked"))
            return tr("已加入黑名单");
        if (relationship == QLatin1String("none"))
            return tr("对方将看到你的验证消息。");
        return {};
    }

    ChatClient& client;
    QDialog& dialog;
    Ui_FindFriend& ui;
    const QString openQuery;
    const QString openSource;
    const QString group;

    QJsonObject card;
    QString query;  // trimmed text of the last search
    QString lookup; // what a card must match: the query, or the uid a link resolved to
    QString link;   // the friend link being resolved or used
    bool sending = false;
};

}

namespace FriendCenter {

void find(ChatClient& client, QWidget* parent, QString query, QString source, QString group, QString note)
{
    // On the heap: a sign-out while it is open may delete the parent window, and the dialog with it.
    const QPointer<QDialog> guarded = new QDialog(parent);
    // If the parent took the dialog with it, the QPointer is null by now and delete does nothing.
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    Ui_FindFriend ui;
    ui.setupUi(&dialog);
    adapt(dialog, parent);
    heading(ui.heading);
    // Filled before textChanged is connected, so this does not trigger reset().
    ui.friendSearch->setText(query);
    ui.friendNote->setText(note);
    // No default button: Return in the note must not send a request.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // query is copied, not moved, because it is tested again below.
    Finder finder(client, dialog, ui, query, std::move(source), std::move(group));
    // The lambdas refer to the local finder. With the dialog as context object, Qt drops these
    // connections when the dialog is destroyed.
    QObject::connect(&client, &ChatClient::friendLinkPreview, &dialog,
                     [&finder](const QString& uri, const QString& uid, const QString&) { finder.resolved(uri, uid); });
    QObject::connect(&client, &ChatClient::friendFound, &dialog, [&finder](const QJsonObject& card) { finder.found(card); });
    QObject::connect(ui.submitFriend, &QPushButton::clicked, &dialog, [&finder] { finder.submit(); });
    QObject::connect(&client, &ChatClient::friendRequestResult, &dialog,
                     [&finder](const QString& status, const QString& peer) { finder.result(status, peer); });
    QObject::connect(&client, &ChatClient::failed, &dialog, [&finder](const QString& reason) { finder.fail(reason); });
    QObject::connect(&client, &ChatClient::changed, &dialog, [&finder] { finder.changed(); });
    QObject::connect(ui.viewProfile, &QPushButton::clicked, &dialog, [&finder] { finder.profile(); });
    QObject::connect(ui.friendSearch, &QLineEdit::textChanged, &dialog, [&finder] { finder.reset(); });
    QObject::connect(ui.friendSearch, &QLineEdit::returnPressed, &dialog, [&finder] { finder.search(); });
    QObject::connect(ui.findAccount, &QPushButton::clicked, &dialog, [&finder] { finder.search(); });
    QObject::connect(ui.close, &QPushButton::clicked, &dialog, &QDialog::reject);

    finder.reset();
    // Runs once exec() has started its event loop, so the opening search shows its progress and
    // answer in a visible dialog.
    if (!query.isEmpty())
        QTimer::singleShot(0, &dialog, [&finder] { finder.search(); });
    dialog.exec();
}

}
