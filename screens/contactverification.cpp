/*
 * Shows the devices the client lists for verification and lets the user trust one after its key
 * agrees with something obtained from the contact separately. Each list item carries its whole
 * JSON row, and the selected row feeds the read-only key field, the status text and the trust
 * button. Typed and scanned input both land in m_expected, whose change signal reruns the
 * comparison, so neither trusts anything without a click. The client's changed signal rebuilds the
 * list while the dialog is open, or closes it once nobody is signed in.
 */
#include "screens/contactverification.h"

#include "account/verifylink.h"
#include "core/chatclient.h"
#include "kit/surfaces.h"
#include "screens/pairing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A missing or non-string value reads as an empty string, which the callers treat as absent.
QString field(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

class ContactVerification {
public:
    ContactVerification(ChatClient& client, QWidget* parent)
        : m_client(client)
        , m_dialog(parent)
        , m_ownUid(client.uid())
    {
        build();
    }

    void run()
    {
        reload();
        Surfaces::DialogLayout::prepare(m_dialog);
        m_dialog.exec();
    }

private:
    void build()
    {
        m_dialog.setWindowTitle(QObject::tr("核对联系人设备"));
        auto* layout = new QVBoxLayout(&m_dialog);

        auto* share = new QPushButton(QObject::tr("分享本机核验码"), &m_dialog);
        layout->addWidget(share);
        m_list = new QListWidget(&m_dialog);
        layout->addWidget(m_list);
        m_candidate = new QLineEdit(&m_dialog);
        m_candidate->setObjectName(QStringLiteral("contactCandidateKey"));
        m_candidate->setReadOnly(true);
        layout->addWidget(m_candidate);
        m_expected = new QLineEdit(&m_dialog);
        m_expected->setObjectName(QStringLiteral("expectedContactKey"));
        m_expected->setPlaceholderText(QObject::tr("粘贴通过独立渠道取得的核验链接、安全码或公钥"));
        layout->addWidget(m_expected);
        m_state = new QLabel(&m_dialog);
        // The label also shows failure reasons from the client, which must appear literally and
        // not be read as markup.
        m_state->setTextFormat(Qt::PlainText);
        m_state->setWordWrap(true);
        layout->addWidget(m_state);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &m_dialog);
        QPushButton* scan = buttons->addButton(QObject::tr("扫码或附近核对"), QDialogButtonBox::ActionRole);
        m_trust = buttons->addButton(QObject::tr("信任此公钥"), QDialogButtonBox::ActionRole);
        m_trust->setObjectName(QStringLiteral("trustContactKey"));
        layout->addWidget(buttons);

        QObject::connect(buttons, &QDialogButtonBox::rejected, &m_dialog, &QDialog::reject);
        QObject::connect(share, &QPushButton::clicked, &m_dialog, [this] { shareOwnCode(); });
        QObject::connect(scan, &QPushButton::clicked, &m_dialog, [this] { readContactCode(); });
        QObject::connect(m_trust, &QPushButton::clicked, &m_dialog, [this] { trust(); });
        QObject::connect(m_list, &QListWidget::currentRowChanged, &m_dialog, [this] { selectionChanged(); });
        QObject::connect(m_expected, &QLineEdit::textChanged, &m_dialog, [this] { inputChanged(); });
        // The client outlives this object. With the dialog as context the connection ends with it,
        // so the captured pointer is not used afterwards.
        QObject::connect(&m_client, &ChatClient::changed, &m_dialog, [this] {
            if (m_client.uid().isEmpty())
                m_dialog.reject();
            else
                reload();
        });
        QObject::connect(&m_client, &ChatClient::failed, &m_dialog,
                         [this](const QString& reason) { m_state->setText(reason); });
    }

    QJsonObject currentRow() const
    {
        const QListWidgetItem* item = m_list->currentItem();
        return item ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
    }

    // Rebuilds the rows and selects the one with the previously shown key, or the first row if
    // that key is gone. Signals are blocked because clearing the list would report a change of
    // selection and wipe what the user is typing; selectionChanged() is called once by hand
    // instead.
    void reload()
    {
        const QString remembered = m_candidate->text();
        const bool wasBlocked = m_list->blockSignals(true);
        m_list->clear();
        for (const QJsonValue& value : m_client.verificationDevices()) {
            const QJsonObject row = value.toObject();
            // Both places are filled in one pass, so a username containing "%2" stays as it is.
            auto* item = new QListWidgetItem(
                QObject::tr("%1 · %2").arg(field(row, "username"), field(row, "uid")), m_list);
            item->setData(Qt::UserRole, row);
            if (!remembered.isEmpty() && field(row, "key") == remembered && !m_list->currentItem())
                m_list->setCurrentItem(item);
        }
        if (!m_list->currentItem() && m_list->count() > 0)
            m_list->setCurrentRow(0);
        // Set before selectionChanged(), which overwrites it with the row's own state when there
        // is a row. With an empty list the message remains.
        m_state->setText(m_list->count() > 0 ? QString() : QObject::tr("没有待核对的设备。"));
        selectionChanged();
        m_list->blockSignals(wasBlocked);
    }

    void selectionChanged()
    {
        const QJsonObject row = currentRow();
        const QString key = field(row, "key");
        // Compares with the key still shown from before, so it has to precede setText(). Input
        // meant for one device is dropped when another is selected, but survives a refresh that
        // leaves the key unchanged.
        if (m_candidate->text() != key)
            m_expected->clear();
        m_candidate->setText(key);
        m_trust->setEnabled(inputMatches());
        showRowState();
    }

    void showRowState()
    {
        const QJsonObject row = currentRow();
        const QString key = field(row, "key");
        if (row.isEmpty())
            return;
        // A changed key takes precedence: a row flagged both changed and verified is shown as
        // changed.
        const QString state = row.value(QStringLiteral("changed")).toBool() ? QObject::tr("账号公钥已变化")
            : row.value(QStringLiteral("verified")).toBool()               ? QObject::tr("已独立核验")
                                                                           : QObject::tr("尚未独立核验");
        m_state->setText(state + u'\n' + Identity::fingerprint(m_client.endpointLabel(), field(row, "uid"), key));
    }

    // Input that names no listed device says so; a grey button alone does not tell why.
    void inputChanged()
    {
        m_trust->setEnabled(inputMatches());
        const QString typed = m_expected->text();
        const QString origin = m_client.endpointLabel();
        const QJsonObject current = currentRow();
        // Empty input, an empty list and a match with the selected row need no warning. Otherwise
        // the whole list is searched, to tell a wrong selection from input that fits nothing.
        if (typed.trimmed().isEmpty() || current.isEmpty()
            || Identity::matches(typed, origin, field(current, "uid"), field(current, "key"))) {
            showRowState();
            return;
        }
        bool other = false;
        for (int i = 0; i < m_list->count() && !other; ++i) {
            const QJsonObject row = m_list->item(i)->data(Qt::UserRole).toJsonObject();
            other = Identity::matches(typed, origin, field(row, "uid"), field(row, "key"));
        }
        m_state->setText(other ? QObject::tr("输入内容与列表中的另一台设备一致，请先选中那台设备。")
                               : QObject::tr("输入内容与列表中的任何设备都不一致，请核对后重新输入或扫码。"));
    }

    // A row whose account key changed is trusted like any other once the input names its device.
    bool inputMatches() const
    {
        const QJsonObject row = currentRow();
        // A row already verified keeps the button disabled, even when the input matches.
        if (row.isEmpty() || row.value(QStringLiteral("verified")).toBool())
            return false;
        return Identity::matches(m_expected->text(), m_client.endpointLabel(), field(row, "uid"), field(row, "key"));
    }

    // Whether the dialog may still act after a nested dialog: the same account, still open.
    bool stillOpen() const { return !m_ownUid.isEmpty() && m_client.uid() == m_ownUid && m_dialog.isVisible(); }

    void trust()
    {
        if (!inputMatches())
            return;
        // Sends the listed key and not the input, which may be a link or a safety code. The row's
        // new state appears when the client reports a change.
        m_client.verifyPeerDevice(field(currentRow(), "uid"), m_candidate->text());
    }

    void readContactCode()
    {
        const QString text = Pairing::readCode(&m_dialog, QObject::tr("核对联系人"), nullptr);
        // The account may have changed or this dialog closed while the nested one ran. Setting the
        // text triggers the same check as typing.
        if (!text.isEmpty() && stillOpen())
            m_expected->setText(text);
    }

    void shareOwnCode()
    {
        const QString origin = m_client.endpointLabel();
        const QString key = m_client.publicKey();
        // The safety code is computed from the server label, uid and key, as in showRowState(), so
        // the contact sees the same code for the same three values.
        Pairing::showCode(&m_dialog, QObject::tr("本机身份核验"), Identity::link(origin, m_client.uid(), key),
                          Identity::fingerprint(origin, m_client.uid(), key));
    }

    ChatClient& m_client;
    QDialog m_dialog;
    // The account at opening, kept so that stillOpen() notices a sign-out or a switch to another
    // account.
    const QString m_ownUid;
    QListWidget* m_list = nullptr;
    // Also serves as the memory of the selection while reload() empties the list.
    QLineEdit* m_candidate = nullptr;
    QLineEdit* m_expected = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_trust = nullptr;
};

}

void verifyContactDevices(ChatClient& client, QWidget* parent)
{
    ContactVerification verification(client, parent);
    verification.run();
}
