#pragma once

#include <QString>
#include <QTextDocument>

// What a tooltip shows a person: markup is read as Qt reads it.
inline QString shownTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}
