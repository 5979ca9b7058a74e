/*
 * Picks a light or a dark set of chat colours by the application palette and puts it on a
 * transcript view and an editor. The application's event filter and, from Qt 6.5, the
 * colour-scheme signal both lead to schedule(), which folds a burst of notices into one apply() on
 * a later event-loop pass. apply() asks current() afresh and sets style sheets first, then
 * palettes.
 */
#include "kit/chatcolors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QTextEdit>
#include <QTimer>

ChatColors ChatColors::current()
{
    const QPalette p = QGuiApplication::palette();
    // Dark means the window background is darker than its text: lightness 30 against 240 is dark,
    // and equal values count as light.
    const bool dark = p.color(QPalette::Current, QPalette::Window).lightness()
                      < p.color(QPalette::Current, QPalette::WindowText).lightness();
    if (dark)
        return {QColor(QStringLiteral("#1b2028")), QColor(QStringLiteral("#292f39")), QColor(QStringLiteral("#f3f6fb")),
                QColor(QStringLiteral("#bac5d2")), true};
    return {QColor(QStringLiteral("#f5f7fa")), QColor(QStringLiteral("#ffffff")), QColor(QStringLiteral("#203345")),
            QColor(QStringLiteral("#526375")), false};
}

ChatColors::Observer::Observer(QTextEdit& transcript, QTextEdit& editor, bool rounded)
    : QObject(&transcript)
    , m_transcript(transcript)
    , m_editor(editor)
    , m_rounded(rounded)
{
    // A filter on the application object sees the events of other objects too, which is why
    // eventFilter() checks the receiver first.
    QCoreApplication::instance()->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { schedule(); });
#endif
    apply();
}

void ChatColors::Observer::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before apply(), so a notice raised while the colours are being set can queue
        // another pass.
        m_pending = false;
        apply();
    });
}

bool ChatColors::Observer::eventFilter(QObject* watched, QEvent* event)
{
    // Every widget hears a palette change too; only the application's own notice counts.
    if (watched == QCoreApplication::instance()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange || type == QEvent::ThemeChange)
            schedule();
    }
    // Returning true would keep the event from its receiver.
    return false;
}

namespace {
void paint(QTextEdit& widget, const QColor& fill, const ChatColors& c)
{
    QPalette palette = widget.palette();
    // setColor() with a group changes that group alone; a skipped one would keep the system
    // colours in an inactive window or a disabled editor.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, fill);
        palette.setColor(group, QPalette::Window, fill);
        palette.setColor(group, QPalette::Text, c.text);
        palette.setColor(group, QPalette::PlaceholderText, c.placeholder);
    }
    widget.setPalette(palette);
    // The viewport is a widget of its own, so it is given the palette explicitly.
    widget.viewport()->setPalette(palette);
    widget.viewport()->update();
}
}

void ChatColors::Observer::apply()
{
    const ChatColors c = current();
    m_transcript.setStyleSheet(QStringLiteral("QTextBrowser { background-color:%1; color:%2; border:none; }")
                                   .arg(c.background.name(), c.text.name()));
    m_editor.setStyleSheet(
        QStringLiteral("QTextEdit { background-color:%1; color:%2; border:none; border-radius:%3px; padding:%4; } "
                       "QTextEdit:disabled { color:%5; }")
            .arg(c.surface.name(), c.text.name(), m_rounded ? QStringLiteral("12") : QStringLiteral("0"),
                 m_rounded ? QStringLiteral("2px 6px") : QStringLiteral("2px"), c.placeholder.name()));
    paint(m_transcript, c.background, c);
    paint(m_editor, c.surface, c);
}
