#include "kit/livelanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QXmlStreamReader>

// Most texts are set in code, so a widget's own language-change handling cannot renew them. What
// a window shows is matched back to its source texts once, at capture, and each such text is
// translated again on a switch unless the program has put something else there since.

namespace LiveLanguage {

namespace {

const char* const kCaptured = "languageChromeCaptured";

// The English catalog's source: it names every source text of the program with its context.
QList<TextKey> readSourceKeys()
{
    QList<TextKey> keys;
    QFile file(QStringLiteral(":/i18n/source.ts"));
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    QXmlStreamReader xml(&file);
    QByteArray context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const bool isName = xml.name() == QLatin1String("name");
        if (!isName && xml.name() != QLatin1String("source"))
            continue;
        const QByteArray text = xml.readElementText().toUtf8();
        if (xml.hasError())
            break;
        if (isName)
            context = text;
        else
            keys.append({context, text});
    }
    return keys;
}

const QList<TextKey>& sourceKeys()
{
    static const QList<TextKey> keys = readSourceKeys();
    return keys;
}

QString translated(const TextKey& key)
{
    return QCoreApplication::translate(key.context.constData(), key.source.constData());
}

QList<const char*> propertiesOf(QObject* object)
{
    QList<const char*> names;
    if (object->isWidgetType())
        names << "windowTitle" << "accessibleName" << "accessibleDescription" << "toolTip";
    if (qobject_cast<QAction*>(object))
        names << "text" << "toolTip" << "statusTip";
    if (qobject_cast<QAbstractButton*>(object) || qobject_cast<QLabel*>(object))
        names << "text";
    if (qobject_cast<QMenu*>(object) || qobject_cast<QGroupBox*>(object))
        names << "title";
    if (qobject_cast<QLineEdit*>(object) || qobject_cast<QTextEdit*>(object))
        names << "placeholderText";
    return names;
}

}

WindowText::WindowText(QWidget& window)
    : QObject(&window)
{
    setObjectName(QStringLiteral("languageChrome"));
    window.installEventFilter(this);
}

WindowText::~WindowText() = default;

void WindowText::capture(QWidget& window)
{
    // In the language now in force; where two sources read the same, the later one is taken.
    QHash<QString, TextKey> lookup;
    for (const TextKey& key : sourceKeys())
        lookup.insert(translated(key), key);

    QList<QObject*> objects = window.findChildren<QObject*>();
    objects.append(&window);
    for (QObject* object : objects) {
        if (object->property(kCaptured).toBool() || (!object->isWidgetType() && !qobject_cast<QAction*>(object)))
            continue;
        object->setProperty(kCaptured, true);
        for (const char* name : propertiesOf(object)) {
            const QString text = object->property(name).toString();
            if (text.isEmpty())
                continue;
            const auto found = lookup.constFind(text);
            if (found != lookup.cend())
                m_entries.append({object, QByteArray(name), found.value(), text});
        }
    }
}

bool WindowText::eventFilter(QObject*, QEvent* event)
{
    // Switching swaps several translators, each announcing itself: one refresh once all are in.
    if (event->type() == QEvent::LanguageChange && !m_refreshPending) {
        m_refreshPending = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshPending = false;
            refresh();
        });
    }
    return false;
}

void WindowText::refresh()
{
    auto* window = qobject_cast<QWidget*>(parent());
    if (!window)
        return;
    // Menu bars get their menus back in the same order once the titles are renewed, so a native
    // bar rebuilds them in the new language.
    QList<std::pair<QPointer<QMenuBar>, QList<QAction*>>> bars;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        bars.append({bar, bar->actions()});
        for (QAction* action : bar->actions())
            bar->removeAction(action);
    }

    for (Entry& entry : m_entries) {
        if (!entry.object)
            continue;
        if (entry.object->property(entry.property.constData()).toString() != entry.text)
            continue; // the program's own text since; compared again next time
        const QString text = translated(entry.key);
        if (text != entry.text) {
            entry.object->setProperty(entry.property.constData(), text);
            entry.text = text;
        }
    }

    for (const auto& [bar, actions] : bars)
        if (bar)
            bar->addActions(actions);
}

namespace {

class Follower : public QObject {
public:
    Follower(QWidget& widget, std::function<void()> retranslate)
        : QObject(&widget)
        , m_retranslate(std::move(retranslate))
    {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange && !m_pending) {
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_pending = false;
                m_retranslate();
            });
        }
        return false;
    }

private:
    std::function<void()> m_retranslate;
    bool m_pending = false;
};

}

void follow(QWidget& widget, std::function<void()> retranslate)
{
    new Follower(widget, std::move(retranslate));
}

}
