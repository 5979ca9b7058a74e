#pragma once

#include "conversation/transcript.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>

// A transcript view and quote label inside a main window, as the chat windows hold them, shown
// offscreen at a fixed size. The withdrawals the transcript asks for are noted in `retracted`.
struct TranscriptPanel {
    QMainWindow window;
    QWidget* central = new QWidget(&window);
    QTextBrowser* view = new QTextBrowser(central);
    QLabel* quote = new QLabel(central);
    QStringList retracted;
    Transcript* transcript = new Transcript(*view, *quote, [this](QString id) { retracted.append(id); });

    explicit TranscriptPanel(int width = 480, int height = 400)
    {
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(view);
        layout->addWidget(quote);
        window.setCentralWidget(central);
        window.resize(width, height);
        window.show();
        QCoreApplication::processEvents();
    }

    QTextDocument& document() const { return *view->document(); }

    // The message bubbles, top to bottom.
    QList<QTextTable*> bubbles() const
    {
        QList<QTextTable*> tables;
        for (QTextFrame* frame : document().rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame))
                tables.append(table);
        return tables;
    }

    static QString cellText(QTextTable* table, int row, int column)
    {
        const QTextTableCell cell = table->cellAt(row, column);
        QTextCursor cursor = cell.firstCursorPosition();
        cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return cursor.selectedText()
            .replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
            .replace(QChar::LineSeparator, QLatin1Char('\n'));
    }

    // The text of bubble i: the text cell sits in the second row and column of either layout.
    QString body(int i) const { return cellText(bubbles().at(i), 1, 1); }
};
