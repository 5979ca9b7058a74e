/*
 * Lists the account's devices and lets the user approve or revoke them. A waiting device of the
 * older pairing is approved by entering its exact key, while a scanned or nearby pairing link is
 * inspected and confirmed by its safety code. Requests that carry an id are left to the
 * authorization controller, if the window has one. The list is rebuilt whenever the client reports
 * a change, with m_selected carrying the choice across. Actions that open a nested dialog check
 * stillOpen() afterwards, because the account or this dialog may have gone meanwhile.
 */
#include "screens/devicemanager.h"

#include "account/verifylink.h"
#include "core/chatclient.h"
#include "kit/surfaces.h"
#include "screens/authorizationcontroller.h"
#include "screens/pairing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString field(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

// A status other than "pending" or "active", including a missing one, is worded as revoked. The
// device in use gets an extra mark.
QString statusText(const QJsonObject& row)
{
    const QString status = field(row, "status");
    QString text = status == QLatin1String("pending") ? QObject::tr("待审批")
        : status == QLatin1String("active")           ? QObject::tr("已批准")
                                                      : QObject::tr("已撤销");
    if (row.value(QStringLiteral("current")).toBool())
        text += QObject::tr(" · 本机");
    return text;
}

// A key is one 44-letter word, wider than a narrow list: without a place to break it the row
// outgrows the viewport. The rows are measured and drawn with a zero-width space between
// letters, which lets the key wrap and shows nothing; the item text stays as listed.
class BreakableRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        QString spaced;
        spaced.reserve(option->text.size() * 2);
        for (qsizetype i = 0; i < option->text.size(); ++i) {
            spaced += option->text.at(i);
            // No break goes after the last letter or between the halves of a surrogate pair, which
            // would destroy the character. "abc" gains two breaks, and a 44-letter key grows to 87
            // characters, within the reserved space.
            if (i + 1 < option->text.size() && !option->text.at(i).isHighSurrogate())
                spaced += QChar(0x200B);
        }
        option->text = spaced;
    }
};

// Login requests of the newer pairing carry a request id and are decided on the authorization
// card; only the older pairing's devices are approved here.
bool waitsForKey(const QJsonObject& row)
{
    return field(row, "status") == QLatin1String("pending") && field(row, "requestId").isEmpty();
}

class DeviceManager {
public:
    DeviceManager(ChatClient& client, QWidget* parent)
        : m_client(client)
        , m_dialog(parent)
        , m_ownUid(client.uid())
    {
        // Has to run before build(), which adds the button for login requests only if a controller
        // was found. Only direct children of the top-level window are searched; without a parent
        // there is no controller.
        if (parent)
            m_controller = parent->window()->findChild<AuthorizationController*>(QString(), Qt::FindDirectChildrenOnly);
        build();
    }

    void run()
    {
        // Shows the devices the client already knows, then asks for fresh ones; those arrive
        // through the changed signal and another reload().
        reload();
        m_client.refresh();
        m_dialog.resize(490, 420);
        Surfaces::DialogLayout::prepare(m_dialog);
        m_dialog.exec();
    }

private:
    void build()
    {
        m_dialog.setWindowTitle(QObject::tr("登录设备"));
        auto* layout = new QVBoxLayout(&m_dialog);

        auto* nearby = new QPushButton(QObject::tr("扫描或连接附近的新设备"), &m_dialog);
        nearby->setObjectName(QStringLiteral("approveNearbyDevice"));
        layout->addWidget(nearby);
        QObject::connect(nearby, &QPushButton::clicked, &m_dialog, [this] { approveByLink(); });

        if (m_controller) {
            auto* requests = new QPushButton(QObject::tr("登录申请"), &m_dialog);
            requests->setObjectName(QStringLiteral("viewDeviceLoginRequests"));
            layout->addWidget(requests);
            QObject::connect(requests, &QPushButton::clicked, &m_dialog, [this] {
                m_dialog.accept();
                // The deferred call holds its own guarded pointer and not this object, which is
                // destroyed once run() returns. Waiting for the event loop lets the click handler
                // finish and the modal dialog close first, and the call is dropped if the
                // controller is deleted before then.
                const QPointer<AuthorizationController> controller = m_controller;
                QTimer::singleShot(0, controller, [controller] { controller->showRequests(); });
            });
        }

        m_list = new QListWidget(&m_dialog);
        m_list->setObjectName(QStringLiteral("deviceRoster"));
        // A row is a 44-character key and then its state: on a narrow screen the key wraps, so
        // the state stays in sight instead of past the edge.
        m_list->setWordWrap(true);
        m_list->setItemDelegate(new BreakableRows(m_list));
        m_list->setTextElideMode(Qt::ElideNone);
        m_list->setResizeMode(QListView::Adjust);
        layout->addWidget(m_list);

        layout->addWidget(new QLabel(QObject::tr("设备公钥"), &m_dialog));
        m_key = new QLineEdit(&m_dialog);
        m_key->setObjectName(QStringLiteral("deviceKey"));
        m_key->setReadOnly(true);
        layout->addWidget(m_key);
        m_typed = new QLineEdit(&m_dialog);
        m_typed->setObjectName(QStringLiteral("verifyDeviceKey"));
        m_typed->setPlaceholderText(QObject::tr("粘贴从新设备独立取得的公钥"));
        layout->addWidget(m_typed);

        m_failure = new QLabel(&m_dialog);
        m_failure->setTextFormat(Qt::PlainText);
        m_failure->setWordWrap(true);
        layout->addWidget(m_failure);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &m_dialog);
        m_approve = buttons->addButton(QObject::tr("批准此设备"), QDialogButtonBox::ActionRole);
        m_approve->setObjectName(QStringLiteral("approveDevice"));
        m_revoke = buttons->addButton(QObject::tr("撤销设备"), QDialogButtonBox::ActionRole);
        m_revoke->setObjectName(QStringLiteral("revokeDevice"));
        layout->addWidget(buttons);

        QObject::connect(buttons, &QDialogButtonBox::rejected, &m_dialog, &QDialog::reject);
        QObject::connect(m_list, &QListWidget::currentRowChanged, &m_dialog, [this] { selectionChanged(); });
        QObject::connect(m_typed, &QLineEdit::textChanged, &m_dialog, [this] { updateApproval(); });
        QObject::connect(m_approve, &QPushButton::clicked, &m_dialog, [this] { approveByKey(); });
        QObject::connect(m_revoke, &QPushButton::clicked, &m_dialog, [this] { revoke(); });
        QObject::connect(&m_client, &ChatClient::changed, &m_dialog, [this] {
            if (m_client.uid().isEmpty())
                m_dialog.reject();
            else
                reload();
        });
        QObject::connect(&m_client, &ChatClient::failed, &m_dialog,
                         [this](const QString& reason) { m_failure->setText(reason); });
    }

    QJsonObject currentRow() const
    {
        const QListWidgetItem* item = m_list->currentItem();
        return item ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
    }

    void reload()
    {
        // While the list is emptied and refilled, its selection signals would make
        // selectionChanged() forget m_selected and clear the typed key. They stay blocked until
        // the old row, or else the first, is selected and handled once by hand.
        const bool wasBlocked = m_list->blockSignals(true);
        m_list->clear();
        for (const QJsonValue& value : m_client.devices()) {
            const QJsonObject row = value.toObject();
            // A device without a label is listed by its id.
            const QString name = field(row, "label").isEmpty() ? field(row, "id") : field(row, "label");
            auto* item = new QListWidgetItem(name + QStringLiteral(" · ") + statusText(row), m_list);
            item->setData(Qt::UserRole, row);
            if (!m_selected.isEmpty() && field(row, "id") == m_selected && !m_list->currentItem())
                m_list->setCurrentItem(item);
        }
        if (!m_list->currentItem() && m_list->count() > 0)
            m_list->setCurrentRow(0);
        selectionChanged();
        m_list->blockSignals(wasBlocked);
    }

    void selectionChanged()
    {
        const QJsonObject row = currentRow();
        const QString id = field(row, "id");
        // A refresh that keeps the same device selected leaves a half-typed key alone; moving to
        // another device discards it. The comparison needs the old id, so m_selected is updated
        // afterwards.
        if (id != m_selected)
            m_typed->clear();
        m_selected = id;
        // Has to be set before updateApproval() below, which compares the typed text with this
        // field.
        m_key->setText(field(row, "key"));
        const bool byKey = waitsForKey(row);
        m_typed->setVisible(byKey);
        m_approve->setVisible(byKey);
        updateApproval();
        // A pending device can be revoked too, which turns it away. The device in use cannot be
        // revoked here, nor one already revoked.
        m_revoke->setEnabled(!row.isEmpty() && field(row, "status") != QLatin1String("revoked")
                             && !row.value(QStringLiteral("current")).toBool());
    }

    // Exact, letter case included: a key that differs in one letter names another device.
    bool typedMatches() const { return !m_key->text().isEmpty() && m_typed->text().trimmed() == m_key->text(); }

    // Runs on each edit and after each selection change. A request with an id, a device no longer
    // pending or a row without a key keeps the button disabled, whatever is typed.
    void updateApproval() { m_approve->setEnabled(waitsForKey(currentRow()) && typedMatches()); }

    // Whether the dialog may still act after a nested dialog: the same account, still open.
    bool stillOpen() const { return !m_ownUid.isEmpty() && m_client.uid() == m_ownUid && m_dialog.isVisible(); }

    void approveByKey()
    {
        // The row is copied before the input is cleared, and the click is checked against its data
        // instead of relying on the button's state.
        const QJsonObject row = currentRow();
        if (field(row, "status") != QLatin1String("pending") || field(row, "key") != m_typed->text().trimmed())
            return;
        // Clearing the field also disables the button through updateApproval(), so a second click
        // cannot send the approval again.
        m_typed->clear();
        m_client.approveDevice(field(row, "id"));
    }

    void revoke()
    {
        // A copy, because a refresh while the question is open can move m_selected to another row.
        // The device named in the question is the one revoked.
        const QString id = m_selected;
        if (id.isEmpty())
            return;
        QMessageBox box(QMessageBox::Question, QObject::tr("撤销设备"),
                        QObject::tr("撤销设备 %1？撤销后该密钥将不能登录。").arg(id), QMessageBox::Yes | QMessageBox::No,
                        &m_dialog);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() == QMessageBox::Yes && stillOpen())
            m_client.revokeDevice(id);
    }

    void approveByLink()
    {
        const QString title = QObject::tr("批准新设备");
        const QString link = Pairing::readCode(&m_dialog, title, nullptr);
        if (link.isEmpty() || !stillOpen())
            return;
        // An empty result means the link cannot be used, so the user is told and nothing is
        // approved.
        const QJsonObject info = m_client.inspectPairing(link);
        if (info.isEmpty()) {
            QMessageBox box(QMessageBox::Information, title, QObject::tr("请求无效或已过期，请让新设备重新申请。"),
                            QMessageBox::Ok, &m_dialog);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
        const QString uid = field(info, "uid");
        // Computed from the server label and from the account and key in the request, for the user
        // to compare with what the new device shows.
        const QString code = Identity::fingerprint(m_client.endpointLabel(), uid, field(info, "key"));
        // Both at once, so a "%" in the first never reads as a place for the second.
        QMessageBox question(QMessageBox::Question, title,
                             QObject::tr("允许新设备登录账号 %1 并读取可恢复的文字？请核对其安全码。\n%2").arg(uid, code),
                             QMessageBox::Yes | QMessageBox::Cancel, &m_dialog);
        question.setTextFormat(Qt::PlainText);
        // Pressing Enter without reading cancels instead of admitting the device.
        question.setDefaultButton(QMessageBox::Cancel);
        // Checked a second time, since the question ran its own event loop after the first check.
        if (question.exec() == QMessageBox::Yes && stillOpen())
            m_client.approvePairing(link);
    }

    ChatClient& m_client;
    QDialog m_dialog;
    const QString m_ownUid;
    // Becomes null by itself if the controller is deleted while the dialog is open.
    QPointer<AuthorizationController> m_controller;
    QListWidget* m_list = nullptr;
    QLineEdit* m_key = nullptr;
    QLineEdit* m_typed = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_approve = nullptr;
    QPushButton* m_revoke = nullptr;
    // The id of the selected device, empty while the list is empty. It outlives the list items,
    // which reload() deletes.
    QString m_selected;
};

}

// The manager lives on the stack and run() blocks until the dialog closes, so the handlers that
// capture it stay valid throughout.
void showDeviceManager(ChatClient& client, QWidget* parent)
{
    DeviceManager manager(client, parent);
    manager.run();
}
