#include "app/unreadbadge.h"

UnreadBadge::UnreadBadge(QWidget* host, const char* name)
    : QLabel(host)
{
    setObjectName(QString::fromLatin1(name));
    hide();
}

void UnreadBadge::setCount(int count)
{
    m_count = count;
}

UnreadRowDelegate::UnreadRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}
