#pragma once

#include <QColor>
#include <QObject>

class QEvent;
class QTextEdit;

// The chat palette, light or dark after the application palette. Computed on demand, never cached.
struct ChatColors {
    QColor background;
    QColor surface;
    QColor text;
    QColor placeholder;
    bool dark = false;

    static ChatColors current();

    // Keeps one transcript view and one editor in the chat palette as the system palette, theme
    // or colour scheme changes. A child of the transcript view.
    class Observer : public QObject {
    public:
        Observer(QTextEdit& transcript, QTextEdit& editor, bool rounded);
        void apply();
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        void schedule();

        QTextEdit& m_transcript;
        QTextEdit& m_editor;
        bool m_rounded;
        bool m_pending = false;
    };
};
