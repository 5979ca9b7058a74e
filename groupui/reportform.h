#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

class ChatClient;
class QComboBox;
class QDialog;
class QLineEdit;
class QListWidget;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTemporaryDir;

// The report dialog's content and rules: the target list, the evidence and file pickers, the
// record a moderator will receive, and the decrypted copies of attached files. The copies live in
// one owner-only folder that goes with the form, so every way out of the dialog removes them.
class ReportForm {
public:
    static constexpr int kMaxEntries = 8;
    static constexpr int kMaxFiles = 8;
    static constexpr qint64 kMaxTextBytes = 65536;
    static constexpr qint64 kMaxRecordBytes = 94000;

    // Builds the dialog's rows; kind and target, when both given, fix the target. The preselected
    // message is checked by the first fill only.
    ReportForm(QDialog& dialog, ChatClient& client, const QString& kind, const QString& target, const QString& messageFrom,
               const QString& messageId);
    ~ReportForm();
    ReportForm(const ReportForm&) = delete;
    ReportForm& operator=(const ReportForm&) = delete;

    // The evidence list and file picker for the selected target, from the visible history.
    void refill();
    // The record, its preview, the status line and the button states.
    void rebuild();
    void attachShown();
    void removeShown();
    void inspectShown();

    const QJsonObject& record() const { return m_record; }
    const QString& ownUid() const { return m_ownUid; }

private:
    QJsonObject selectedTarget() const;
    QJsonObject shownMessage() const;
    QString shownBlob() const;
    QString copyPath(const QString& blob) const;
    bool makeFolder();
    void forget(const QString& blob);
    void addTarget(const QString& kind, const QString& id, const QString& name);

    QDialog& m_dialog;
    ChatClient& m_client;
    const QString m_ownUid;
    QString m_preselectedFrom;
    QString m_preselectedId;
    QJsonObject m_record;
    QMap<QString, QJsonObject> m_attached; // blob -> its five-member description
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_targetKeys;

    QComboBox* m_target = nullptr;
    QLineEdit* m_reason = nullptr;
    QListWidget* m_evidence = nullptr;
    QComboBox* m_files = nullptr;
    QPushButton* m_include = nullptr;
    QPushButton* m_inspect = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_status = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QPushButton* m_submit = nullptr;
};
