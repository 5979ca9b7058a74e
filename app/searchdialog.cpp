/*
 * Builds a modal dialog that filters the client's message history and lists the matches. A single
 * search lambda reads every filter, queries the client and refills the list; each filter change,
 * each client change and the button for more results run it again. It works on local variables by
 * reference, which is sound because exec() keeps the function running while the dialog is open.
 */
#include "app/searchdialog.h"

#include "core/chatclient.h"
#include "kit/named.h"
#include "kit/surfaces.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPage = 80;

QString resultText(const QJsonObject& row)
{
    const QDateTime created = QDateTime::fromSecsSinceEpoch(row.value(QStringLiteral("created")).toInteger());
    // The four values go into one arg() call, which replaces all markers in a single pass. With
    // chained calls, a message containing %1 would have its own text replaced.
    return QObject::tr("%1　%2 %3\n%4")
        .arg(created.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             row.value(QStringLiteral("group")).toBool() ? QObject::tr("群") : QObject::tr("私聊"),
             row.value(QStringLiteral("scope")).toString(), row.value(QStringLiteral("text")).toString());
}


}

void searchDialog(QMainWindow& window, ChatClient& client, bool favorites)
{
    QDialog dialog(&window);
    dialog.setWindowTitle(favorites ? QObject::tr("我的收藏") : QObject::tr("搜索聊天记录"));
    auto* layout = new QVBoxLayout(&dialog);

    auto* query = new QLineEdit(&dialog);
    query->setObjectName(QStringLiteral("historyQuery"));
    query->setPlaceholderText(QObject::tr("搜索本机可见正文"));
    layout->addWidget(query);

    auto* filters = new QHBoxLayout;
    auto* byDate = new QCheckBox(QObject::tr("限定日期"), &dialog);
    const QDate today = QDate::currentDate();
    auto* fromDate = new QDateEdit(today.addDays(-30), &dialog);
    fromDate->setCalendarPopup(true);
    auto* toDate = new QDateEdit(today, &dialog);
    toDate->setCalendarPopup(true);
    auto* kind = new QComboBox(&dialog);
    // The item data, not the translated label, is what the search passes on as the kind.
    kind->addItem(QObject::tr("全部类型"), QString());
    kind->addItem(QObject::tr("文字"), QStringLiteral("text"));
    kind->addItem(QObject::tr("图片"), QStringLiteral("image"));
    kind->addItem(QObject::tr("文件"), QStringLiteral("file"));
    kind->addItem(QObject::tr("语音"), QStringLiteral("voice"));
    auto* favoritesOnly = new QCheckBox(QObject::tr("仅收藏"), &dialog);
    favoritesOnly->setChecked(favorites);
    filters->addWidget(byDate);
    filters->addWidget(fromDate);
    filters->addWidget(toDate);
    filters->addWidget(kind);
    filters->addWidget(favoritesOnly);
    layout->addLayout(filters);

    auto* results = new QListWidget(&dialog);
    results->setObjectName(QStringLiteral("historyResults"));
    results->setWordWrap(true);
    layout->addWidget(results);
    auto* more = new QPushButton(QObject::tr("查看更多"), &dialog);
    layout->addWidget(more);

    // Grows by kPage with each request for more and is not reset when a filter changes.
    int limit = kPage;
    // False when no account is open: the dialog is rejected then.
    const auto search = [&] {
        if (client.uid().isEmpty()) {
            dialog.reject();
            return false;
        }
        qint64 from = 0, to = 0;
        // With the box unchecked both bounds stay 0, even though editing a date still runs a
        // search.
        if (byDate->isChecked()) {
            from = fromDate->date().startOfDay().toSecsSinceEpoch();
            // The last second of the end day: for 10 March, the start of 11 March minus one. Going
            // through the next day's start also fits days of 23 or 25 hours.
            to = toDate->date().addDays(1).startOfDay().toSecsSinceEpoch() - 1;
        }
        const QJsonArray rows =
            client.searchHistory(query->text(), from, to, favoritesOnly->isChecked(), kind->currentData().toString());
        results->clear();
        // Rows are taken from the end of the array. With 200 rows and a limit of 80 the list shows
        // rows 199 down to 120.
        for (qsizetype i = rows.size() - 1; i >= 0 && results->count() < limit; --i) {
            const QJsonObject row = rows.at(i).toObject();
            auto* item = new QListWidgetItem(resultText(row), results);
            item->setData(Qt::ToolTipRole, Kit::plainTip(row.value(QStringLiteral("from")).toString()));
        }
        // Offered only while rows are left out: for 200 rows it shows at limits 80 and 160 and
        // disappears at 240.
        more->setVisible(results->count() < rows.size());
        return true;
    };

    QObject::connect(query, &QLineEdit::textChanged, &dialog, search);
    QObject::connect(fromDate, &QDateEdit::dateChanged, &dialog, search);
    QObject::connect(toDate, &QDateEdit::dateChanged, &dialog, search);
    QObject::connect(kind, &QComboBox::currentIndexChanged, &dialog, search);
    QObject::connect(byDate, &QCheckBox::toggled, &dialog, search);
    QObject::connect(favoritesOnly, &QCheckBox::toggled, &dialog, search);
    // Keeps the list current while the dialog is open, and closes the dialog when the account goes
    // away.
    QObject::connect(&client, &ChatClient::changed, &dialog, search);
    QObject::connect(more, &QPushButton::clicked, &dialog, [&] {
        // The whole list is queried and filled again with the higher limit, not extended.
        limit += kPage;
        search();
    });

    // A rejected dialog that was never shown would still open in exec().
    if (!search())
        return;
    dialog.resize(630, 400);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}
